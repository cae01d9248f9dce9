#include "shell/program.h"

#include "api/http_server.h"
#include "api/request_log.h"
#include "platform/system.h"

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
      host_(options.now, options.hostProbe) {}

program::~program() {
  // The process normally ends without destroying the program; tests do destroy it, after a stop.
  if (listenerThread.joinable()) {
    listener_->wake();
    if (server) (void)server->shutdown(std::chrono::seconds(5));
    listenerThread.join();
  }
}

void program::useLogger(std::shared_ptr<logSink> sink) { logger_ = std::move(sink); }

void program::log(std::string_view line) {
  if (logger_) logger_->print(line);
}

// The parts get a function that writes to whatever sink the program has at the time.
logLineFn program::logFn() {
  return [this](std::string_view line) { log(line); };
}

handlerFunc program::logRequests(handlerFunc next) { return haldo::logRequests(std::move(next), logFn()); }

error program::ensureState() { return states_.ensure(); }
bool program::isPaired() { return states_.isPaired(); }
error program::ensureConfig() { return configs_.ensure(); }
result<agentConfig> program::getConfig() { return configs_.get(); }

program::pairSnapshot program::activePair() { return pairing_.active(); }

bool program::startScan() {
  return scanner_.start([this] { return getConfig(); });
}
void program::stopScan() { scanner_.stop(); }

result<hostResponse> program::getHostSnapshot() { return host_.snapshot(); }

}  // namespace haldo
