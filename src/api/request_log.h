// Pieces of the request log and of the check that every request comes from this computer's own
// programs rather than from a web page.
#pragma once

#include <string>
#include <string_view>

#include "api/http_types.h"

namespace haldo {

// Control characters of a logged field written as \n, \r, \t or \xHH, so one request is one line.
std::string escapeLogField(std::string_view field);

// True for a Host value naming a loopback address or "localhost", with or without a port.
bool isLoopbackHost(std::string_view hostAndPort);

// True unless the Host header names a foreign host, or the Origin header is an http(s) origin of a
// foreign host (a browser page elsewhere, or a DNS-rebound name).
bool isLocalRequest(const httpRequest& r);

}  // namespace haldo
