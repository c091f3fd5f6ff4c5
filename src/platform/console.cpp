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
  bool has_title() override { return console_title_available(); }
  void show_title(std::string_view text) override { set_console_title(text); }
  void restore_title() override { restore_console_title(); }
};

}  // namespace

Console& process_console() {
  static ProcessConsole console;
  return console;
}

}  // namespace kelvane
