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

}  // namespace kelvane::testing
