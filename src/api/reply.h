// The two reply forms every endpoint uses, and the two gates that open every handler.
#pragma once

#include <string_view>

#include "api/http_types.h"
#include "json/json_text.h"

namespace haldo {

// JSON reply: Content-Type application/json, the status, the indented text and one line feed.
// A NaN or infinite float leaves the body empty (status and content type are still sent).
void writeJSON(httpResponse& w, int status, const json::value& payload);

// Plain-text error reply: the message and a line feed, with nosniff.
void writeError(httpResponse& w, std::string_view message, int status);

// Method gate: true when the method is exactly `method`; otherwise answers 405 with `Allow: <method>`
// and returns false.
bool allowMethod(httpResponse& w, const httpRequest& r, std::string_view method);

// Pairing gate: true when paired; otherwise answers 403 "pairing required" and returns false.
bool requirePaired(httpResponse& w, bool paired);

}  // namespace haldo
