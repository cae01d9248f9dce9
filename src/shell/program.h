// The one `program` object, the composition root: it owns the agent's parts (the two stores, the
// pairing code, the listing queue, the media scanner, the host cache, the server and its listener),
// builds the endpoint groups over them, each given only the parts it answers from, and starts and
// stops the server; all of it in program.cpp. Each part guards its own state with its own lock(s);
// the program itself holds no lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "api/http_types.h"
#include "api/listener.h"
#include "api/request_log.h"
#include "api/router.h"
#include "base/log_line.h"
#include "base/time_text.h"
#include "host/host_cache.h"
#include "media/listing_queue.h"
#include "media/media_scanner.h"
#include "pairing/pair_session.h"
#include "base/error.h"
#include "shell/host_endpoints.h"
#include "shell/log_sink.h"
#include "shell/media_endpoints.h"
#include "shell/pair_endpoints.h"
#include "shell/qb_endpoints.h"
#include "shell/status_endpoints.h"
#include "store/config_store.h"
#include "store/state_store.h"

namespace haldo {

class httpServer;

// Where the agent keeps its files, how it reads the clock and the host. Production uses the
// platform's data folder, the system clock and the system's probes; tests point them elsewhere.
struct programOptions {
  std::string dataDir;       // "" means the platform's data folder (C:\ProgramData\HALDO)
  wallClock now = systemNow; // wall clock for pairing expiry, uptime and the host cache
  std::string listenAddress = "127.0.0.1";
  unsigned short listenPort = 19422;
  hostCache::probeFn hostProbe = getHostInfo;  // the raw host figures
};

class program {
 public:
  explicit program(programOptions options = {});
  ~program();
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  // ---- log
  void setupLogger(bool withStdout);
  void useLogger(std::shared_ptr<logSink> sink);  // before the server starts
  const std::shared_ptr<logSink>& logger() const { return logger_; }
  void setServiceMode(bool on) { facts_.serviceMode = on; }  // before the server starts

  // ---- driven from outside: the service manager's callbacks and the console's stop signal
  error Start();
  error Stop();
  void waitForSignal();

  // ---- server
  error startServer();
  void stopServer();
  // Asks a running media scan to stop and waits for it at most five seconds; the first step of a stop.
  void stopScan();
  // The state file, then the configuration file, loaded or created: the start's first steps.
  error ensureState();
  error ensureConfig();
  // The route table: every group's routes, in the order of the API's table.
  void addRoutes(router& rt);
  // The request log's line for one request, written to the agent's log.
  requestReport startRequestLine(const httpRequest& r);

 private:
  // One line at start when the configured media root is not there (it is taken once it is).
  void logMissingMediaRoot();
  void log(std::string_view line);
  logLineFn logFn();

  const programOptions options;
  const std::string dataDir;  // resolved data folder (Windows path form)

  // written before the server starts, then only read
  std::shared_ptr<logSink> logger_;
  runFacts facts_;

  // the parts
  stateStore states_;
  configStore configs_;
  pairSession pairing_;
  // Its reader threads may outlive it in a call that never returns; declared before the server, it
  // outlives every connection that may still wait in it.
  listingQueue listings_;
  mediaScanner scanner_;
  hostCache host_;

  // the endpoint groups, each over the parts it needs
  statusEndpoints status_;
  pairEndpoints pairEndpoints_;
  mediaEndpoints mediaEndpoints_;
  hostEndpoints hostEndpoints_;
  qbEndpoints qbEndpoints_;

  // the route table and the server, made by startServer; the listener thread runs the server until
  // it is shut down
  router routes_;
  std::unique_ptr<httpServer> server;
  std::unique_ptr<listener> listener_;
  std::thread listenerThread;
};

}  // namespace haldo
