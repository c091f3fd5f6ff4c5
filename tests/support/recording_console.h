// A console for tests: keeps what the program writes to standard output and
// standard error, byte for byte, instead of showing it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace kelvane::testing {

class RecordingConsole : public Console {
 public:
  enum class Stream { Out, Err };
  struct Write {
    Stream stream;
    std::string bytes;
  };

  void write_out(std::string_view bytes) override;
  void write_err(std::string_view bytes) override;

  // Everything written to standard output, and to standard error.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // Every write of either stream in the order it happened, for cases where
  // the interleaving matters.
  const std::vector<Write>& writes() const { return writes_; }

  void clear();

 private:
  std::string out_;
  std::string err_;
  std::vector<Write> writes_;
};

// A recording console with a window title, which it records too.
class TitledConsole final : public RecordingConsole {
 public:
  bool has_title() override { return true; }
  void show_title(std::string_view text) override { titles.emplace_back(text); }
  void restore_title() override { titles.emplace_back("(restored)"); }
  std::vector<std::string> titles;
};

}  // namespace kelvane::testing
