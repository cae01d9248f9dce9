// The body of GET /stats.
#pragma once

#include <string>

#include "json/json_text.h"
#include "media/media_scanner.h"

namespace haldo {

// media_root (the configuration's now, not the one the last scan walked), last_scan_at ("" before any
// success), scan_in_progress, files_total, bytes_total, last_error.
json::value statsReply(const std::string& mediaRoot, const scanOutcome& outcome, bool running);

}  // namespace haldo
