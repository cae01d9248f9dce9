// Temporary files that an earlier process left behind in the data folder: it ended between creating
// one and renaming it over the target, or the replacement's fallback removed the target and then
// failed to rename (the temporary file then holds the only copy of the record).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace haldo {

// True for "<prefix><decimal digits>.json", the names the atomic replacement gives its temporary files.
bool isTemporaryName(std::string_view name, std::string_view prefix);

// Reads `target`, refusing a file that someone other than the agent or an administrator could have
// written (platform::readTrustedFile). When it is missing, the newest temporary file of `prefix` in
// its folder that is trusted, complete (ends with the line feed the writer puts last) and passes
// `valid` is renamed to `target` and read instead; `adopted` then holds its name (else ""). Any
// other read error, a refusal included, is returned as it is.
result<std::string> readOrAdopt(const std::string& target, std::string_view prefix,
                                const std::function<bool(const std::string& content)>& valid, std::string& adopted);

// Removes the temporary files of `prefix` beside `target` last written before `before`: no save of
// this process made them, and nothing reads them once the target exists. Errors are ignored.
void removeLeftovers(const std::string& target, std::string_view prefix,
                     std::chrono::system_clock::time_point before);

}  // namespace haldo
