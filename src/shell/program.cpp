#include "shell/program.h"

#include "api/http_server.h"
#include "platform/system.h"

namespace haldo {

program::program(programOptions opts) : options(std::move(opts)) {
  dataDir = options.dataDir.empty() ? platform::dataDir() : options.dataDir;
  hostProbe = [] { return getHostInfo(); };
}

program::~program() {
  // The process normally ends without destroying the program; tests do destroy it, after a stop.
  if (listenerThread.joinable()) {
    wakeListener();
    if (server) (void)server->shutdown(std::chrono::seconds(5));
    listenerThread.join();
  }
}

}  // namespace haldo
