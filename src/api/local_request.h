// The check that a request comes from a program on this computer rather than from a web page: the
// Host names this computer's loopback, and nothing a browser adds to a request it sends for a page
// (Origin, Sec-Fetch-Site, Upgrade) says that a page sent it.
#pragma once

#include <string>
#include <string_view>

#include "api/http_types.h"
#include "api/request_target.h"

namespace haldo {

// True for "host" or "host:port" where host is a loopback IPv4 address in dotted-decimal form,
// "localhost" or "[::1]", and port is 1 to 5 digits.
bool isLoopbackHost(std::string_view hostAndPort);

// The Origin of the agent's own pages, were it to serve any: "http://" and the address it listens on
// ("127.0.0.1:19422" gives "http://127.0.0.1:19422"; an IPv6 address is put in brackets).
std::string ownOrigin(std::string_view boundAddress);

// False when any Host header names a foreign host, any Origin header is other than `own` (byte for
// byte: a page of any other origin, loopback ones included, is a web page, since the agent serves
// none), any Sec-Fetch-Site header is other than "same-origin" or "none", or the request carries an
// Upgrade header: the agent speaks no other protocol, and a WebSocket handshake is the one request a
// browser sends from any page without Sec-Fetch-Site and without a CORS preflight. Native programs
// send none of these, so for them only the Host counts.
bool isLocalRequest(const httpRequest& r, std::string_view own);

// What the gate makes of a request. An absolute-form target names the host it is for in place of the
// Host header: one naming a foreign host is a malformed request (400, and the connection closes); a
// foreign Host, Origin or Sec-Fetch-Site, or an Upgrade, gets 403 "forbidden".
enum class localVerdict { local, forbidden, foreignTarget };

// The one check the server makes of every request, after its header and body are read and before
// anything runs or is queued for it.
// `own` is the agent's own origin (ownOrigin).
localVerdict checkLocalRequest(const httpRequest& r, const requestTarget& target, std::string_view own);

}  // namespace haldo
