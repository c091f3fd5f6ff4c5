#include "main/run_cycle.h"
#include "platform/process_args.h"
#include "platform/process_setup.h"

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "unknown"
#endif
// How many operations at once a job sends to a network share: a setting of
// the build (CMake's KELVANE_REMOTE_THREADS), never of the environment.
#ifndef KELVANE_REMOTE_THREADS
#define KELVANE_REMOTE_THREADS kelvane::standard_remote_threads
#endif

int main(int argc, char** argv) {
  kelvane::set_up_process();
  return kelvane::program_main(kelvane::process_arguments(argc, argv), kelvane::process_console(), KELVANE_VERSION,
                               KELVANE_REMOTE_THREADS);
}
