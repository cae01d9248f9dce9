// Where a part of the agent writes its log lines: the process's one log sink, handed down by the
// shell as a plain function so that no lower layer knows the sink. May be empty (no log).
#pragma once

#include <functional>
#include <string_view>

namespace haldo {

using logLineFn = std::function<void(std::string_view line)>;

// Writes `line` when there is somewhere to write it.
inline void logLine(const logLineFn& log, std::string_view line) {
  if (log) log(line);
}

}  // namespace haldo
