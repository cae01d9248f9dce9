#include "api/http_server.h"

namespace haldo {
struct httpServer::impl {};
httpServer::httpServer(httpServerSettings, handlerFunc) {}
httpServer::~httpServer() = default;
}  // namespace haldo
