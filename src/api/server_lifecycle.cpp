// Starting and stopping the HTTP server.
#include <memory>

#include "api/agent_routes.h"
#include "api/http_server.h"
#include "api/router.h"
#include "shell/program.h"

namespace haldo {

error program::startServer() {
  if (auto err = ensureState()) return err;
  if (auto err = ensureConfig()) return err;
  if (startedAt == wallTime{}) startedAt = options.now();

  auto routes = std::make_shared<router>();
  addAgentRoutes(*routes, *this);
  handlerFunc handler = logRequests([routes](httpResponse& w, const httpRequest& r) { routes->serve(w, r); });

  httpServerSettings settings;
  settings.address = options.listenAddress;
  settings.port = options.listenPort;
  server = std::make_unique<httpServer>(settings, std::move(handler),
                                        [routes](const httpRequest& r) { return routes->mayBlock(r); });

  const std::string address = options.listenAddress + ":" + std::to_string(options.listenPort);
  listenerThread = std::thread([this, address] {
    if (logger) logger->print("http server listening on " + address);
    if (auto err = server->listenAndServe(); err && logger) logger->print("http server error: " + err.text());
  });
  return {};
}

void program::stopServer() {
  if (!server) return;
  stopScan();
  if (auto err = server->shutdown(std::chrono::seconds(5))) {
    if (logger) logger->print("http shutdown error: " + err.text());
    return;  // busy connections are left to end with the process
  }
  if (logger) logger->print("http server stopped");
  if (listenerThread.joinable()) listenerThread.join();
}

}  // namespace haldo
