#include "jobs/time_placeholders.h"

#include "platform/unicode.h"

namespace kelvane {

namespace {

constexpr std::string_view supported = "only support %Y%m%d%H%M%S%q";

// The value in decimal, padded with zeros on the left to at least width digits.
void append_padded(std::string& out, int value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (value >= 0 && digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

Expected<std::string, std::string> expand_time_placeholders(std::string_view line, const LocalDateTime& now) {
  // Checked before the walk: a trailing "%" wins over an earlier bad one.
  if (!line.empty() && line.back() == '%') return failure("end with %, " + std::string(supported));

  std::string out;
  out.reserve(line.size() + 8);
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t percent = line.find('%', pos);
    if (percent == std::string_view::npos) {
      out.append(line.substr(pos));
      break;
    }
    out.append(line.substr(pos, percent - pos));
    // Not the last character, so a letter follows.
    switch (line[percent + 1]) {
      case 'Y': append_padded(out, now.year, 4); break;
      case 'm': append_padded(out, now.month, 2); break;
      case 'd': append_padded(out, now.day, 2); break;
      case 'H': append_padded(out, now.hour, 2); break;
      case 'M': append_padded(out, now.minute, 2); break;
      case 'S': append_padded(out, now.second, 2); break;
      case 'q': append_padded(out, (now.month - 1) / 3 + 1, 1); break;
      default: {
        // Name the whole character, not just its first byte.
        std::size_t next = percent + 1;
        next_code_point(line, next);
        return failure("invalid %" + std::string(line.substr(percent + 1, next - percent - 1)) + ", " +
                                std::string(supported));
      }
    }
    pos = percent + 2;
  }
  return out;
}

}  // namespace kelvane
