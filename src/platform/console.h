// The process's standard streams, written byte for byte: no conversion of
// line ends and no buffering beyond what one call writes.
#pragma once

#include <string_view>

namespace kelvane {

// Where the program's console text goes. The process's own streams in the
// program; a recording in tests.
class Console {
 public:
  virtual ~Console() = default;
  // Writes to standard output and pushes the bytes out at once.
  virtual void write_out(std::string_view bytes) = 0;
  virtual void write_err(std::string_view bytes) = 0;

  // The title of the console window the program runs in, for progress that
  // changes nothing in the streams. True only where there is one to show
  // (a Windows console); elsewhere show_title and restore_title do nothing.
  virtual bool has_title() { return false; }
  // Shows the UTF-8 text as the title.
  virtual void show_title(std::string_view /*text*/) {}
  // Puts back the title shown before the first show_title, if it changed.
  virtual void restore_title() {}
};

// The process's standard output and error. Failures to write are ignored.
Console& process_console();

// Reads and discards one line of standard input (up to a line end or the end
// of input). A read error ends the wait like a line end.
void read_stdin_line();

}  // namespace kelvane
