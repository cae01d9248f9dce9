// The composition root's one file: the parts made over the data folder, the log set-up, the start
// and stop the service manager and the console drive, and the server with its route table.
#include "shell/program.h"

#include <functional>
#include <memory>
#include <string_view>

#include "api/http_server.h"
#include "api/request_log.h"
#include "platform/files.h"
#include "platform/trusted_folder.h"
#include "platform/installation.h"
#include "platform/system.h"
#include "shell/log_file.h"
#include "shell/route_table.h"

namespace haldo {

namespace {
std::string resolveDataDir(const programOptions& o) { return o.dataDir.empty() ? platform::dataDir() : o.dataDir; }
}  // namespace

program::program(programOptions opts)
    : options(std::move(opts)),
      dataDir(resolveDataDir(options)),
      states_(dataDir, options.now, logFn()),
      configs_(dataDir, logFn()),
      pairing_(options.now),
      scanner_(options.now),
      host_(options.now, options.hostProbe),
      status_(facts_, options.now),
      pairEndpoints_(pairing_, states_, options.now),
      mediaEndpoints_(states_, configs_, listings_, scanner_),
      hostEndpoints_(states_, host_),
      qbEndpoints_(states_, configs_, logFn()) {}

program::~program() {
  // The process normally ends without destroying the program; tests do destroy it, after a stop.
  if (listenerThread.joinable()) {
    listener_->wake();
    if (server) (void)server->shutdown(std::chrono::seconds(5));
    listenerThread.join();
  }
}

// ---- log
//
// One sink per process, writing to C:\ProgramData\HALDO\logs\agent.log (and to standard output in
// console mode), or to standard output alone when the file cannot be opened. The file is rotated
// once it passes 10 MiB (log_file.h).

void program::setupLogger(bool withStdout) {
  const std::string folder = dataDir + "\\logs";
  // The data folder, then logs\ in it, each made for the agent alone or refused when someone else
  // prepared it: a refused folder gets no log file (the start then fails on the same refusal).
  error err = platform::makeTrustedFolder(dataDir);
  if (!err) err = platform::makeTrustedFolder(folder);
  if (err) platform::writeStderr(err.text() + "\n");
  const bool refused = err.is(platform::errFolderRefused());
  // Shown in the form the system's own tools use (slashes on the POSIX stand-in).
  const std::string path = platform::displayPath(folder + "\\agent.log");
  auto file = refused ? result<logFile>(err) : logFile::open(path);
  if (!file.ok()) {
    if (!refused) platform::writeStderr(file.err().text() + "\n");
    logger_ = newStdoutLogSink();
    logger_->print("log file open failed, falling back to stdout: " + path);
    // A service's standard output goes nowhere: the reason must reach the event log.
    platform::reportErrorEvent("log file open failed, falling back to stdout: " + path + ": " + file.err().text());
    return;
  }
  logger_ = newFileLogSink(std::move(file.value()), withStdout);
  logger_->print("logging to " + path);
}

void program::useLogger(std::shared_ptr<logSink> sink) { logger_ = std::move(sink); }

void program::log(std::string_view line) {
  if (logger_) logger_->print(line);
}

// The parts get a function that writes to whatever sink the program has at the time.
logLineFn program::logFn() {
  return [this](std::string_view line) { log(line); };
}

// ---- driven from outside: the service manager's two callbacks, Start and Stop (the service bridge
// calls them on its own thread), and the console run's wait for a stop signal

error program::Start() {
  if (!logger_) setupLogger(false);
  // One agent per computer: a console copy beside the service would share its folder and log.
  if (error err = platform::claimSingleInstance()) return err;
  // Recovery and the media folder, for an installer that could not give them (the MSI package).
  for (const auto& line : platform::completeInstallation("HALDOAgent")) logger_->print(line);
  return startServer();
}

error program::Stop() {
  stopServer();
  return {};
}

void program::waitForSignal() { platform::waitForStopRequest(); }

// ---- server: starting and stopping it, and the route table it serves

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
  if (listenerThread.joinable()) listenerThread.join();
}

}  // namespace haldo
