// Starting and stopping the HTTP server, and the route table it serves.
#include <functional>
#include <memory>

#include "api/http_server.h"
#include "api/request_log.h"
#include "shell/program.h"

namespace haldo {

error program::ensureState() { return states_.ensure(); }
error program::ensureConfig() { return configs_.ensure(); }
void program::stopScan() { scanner_.stop(); }

void program::addRoutes(router& rt) {
  status_.addRoutes(rt);
  pairEndpoints_.addRoutes(rt);
  mediaEndpoints_.addRoutes(rt);
  hostEndpoints_.addRoutes(rt);
  qbEndpoints_.addRoutes(rt);
}

// A media root missing at start is no error (a drive may come later) but says so once, here.
void program::logMissingMediaRoot() {
  auto cfg = configs_.get();
  if (!cfg.ok() || !cfg->mediaRootLate || !cfg->mediaRootIdentity || cfg->mediaRootIdentity->ok()) return;
  log("media root " + cfg->MediaRoot + " is not there (" + cfg->mediaRootIdentity->err().text() +
      "); listings and scans use it once it is");
}

handlerFunc program::logRequests(handlerFunc next) { return haldo::logRequests(std::move(next), logFn()); }

error program::startServer() {
  if (auto err = ensureState()) return err;
  if (auto err = ensureConfig()) return err;
  logMissingMediaRoot();
  if (facts_.startedAt == wallTime{}) facts_.startedAt = options.now();

  // The table is built once and lives as long as the program, which outlives the server.
  if (!server) addRoutes(routes_);
  // The request log calls the router itself: no lambda of ours in between.
  handlerFunc handler = logRequests(std::bind_front(&router::serve, &routes_));

  httpServerSettings settings;
  settings.address = options.listenAddress;
  settings.port = options.listenPort;
  settings.log = logFn();
  server = std::make_unique<httpServer>(settings, std::move(handler));

  listener_ = std::make_unique<listener>(options.listenAddress, options.listenPort, logFn());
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
  if (listenerThread.joinable()) listenerThread.join();
}

}  // namespace haldo
