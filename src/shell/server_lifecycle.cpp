// Starting and stopping the HTTP server.
#include <memory>

#include "api/http_server.h"
#include "api/router.h"
#include "shell/agent_routes.h"
#include "shell/program.h"

namespace haldo {

error program::startServer() {
  if (auto err = ensureState()) return err;
  if (auto err = ensureConfig()) return err;
  // A start time already set is kept, so a second start leaves the figure that handleHealth
  // reports unchanged.
  if (startedAt == wallTime{}) startedAt = options.now();

  auto routes = std::make_shared<router>();
  addAgentRoutes(*routes, *this);
  // The lambda holds a share of routes, which keeps the router alive as long as the handler.
  handlerFunc handler = logRequests([routes](httpResponse& w, const httpRequest& r) { routes->serve(w, r); });

  httpServerSettings settings;
  settings.address = options.listenAddress;
  settings.port = options.listenPort;
  settings.log = logFn();
  server = std::make_unique<httpServer>(settings, std::move(handler));

  listener_ = std::make_unique<listener>(options.listenAddress, options.listenPort, logFn());
  // The thread uses listener_ and *server, so both are assigned before it starts.
  listenerThread = std::thread([this] { listener_->run(*server); });
  return {};
}

void program::stopServer() {
  if (!server) return;
  listener_->wake();
  stopScan();
  if (auto err = server->shutdown(std::chrono::seconds(5))) {
    log("http shutdown error: " + err.text());
    return;  // busy connections are left to end with the process
  }
  log("http server stopped");
  // server is not reset, so a second stop can come through here again; joinable() keeps a finished
  // thread from being joined twice, which would throw.
  if (listenerThread.joinable()) listenerThread.join();
}

}  // namespace haldo
