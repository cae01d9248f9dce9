// The status line and header of a reply, written as text into a buffer the connection reuses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "api/http_types.h"

namespace haldo {

// The interim reply to a request that asks for one before it sends its body; also what the server
// sends to ask whether a client is still there.
inline constexpr std::string_view continueReply = "HTTP/1.1 100 Continue\r\n\r\n";

// No reply header line may be longer than this; a larger one is a fault of the handler.
inline constexpr std::size_t replyFieldLimit = 65535;

// Appends to `out` the status line for `version` (11 for HTTP/1.1), the handler's headers in their
// order (without Content-Length and Connection, which the server decides), a Date of `date` when the
// handler set none, "Connection: close" or "keep-alive" where the version needs it, Content-Length,
// and the blank line. False, with `out` unspecified, when the status is not of three digits or a
// header line is past replyFieldLimit.
bool appendReplyHead(std::string& out, const httpResponse& w, unsigned version, bool keepAlive, std::string_view date);

}  // namespace haldo
