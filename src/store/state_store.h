// The agent's identifier; the state store itself (ensureState, isPaired) is part of `program`.
#pragma once

#include <string>

#include "api/time_text.h"
#include "platform/random.h"

namespace haldo {

// 16 bytes from the strong random source in unpadded base64url (22 characters). If the source fails,
// "agent-" and the current time as a signed count of nanoseconds since 1970.
std::string newAgentID();
std::string newAgentID(const platform::randomSource& random, const wallClock& now);

// Unpadded base64url (RFC 4648 section 5, no trailing "=").
std::string base64url(const unsigned char* data, std::size_t n);

// The path of state.json in the data folder.
std::string statePathIn(const std::string& dataDir);

}  // namespace haldo
