// A stand-in for the agent in the service wrapper's tests: the same verbs and verb-less run as the
// agent's entry, but the start and stop callbacks only record themselves in a file beside the
// executable. Files beside the executable:
//   service-name.txt   the service's name (read; required)
//   fail-start         when present, the start callback fails with "state file unusable"
//   stop-delay-ms.txt  when present, the stop callback takes that many milliseconds
//   events.txt         written: one line per event ("start", "stop", "run ok", "run error: <text>")
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/service.h"
#include "platform/system.h"
#include "platform/windows/service_control.h"
#include "platform/windows/wide.h"

namespace {

std::wstring folder;

std::string readFile(const wchar_t* name) {
  std::ifstream in(std::filesystem::path(folder + name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

bool exists(const wchar_t* name) { return GetFileAttributesW((folder + name).c_str()) != INVALID_FILE_ATTRIBUTES; }

void record(const std::string& line) {
  std::ofstream out(std::filesystem::path(folder + L"events.txt"), std::ios::binary | std::ios::app);
  out << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  using namespace haldo;
  platform::prepareConsole();
  auto self = platform::win::executablePath();
  if (!self.ok()) return 2;
  folder = self->substr(0, self->find_last_of(L'\\') + 1);
  const std::string name = readFile(L"service-name.txt");

  platform::serviceCallbacks callbacks;
  callbacks.start = [] {
    record("start");
    if (exists(L"fail-start")) return error("state file unusable");
    return error();
  };
  callbacks.stop = [] {
    if (exists(L"stop-delay-ms.txt"))
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(readFile(L"stop-delay-ms.txt"))));
    record("stop");
    return error();
  };
  auto wrapper = platform::newService({name, name, "HALDO probe"}, callbacks);
  if (!wrapper.ok()) {
    platform::writeStderr(wrapper.err().text() + "\n");
    return 1;
  }
  if (argc < 2) {
    const error err = (*wrapper)->run();
    record(err ? "run error: " + err.text() : "run ok");
    return err ? 1 : 0;
  }
  const std::string verb = argv[1];
  if (verb == "status") {
    const auto status = (*wrapper)->status();
    platform::writeStdout((status.ok() ? platform::statusString(*status) : std::string("unknown")) + "\n");
    return 0;
  }
  if (const error err = (*wrapper)->control(verb)) {
    platform::writeStderr(err.text() + "\n");
    return 1;
  }
  return 0;
}
