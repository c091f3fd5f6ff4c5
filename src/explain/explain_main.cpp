/*
 * Readies the process, then passes arguments, console, local time and version text to the
 * explainer, whose result becomes the exit code.
 */
#include "explain/explain_cli.h"
#include "platform/clock.h"
#include "platform/process_args.h"
#include "platform/process_setup.h"

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  kelvane::set_up_process();
  return kelvane::explain_main(kelvane::process_arguments(argc, argv), kelvane::process_console(),
                               kelvane::local_now(), KELVANE_VERSION);
}
