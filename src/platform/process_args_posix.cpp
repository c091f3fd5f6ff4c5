/*
 * Copies the arguments byte for byte; a null entry becomes an empty text, a negative argc none.
 */
#include "platform/process_args.h"

namespace kelvane {

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  return arguments;
}

}  // namespace kelvane
