// Starting and stopping the HTTP server, and the route table it serves.
#include <functional>
#include <memory>

#include "api/http_server.h"
#include "api/request_log.h"
#include "shell/program.h"
#include "shell/route_table.h"

namespace haldo {

error program::ensureState() { return states_.ensure(); }
error program::ensureConfig() { return configs_.ensure(); }
void program::stopScan() { scanner_.stop(); }

void program::addRoutes(router& rt) {
  haldo::addRoutes(rt, {&status_, &pairEndpoints_, &mediaEndpoints_, &hostEndpoints_, &qbEndpoints_}, states_);
}

// A media root missing at start is no error (a drive may come later) but says so once, here.
void program::logMissingMediaRoot() {
  auto cfg = configs_.get();
  if (!cfg.ok() || !cfg->mediaRootLate || !cfg->mediaRootIdentity || cfg->mediaRootIdentity->ok()) return;
  log("media root " + cfg->MediaRoot + " is not there (" + cfg->mediaRootIdentity->err().text() +
      "); listings and scans use it once it is");
}

requestReport program::startRequestLine(const httpRequest& r) { return haldo::startRequestLine(r, logFn()); }

error program::startServer() {
  if (auto err = ensureState()) return err;
  if (auto err = ensureConfig()) return err;
  logMissingMediaRoot();
  if (facts_.startedAt == wallTime{}) facts_.startedAt = options.now();

  // The table is built once and lives as long as the program, which outlives the server.
  if (!server) addRoutes(routes_);

  httpServerSettings settings;
  settings.address = options.listenAddress;
  settings.port = options.listenPort;
  settings.log = logFn();
  settings.requestLog = [this](const httpRequest& r) { return startRequestLine(r); };
  server = std::make_unique<httpServer>(settings, std::bind_front(&router::find, &routes_));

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
  // server is not reset, so a second stop can come through here again; joinable() keeps a finished
  // thread from being joined twice, which would throw.
  if (listenerThread.joinable()) listenerThread.join();
}

}  // namespace haldo
