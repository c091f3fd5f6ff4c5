#include "jobs/time_placeholders.h"

namespace kelvane {

// Placeholder until the placeholder rules land.
Expected<std::string, std::string> expand_time_placeholders(std::string_view line, const LocalDateTime&) {
  return std::string(line);
}

}  // namespace kelvane
