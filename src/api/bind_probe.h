// Whether the listener's address can be bound now, asked without serving: the HTTP server of a failed
// bind cannot bind again, so the listener waits for a probe to succeed before it starts the server.
#pragma once

#include <string>

#include "platform/error.h"

namespace haldo {

// Binds a socket with the listener's options to `address`:`port` and closes it again. The error reads
// as the server's own would: "listen tcp 127.0.0.1:19422: bind: <system text>".
error probeBind(const std::string& address, unsigned short port);

}  // namespace haldo
