#include "main/run_cycle.h"
#include "platform/process_args.h"

int main(int argc, char** argv) {
  return kelvane::program_main(kelvane::process_arguments(argc, argv), kelvane::process_console());
}
