// The two read calls of the Web API, made after a login on the same client: the global transfer
// figures and the torrent list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/http_client.h"
#include "store/agent_config.h"

namespace haldo {

struct qbTransferInfo {
  std::int64_t DlInfoSpeed = 0;  // "dl_info_speed", bytes per second
  std::int64_t UpInfoSpeed = 0;  // "up_info_speed", bytes per second
};

struct qbTorrentCounts {
  std::int64_t Total = 0;   // torrents in the list
  std::int64_t Paused = 0;  // those whose "state" is a paused one
};

// Decode the first JSON value of a reply body; other keys are ignored, missing ones and a JSON null
// leave zero values, the speeds must be JSON integers in the signed 64-bit range.
result<qbTransferInfo> decodeTransferInfo(std::string_view body);

// Counts a torrent list: the first JSON value, an array of objects read by their "state" key (a null
// list is empty, a torrent without a state is not paused). The same reading as decodeTransferInfo's,
// but done as the body streams in, so that a list of any length costs a few kilobytes.
result<qbTorrentCounts> countTorrentList(std::string_view body);

// The most a torrent list may take: about 2 KB per torrent in qBittorrent 4 and 5, so a client with
// 50,000 torrents sends about 100 MB; a peer that sends more is cut off there. The list is counted as it arrives, never held.
inline constexpr std::size_t qbTorrentListLimit = std::size_t{256} << 20;  // 256 MiB

// The reads carry the settings' API key, when they hold one (else the client's login cookie); a key
// refused (401, 403) fails as qbKeyRefused.
//
// GET the transfer figures; a status but 200 fails with "transfer info status <code>".
result<qbTransferInfo> qbTransfer(platform::httpClient& client, const qbConfig& cfg, const platform::requestDeadline& deadline = {});

// GET the list of all torrents and count it as it arrives; a status but 200 fails with "torrents info
// status <code>".
result<qbTorrentCounts> qbTorrents(platform::httpClient& client, const qbConfig& cfg, const platform::requestDeadline& deadline = {});

// True exactly for "pausedDL", "pausedUP" (up to qBittorrent 4.6), "stoppedDL" and "stoppedUP" (5.0
// on), byte for byte.
bool isPausedState(std::string_view state);

}  // namespace haldo
