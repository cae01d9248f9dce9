// The request log: one line per request with method, path, peer, status and duration, written once
// the server is done with the reply, so that it tells what the client actually got.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "api/http_types.h"
#include "base/log_line.h"

namespace haldo {

// A logged field is cut to this many bytes (at a character boundary), with a marker of how many were
// left out: a request of any size costs the log at most a few KiB.
inline constexpr std::size_t logFieldLimit = 1024;

// A request field as the log shows it: cut to logFieldLimit, then every byte that could break or
// disguise the line written as \n, \r, \t or \xHH: control characters (C0, DEL and C1, U+0085
// included), the line and paragraph separators U+2028 and U+2029, the bidirectional controls
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) and bytes that are not valid UTF-8.
std::string escapeLogField(std::string_view field);

// What the server tells the request log once it is done with a reply: its status, and "" when the
// whole reply was written, otherwise what kept it from the client (a write time-out, a write error, a
// handler that failed): the client then got no reply or a cut one.
using requestReport = std::function<void(int status, std::string_view undelivered)>;

// Starts the request's line, timed from now; the report writes it to `log`.
requestReport startRequestLine(const httpRequest& r, logLineFn log);

}  // namespace haldo
