#include "platform/console.h"

#include "platform/console_stream.h"

namespace kelvane {

namespace {

// Writing straight to the streams keeps every write unbuffered, so text
// without a line end shows at once and nothing waits in a library buffer.
class ProcessConsole final : public Console {
 public:
  void write_out(std::string_view bytes) override { write_standard_stream(StandardStream::out, bytes); }
  void write_err(std::string_view bytes) override { write_standard_stream(StandardStream::err, bytes); }
};

}  // namespace

Console& process_console() {
  static ProcessConsole console;
  return console;
}

}  // namespace kelvane
