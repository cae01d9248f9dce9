// Windows paths compared as Windows compares names: without regard to case, with the Unicode
// lower-case mapping of the platform's character tables beyond ASCII. The text rules underneath
// (volumes, cleaning) are base/win_path.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace haldo::winpath {

// True when the two texts are equal after the Unicode lower-case mapping.
bool equalFold(std::string_view a, std::string_view b);

// The path of `target` relative to `base`, comparing elements without regard to case. nullopt when
// the two lie on different volumes or only one of them is rooted; "." when they are the same; it
// begins with ".." when target lies outside base.
std::optional<std::string> relPath(std::string_view base, std::string_view target);

}  // namespace haldo::winpath
