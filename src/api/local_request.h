// The check that a request comes from a program on this computer rather than from a web page: the
// Host names this computer's loopback, and nothing a browser adds to a request it sends for a page
// (Origin, Sec-Fetch-Site) says that a page sent it.
#pragma once

#include <string_view>

#include "api/http_types.h"
#include "api/request_target.h"

namespace haldo {

// True for "host" or "host:port" where host is a loopback IPv4 address in dotted-decimal form,
// "localhost" or "[::1]", and port is 1 to 5 digits.
bool isLoopbackHost(std::string_view hostAndPort);

// True for an Origin value of the exact form scheme "://" host [":" port] whose host is loopback.
// "null" (sandboxed frames, data: URLs, file pages, cross-origin redirects) is never local.
bool isLoopbackOrigin(std::string_view origin);

// False when any Host header names a foreign host, any Origin header is not a loopback origin, or any
// Sec-Fetch-Site header is other than "same-origin" or "none". Native programs send neither Origin
// nor Sec-Fetch-Site, so for them only the Host counts.
bool isLocalRequest(const httpRequest& r);

// What the gate makes of a request. An absolute-form target names the host it is for in place of the
// Host header: one naming a foreign host is a malformed request (400, and the connection closes); a
// foreign Host, Origin or Sec-Fetch-Site gets 403 "forbidden".
enum class localVerdict { local, forbidden, foreignTarget };

// The one check the server makes of every request, after its header and body are read and before
// anything runs or is queued for it.
localVerdict checkLocalRequest(const httpRequest& r, const requestTarget& target);

}  // namespace haldo
