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

void program::useLogger(std::shared_ptr<logSink> sink) { logger_ = std::move(sink); }

void program::log(std::string_view line) {
  if (logger_) logger_->print(line);
}

// The parts get a function that writes to whatever sink the program has at the time.
logLineFn program::logFn() {
  return [this](std::string_view line) { log(line); };
}

}  // namespace haldo
