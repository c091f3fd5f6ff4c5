/*
 * Each write goes both to its stream's running text and to one list shared by the two streams,
 * which keeps their interleaving.
 */
#include "support/recording_console.h"

namespace kelvane::testing {

void RecordingConsole::write_out(std::string_view bytes) {
  out_.append(bytes);
  writes_.push_back({Stream::Out, std::string(bytes)});
}

void RecordingConsole::write_err(std::string_view bytes) {
  err_.append(bytes);
  writes_.push_back({Stream::Err, std::string(bytes)});
}

void RecordingConsole::clear() {
  out_.clear();
  err_.clear();
  writes_.clear();
}

}  // namespace kelvane::testing
