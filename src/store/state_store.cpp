#include "store/state_store.h"

#include "platform/files.h"
#include "shell/program.h"
#include "store/atomic_file.h"
#include "store/leftover_files.h"
#include "store/state_file.h"

namespace haldo {

std::string base64url(const unsigned char* data, std::size_t n) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((n * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  if (n - i == 1) {
    const unsigned v = unsigned(data[i]) << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
  } else if (n - i == 2) {
    const unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
  }
  return out;
}

std::string newAgentID(const platform::randomSource& random, const wallClock& now) {
  unsigned char bytes[16];
  if (random(bytes, sizeof bytes)) return "agent-" + std::to_string(unixNanos(now()));
  return base64url(bytes, sizeof bytes);
}

std::string newAgentID() { return newAgentID(platform::randomBytes, systemNow); }

std::string statePathIn(const std::string& dataDir) { return dataDir + "\\state.json"; }

// The lock is held across the whole first load, so concurrent first callers wait and one of them loads.
error program::ensureState() {
  std::lock_guard<std::mutex> lock(stateMu);
  if (stateLoaded) return {};
  if (auto err = platform::makeTrustedFolder(dataDir)) return err;
  const std::string path = statePathIn(dataDir);
  const auto fresh = [&] { return agentState{newAgentID(platform::randomBytes, options.now), false, ""}; };

  const auto loadStart = std::chrono::system_clock::now();
  agentState loaded;
  std::string adopted;
  auto content = readOrAdopt(
      path, "state-", [](const std::string& text) { agentState s; return !json::decodeDocument(text, s, describeState); },
      adopted);
  if (!adopted.empty() && logger) logger->print("state.json was missing; restored it from " + adopted);
  if (!content.ok()) {
    if (!platform::isNotFound(content.err())) return content.err();
    loaded = fresh();
    if (auto err = writeStateFile(path, loaded)) return err;
  } else {
    if (auto err = json::decodeFile("state.json", *content, loaded, describeState)) return err;
    // An identifier that went missing means the file cannot be trusted: start over, unpaired.
    if (loaded.AgentID.empty()) {
      loaded = fresh();
      if (auto err = writeStateFile(path, loaded)) return err;
    }
  }
  removeLeftovers(path, "state-", loadStart);
  state = std::move(loaded);
  statePath = path;
  stateLoaded = true;
  return {};
}

// The pairing gate: a state that cannot be loaded counts as not paired.
bool program::isPaired() {
  if (ensureState()) return false;
  std::lock_guard<std::mutex> lock(stateMu);
  return state.Paired;
}

}  // namespace haldo
