// The one `program` object: it owns all mutable agent state, in groups each guarded by its own lock,
// and every HTTP handler is one of its methods. No code path holds two of these locks at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "api/http_types.h"
#include "api/time_text.h"
#include "host/host_response.h"
#include "media/scan_sync.h"
#include "platform/host_probes.h"
#include "platform/error.h"
#include "shell/log_sink.h"
#include "store/agent_config.h"
#include "store/agent_state.h"

namespace haldo {

class httpServer;

// Where the agent keeps its files and how it reads the clock. Production uses the platform's data
// folder and the system clock; tests point both elsewhere.
struct programOptions {
  std::string dataDir;       // "" means the platform's data folder (C:\ProgramData\HALDO)
  wallClock now = systemNow; // wall clock for pairing expiry, uptime and the host cache
  std::string listenAddress = "127.0.0.1";
  unsigned short listenPort = 19422;
};

class program {
 public:
  explicit program(programOptions options = {});
  ~program();
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  // ---- shell: entry, log, signals, service callbacks
  void setupLogger(bool withStdout);
  void waitForSignal();
  error Start();
  error Stop();

  // ---- api: server, request log, health
  error startServer();
  void stopServer();
  void runListener();   // the listener task: binds (again every listenRetryEvery while it fails), serves
  void wakeListener();  // ends the listener's wait between bind attempts
  handlerFunc logRequests(handlerFunc next);
  void handleHealth(httpResponse& w, const httpRequest& r);

  // ---- store: state and configuration
  error ensureState();
  bool isPaired();
  error ensureConfig();
  result<agentConfig> getConfig();

  // ---- pairing
  struct pairSnapshot {
    bool active = false;
    std::string code;
    wallTime expiry{};
  };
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

  // ---- host
  result<hostResponse> getHostSnapshot();
  void handleHost(httpResponse& w, const httpRequest& r);

  // ---- qBittorrent
  void handleQBConfig(httpResponse& w, const httpRequest& r);
  void handleQBTest(httpResponse& w, const httpRequest& r);
  void handleQBSummary(httpResponse& w, const httpRequest& r);

  // ================= state =================
  programOptions options;
  std::string dataDir;  // resolved data folder (Windows path form)

  // log: written before the server starts, then only read
  std::shared_ptr<logSink> logger;

  // server: written before the listener starts, then only read
  std::unique_ptr<httpServer> server;
  std::thread listenerThread;  // runs the server until it is shut down
  // the listener's wait between bind attempts (listenMu); a stop ends it
  std::chrono::milliseconds listenRetryEvery{2000};
  std::mutex listenMu;
  std::condition_variable listenCv;
  bool listenStopping = false;
  wallTime startedAt{};  // zero until the first successful start
  bool serviceMode = false;

  // state (stateMu); stateSaveMu orders the saves of concurrent approvals
  std::mutex stateMu;
  agentState state;
  bool stateLoaded = false;
  std::string statePath;
  std::mutex stateSaveMu;

  // configuration (configMu); configSaveMu orders the saves of concurrent configuration changes
  std::mutex configMu;
  agentConfig config;
  bool configLoaded = false;
  std::string configPath;
  std::mutex configSaveMu;

  // scan outcome (mediaMu)
  std::mutex mediaMu;
  wallTime lastScan{};
  std::int64_t lastScanFiles = 0;
  std::int64_t lastScanBytes = 0;
  std::string lastScanErr;

  // scan control (scanMu) and the running-task count
  std::mutex scanMu;
  bool scanRunning = false;
  std::optional<cancelToken> scanCancel;
  waitGroup scanWG;

  // host cache (hostMu); hostProbe is the source of raw figures (the system probes unless a test
  // injects its own)
  std::mutex hostMu;
  hostResponse hostCache;
  wallTime hostCacheAt{};
  std::function<result<hostInfo>()> hostProbe;

  // pairing code (pairMu)
  std::mutex pairMu;
  bool pairActive = false;
  std::string pairCode;
  wallTime pairExpiry{};
};

}  // namespace haldo
