#include "qb/qb_queries.h"

#include <algorithm>
#include <iterator>

#include "qb/qb_login.h"
#include "qb/qb_settings.h"
#include "json/json_list_count.h"
#include "json/json_read.h"

namespace haldo {

namespace {

void describeTransfer(json::objectBinder& b, qbTransferInfo& t) {
  b.field("dl_info_speed", t.DlInfoSpeed).field("up_info_speed", t.UpInfoSpeed);
}

// The states qBittorrent gives a paused torrent, byte for byte: "paused" up to 4.6, "stopped" from
// 5.0 (Web API 2.11) on.
const char* const pausedStates[] = {"pausedDL", "pausedUP", "stoppedDL", "stoppedUP"};

json::objectListCounter newTorrentCounter() {
  return json::objectListCounter("state", {std::begin(pausedStates), std::end(pausedStates)});
}

result<qbTorrentCounts> torrentCounts(json::objectListCounter& counter) {
  auto counts = counter.finish();
  if (!counts.ok()) return counts.err();
  return qbTorrentCounts{counts->elements, counts->matching};
}


// The outcome of a GET whose body was read (into the response or by a reader): a status but 200
// fails with `statusText`, a body cut short counts as far as it arrived, and when that is not
// enough the read error is the one reported.
// With an API key, a refusal (401, 403) means the key was not taken: an authentication failure.
template <class T>
result<T> replyOutcome(const qbConfig& cfg, const platform::httpClientResponse& resp, const char* statusText,
                       result<T> decoded) {
  if (!cfg.APIKey.empty() && isRefusalStatus(resp.status)) return qbKeyRefused(resp.status);
  if (resp.status != 200) return error(statusText + std::to_string(resp.status));
  if (!decoded.ok() && resp.bodyErr) return resp.bodyErr;
  return decoded;
}

}  // namespace

result<qbTransferInfo> decodeTransferInfo(std::string_view body) {
  qbTransferInfo info;
  if (error err = json::decodeFirstValue(body, info, describeTransfer)) return err;
  return info;
}

result<qbTorrentCounts> countTorrentList(std::string_view body) {
  json::objectListCounter counter = newTorrentCounter();
  counter.feed(body);
  return torrentCounts(counter);
}

result<qbTransferInfo> qbTransfer(platform::httpClient& client, const qbConfig& cfg,
                                  const platform::requestDeadline& deadline) {
  auto resp = client.send(qbRequest(cfg, "GET", qbTransferPath, deadline));
  if (!resp.ok()) return resp.err();
  return replyOutcome(cfg, *resp, "transfer info status ", decodeTransferInfo(resp->body));
}

result<qbTorrentCounts> qbTorrents(platform::httpClient& client, const qbConfig& cfg,
                                   const platform::requestDeadline& deadline) {
  json::objectListCounter counter = newTorrentCounter();
  platform::httpClientRequest req = qbRequest(cfg, "GET", qbTorrentsPath, deadline);
  req.bodyLimit = qbTorrentListLimit;
  req.onBody = [&counter](std::string_view piece) { return counter.feed(piece); };
  auto resp = client.send(req);
  if (!resp.ok()) return resp.err();
  return replyOutcome(cfg, *resp, "torrents info status ", torrentCounts(counter));
}

bool isPausedState(std::string_view state) {
  return std::find(std::begin(pausedStates), std::end(pausedStates), state) != std::end(pausedStates);
}

}  // namespace haldo
