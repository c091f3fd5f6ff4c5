// A console that keeps what is written to it, so the program's parser and
// filter can run inside kelvane-explain without printing their messages.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace kelvane {

class CapturedConsole final : public Console {
 public:
  void write_out(std::string_view bytes) override { out_.append(bytes); }
  void write_err(std::string_view bytes) override { err_.append(bytes); }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  std::string out_;
  std::string err_;
};

}  // namespace kelvane
