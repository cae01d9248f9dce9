#include "shell/program.h"

#include "api/http_server.h"
#include "platform/system.h"

namespace haldo {

program::program(programOptions opts) : options(std::move(opts)) {
  dataDir = options.dataDir.empty() ? platform::dataDir() : options.dataDir;
  hostProbe = [] { return getHostInfo(); };
}

program::~program() = default;

}  // namespace haldo
