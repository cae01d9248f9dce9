#include "store/state_store.h"

#include "platform/files.h"
#include "platform/trusted_folder.h"
#include "store/atomic_file.h"
#include "store/leftover_files.h"
#include "store/state_file.h"

namespace haldo {

std::string base64url(const unsigned char* data, std::size_t n) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact unpadded length, rounded up: 16 bytes give 66 / 3 = 22.
  out.reserve((n * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Bytes 1, 2, 3 make 0x010203, cut into the indexes 0, 16, 8, 3: "AQID".
    const unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  // One byte left over, as with 16 bytes, needs two characters; the second one's low four bits are
  // zero.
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

stateStore::stateStore(std::string dataDir, wallClock now, logLineFn log)
    : dataDir_(std::move(dataDir)),
      path_(statePathIn(dataDir_)),
      now_(std::move(now)),
      log_(std::move(log)),
      record_(
          [this] {
            auto loaded = load();
            if (loaded.ok()) paired_.store(loaded->Paired ? 1 : 0);
            return loaded;
          },
          [this](const agentState& s) { return writeStateFile(path_, s); }) {}

error stateStore::ensure() { return record_.ensure(); }

result<agentState> stateStore::get() { return record_.get(); }

bool stateStore::isPaired() {
  int paired = paired_.load();
  if (paired < 0) {
    if (record_.ensure()) return false;
    paired = paired_.load();
  }
  return paired == 1;
}

result<agentState> stateStore::update(const std::function<void(agentState&)>& change) {
  return record_.update([this, &change](agentState& s) {
    change(s);
    paired_.store(s.Paired ? 1 : 0);
  });
}

// Runs under the record's lock, once per successful load.
result<agentState> stateStore::load() {
  if (auto err = platform::makeTrustedFolder(dataDir_)) return err;
  const auto fresh = [&] { return agentState{newAgentID(platform::randomBytes, now_), false, ""}; };

  const auto loadStart = std::chrono::system_clock::now();
  agentState loaded;
  std::string adopted;
  auto content = readOrAdopt(
      path_, "state-", [](const std::string& text) { agentState s; return !json::decodeDocument(text, s, describeState); },
      adopted);
  if (!adopted.empty()) logLine(log_, "state.json was missing; restored it from " + adopted);
  if (!content.ok()) {
    // Only a missing file is replaced; after another read error the file stays as it is.
    if (!platform::isNotFound(content.err())) return content.err();
    loaded = fresh();
    // A failed write fails the load, so an unsaved identifier is never handed out.
    if (auto err = writeStateFile(path_, loaded)) return err;
  } else {
    if (auto err = json::decodeFile("state.json", *content, loaded, describeState)) return err;
    // An identifier that went missing means the file cannot be trusted: start over, unpaired.
    if (loaded.AgentID.empty()) {
      loaded = fresh();
      if (auto err = writeStateFile(path_, loaded)) return err;
    }
  }
  removeLeftovers(path_, "state-", loadStart);
  return loaded;
}

}  // namespace haldo
