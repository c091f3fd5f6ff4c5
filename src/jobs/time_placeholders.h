// Date and time placeholders (%Y %m %d %H %M %S %q) in configuration lines.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/result.h"

namespace kelvane {

// The line with every placeholder replaced from now, or the error text of
// the first malformed "%".
Expected<std::string, std::string> expand_time_placeholders(std::string_view line, const LocalDateTime& now);

}  // namespace kelvane
