// Named option lists defined in a configuration file ("name = option list").
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelvane {

// Macro name to the macro's trimmed definition text, kept unsplit: every use
// splits it into options anew. Names compare exactly, case-sensitively.
// Lives for one pass over one configuration text.
class MacroTable {
 public:
  // Stores the definition under the name, replacing an earlier one.
  void define(std::string_view name, std::string_view definition);

  // The definition text of the macro, or nullptr when no macro has that
  // name. The pointer stays valid until that name is defined again.
  const std::string* find(std::string_view name) const;

  std::size_t size() const { return macros_.size(); }

 private:
  // Lets lookups by string_view go without building a std::string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> macros_;
};

}  // namespace kelvane
