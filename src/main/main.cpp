/*
 * Prepares the process, then runs the whole program on its arguments and console; the result
 * becomes the exit status.
 */
#include "main/run_cycle.h"
#include "platform/process_args.h"
#include "platform/process_setup.h"

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  kelvane::set_up_process();
  return kelvane::program_main(kelvane::process_arguments(argc, argv), kelvane::process_console(), KELVANE_VERSION);
}
