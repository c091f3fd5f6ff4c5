// A deliberately plain matcher over parsed glob tokens, written straight from
// what each token matches, to check the real matcher against.
#pragma once

#include <string_view>
#include <vector>

#include "filter/glob_syntax.h"

namespace kelvane::testing {

// True when the tokens match the whole text. It tracks the set of positions
// of the text that the tokens read so far can end at, token by token, so it
// needs no backtracking; it is quadratic in the text, which suits short texts.
bool reference_glob_matches(const std::vector<GlobToken>& tokens, std::string_view text);

}  // namespace kelvane::testing
