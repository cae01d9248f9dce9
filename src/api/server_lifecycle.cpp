// Starting and stopping the HTTP server.
#include <memory>

#include "api/agent_routes.h"
#include "api/bind_probe.h"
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

  listenerThread = std::thread([this] { runListener(); });
  return {};
}

// The listener task. While the address cannot be bound (another program holds the port), it tries
// again every few seconds, so the API comes up once the port is free; the first failure and the
// eventual success are logged once each, not every try.
void program::runListener() {
  const std::string address = options.listenAddress + ":" + std::to_string(options.listenPort);
  if (logger) logger->print("http server listening on " + address);
  bool failed = false;
  while (true) {
    error err = probeBind(options.listenAddress, options.listenPort);
    if (!err) {
      if (failed && logger) logger->print("http server listening on " + address + " after retrying");
      // A bind that fails here after a free probe (the port taken in between) leaves this server
      // unable to bind again: the failure is logged and the listener ends, as without retries.
      err = server->listenAndServe();
      if (err && !failed && logger) logger->print("http server error: " + err.text());
      return;
    }
    if (!failed && logger) logger->print("http server error: " + err.text());
    failed = true;
    std::unique_lock lock(listenMu);
    if (listenCv.wait_for(lock, listenRetryEvery, [this] { return listenStopping; })) return;
  }
}

// Ends the listener's wait between bind attempts; the server's shutdown ends its serving.
void program::wakeListener() {
  {
    std::lock_guard lock(listenMu);
    listenStopping = true;
  }
  listenCv.notify_all();
}

void program::stopServer() {
  if (!server) return;
  wakeListener();
  stopScan();
  if (auto err = server->shutdown(std::chrono::seconds(5))) {
    if (logger) logger->print("http shutdown error: " + err.text());
    return;  // busy connections are left to end with the process
  }
  if (logger) logger->print("http server stopped");
  if (listenerThread.joinable()) listenerThread.join();
}

}  // namespace haldo
