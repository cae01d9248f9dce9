// The two read calls of the Web API, made after a login on the same client: the global transfer
// figures and the torrent list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/http_client.h"
#include "store/agent_config.h"

namespace haldo {

struct qbTransferInfo {
  std::int64_t DlInfoSpeed = 0;  // "dl_info_speed", bytes per second
  std::int64_t UpInfoSpeed = 0;  // "up_info_speed", bytes per second
};

struct qbTorrentInfo {
  std::string State;  // "state", as qBittorrent names it
};

// Decode the first JSON value of a reply body; other keys are ignored, missing ones and a JSON null
// leave zero values, the speeds must be JSON integers in the signed 64-bit range.
result<qbTransferInfo> decodeTransferInfo(std::string_view body);
result<std::vector<qbTorrentInfo>> decodeTorrentList(std::string_view body);

// GET the transfer figures; a status but 200 fails with "transfer info status <code>".
result<qbTransferInfo> qbTransfer(platform::httpClient& client, const qbConfig& cfg);

// GET the list of all torrents; a status but 200 fails with "torrents info status <code>".
result<std::vector<qbTorrentInfo>> qbTorrents(platform::httpClient& client, const qbConfig& cfg);

// True exactly for "pausedDL" and "pausedUP", byte for byte.
bool isPausedState(std::string_view state);

}  // namespace haldo
