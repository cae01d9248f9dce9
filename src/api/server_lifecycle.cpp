// Starting and stopping the HTTP server, and the route table.
#include <memory>

#include "api/http_server.h"
#include "api/router.h"
#include "shell/program.h"

namespace haldo {

namespace {

void addRoutes(router& rt, program& p) {
  using namespace std::placeholders;
  const auto bind = [&p](void (program::*method)(httpResponse&, const httpRequest&)) {
    return [&p, method](httpResponse& w, const httpRequest& r) { (p.*method)(w, r); };
  };
  // Handlers that answer from memory run inline; those that touch the disk or the network may block.
  rt.handle("/health", bind(&program::handleHealth), false);
  rt.handle("/pair/start", bind(&program::handlePairStart), false);
  rt.handle("/pair/status", bind(&program::handlePairStatus), false);
  rt.handle("/pair/approve", bind(&program::handlePairApprove), true);
  rt.handle("/pair/info", bind(&program::handlePairInfo), false);
  rt.handle("/media/list", bind(&program::handleMediaList), true);
  rt.handle("/media/rescan", bind(&program::handleMediaRescan), true);
  rt.handle("/stats", bind(&program::handleStats), false);
  rt.handle("/host", bind(&program::handleHost), true);
  rt.handle("/integrations/qb/config", bind(&program::handleQBConfig), true);
  rt.handle("/integrations/qb/test", bind(&program::handleQBTest), true);
  rt.handle("/integrations/qb/summary", bind(&program::handleQBSummary), true);
}

}  // namespace

error program::startServer() {
  if (auto err = ensureState()) return err;
  if (auto err = ensureConfig()) return err;
  if (startedAt == wallTime{}) startedAt = options.now();

  auto routes = std::make_shared<router>();
  addRoutes(*routes, *this);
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
