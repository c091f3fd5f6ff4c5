// The commented template written where a configuration file is missing:
// the user's manual of the configuration language and a working sample job.
#pragma once

#include <string_view>

namespace kelvane {

// UTF-8 without byte-order mark, 67 lines ended by LF, 4395 bytes.
extern const std::string_view default_template;

}  // namespace kelvane
