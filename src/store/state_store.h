// The state store: the agent's identifier and pairing state, loaded once from state.json and saved
// back through update(). Also the identifier's making.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "base/time_text.h"
#include "base/log_line.h"
#include "base/error.h"
#include "platform/random.h"
#include "store/state_file.h"
#include "store/saved_record.h"

namespace haldo {

class stateStore {
 public:
  // `dataDir` holds state.json; `now` dates a fallback identifier.
  stateStore(std::string dataDir, wallClock now, logLineFn log = nullptr);

  // Loads state.json (creating the data folder, and the file with a new identifier when missing).
  error ensure();
  // A copy of the state, loading it first.
  result<agentState> get();
  // The pairing gate: a state that cannot be loaded counts as not paired. Once the state is loaded
  // the gate takes no lock and copies nothing: it reads the paired flag kept beside the record.
  bool isPaired();
  // Applies `change` and saves state.json (see savedRecord::update).
  result<agentState> update(const std::function<void(agentState&)>& change);

  const std::string& path() const { return path_; }

 private:
  result<agentState> load();

  std::string dataDir_;
  std::string path_;
  wallClock now_;
  logLineFn log_;
  // The record's paired flag, set wherever the record is loaded or changed (under its lock): -1 until
  // the first successful load, then 0 or 1.
  std::atomic<int> paired_{-1};
  savedRecord<agentState> record_;
};

// 16 bytes from the strong random source in unpadded base64url (22 characters). If the source fails,
// "agent-" and the current time as a signed count of nanoseconds since 1970.
std::string newAgentID();
std::string newAgentID(const platform::randomSource& random, const wallClock& now);

// Unpadded base64url (RFC 4648 section 5, no trailing "=").
std::string base64url(const unsigned char* data, std::size_t n);

// The path of state.json in the data folder.
std::string statePathIn(const std::string& dataDir);

}  // namespace haldo
