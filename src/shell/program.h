// The one `program` object, the composition root: it holds the agent's parts (the two stores, the
// pairing code, the media scanner, the host cache, the server and its listener) and answers every
// HTTP request through one of its handler methods, each a thin adapter: read the request, call the
// part, write the reply. Each part guards its own state with its own lock(s); the program itself
// holds no lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "api/http_types.h"
#include "api/listener.h"
#include "base/time_text.h"
#include "host/host_cache.h"
#include "media/media_scanner.h"
#include "pairing/pair_session.h"
#include "platform/error.h"
#include "shell/log_sink.h"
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

  // ---- shell: entry, log, signals, service callbacks
  void setupLogger(bool withStdout);
  void useLogger(std::shared_ptr<logSink> sink);  // before the server starts
  const std::shared_ptr<logSink>& logger() const { return logger_; }
  void setServiceMode(bool on) { serviceMode = on; }  // before the server starts
  void waitForSignal();
  error Start();
  error Stop();

  // ---- server, request log, health
  error startServer();
  void stopServer();
  handlerFunc logRequests(handlerFunc next);
  void handleHealth(httpResponse& w, const httpRequest& r);

  // ---- state and configuration
  error ensureState();
  bool isPaired();
  error ensureConfig();
  result<agentConfig> getConfig();
  stateStore& states() { return states_; }
  configStore& configs() { return configs_; }

  // ---- pairing
  using pairSnapshot = pairSession::snapshot;
  pairSnapshot activePair();
  void handlePairStart(httpResponse& w, const httpRequest& r);
  void handlePairStatus(httpResponse& w, const httpRequest& r);
  void handlePairApprove(httpResponse& w, const httpRequest& r);
  void handlePairInfo(httpResponse& w, const httpRequest& r);

  // ---- media: listing, scan, statistics
  void handleMediaList(httpResponse& w, const httpRequest& r);
  void handleMediaRescan(httpResponse& w, const httpRequest& r);
  void handleStats(httpResponse& w, const httpRequest& r);
  bool startScan();
  void stopScan();
  mediaScanner& scanner() { return scanner_; }

  // ---- host
  result<hostResponse> getHostSnapshot();
  void handleHost(httpResponse& w, const httpRequest& r);

  // ---- qBittorrent
  void handleQBConfig(httpResponse& w, const httpRequest& r);
  void handleQBTest(httpResponse& w, const httpRequest& r);
  void handleQBSummary(httpResponse& w, const httpRequest& r);

 private:
  void log(std::string_view line);
  logLineFn logFn();

  const programOptions options;
  const std::string dataDir;  // resolved data folder (Windows path form)

  // written before the server starts, then only read
  std::shared_ptr<logSink> logger_;
  bool serviceMode = false;
  wallTime startedAt{};  // zero until the first successful start

  stateStore states_;
  configStore configs_;
  pairSession pairing_;
  mediaScanner scanner_;
  hostCache host_;

  // the server, made by startServer; the listener thread runs it until it is shut down
  std::unique_ptr<httpServer> server;
  std::unique_ptr<listener> listener_;
  std::thread listenerThread;
};

}  // namespace haldo
