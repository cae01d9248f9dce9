#include "qb/qb_queries.h"

#include "qb/qb_settings.h"
#include "store/json_read.h"

namespace haldo {

namespace {

void describeTransfer(json::objectBinder& b, qbTransferInfo& t) {
  b.field("dl_info_speed", t.DlInfoSpeed).field("up_info_speed", t.UpInfoSpeed);
}

void describeTorrent(json::objectBinder& b, qbTorrentInfo& t) { b.field("state", t.State); }

// GETs `path` and hands back the body of a 200 reply. A body cut short is decoded as far as it
// arrived; when that is not enough the read error is the one reported.
template <class T>
result<T> getAndDecode(platform::httpClient& client, const qbConfig& cfg, std::string_view path,
                       const char* statusText, result<T> (*decode)(std::string_view)) {
  platform::httpClientRequest req;
  req.method = "GET";
  req.url = qbEndpoint(cfg.BaseURL, path);
  auto resp = client.send(req);
  if (!resp.ok()) return resp.err();
  if (resp->status != 200) return error(statusText + std::to_string(resp->status));
  auto decoded = decode(resp->body);
  if (!decoded.ok() && resp->bodyErr) return resp->bodyErr;
  return decoded;
}

}  // namespace

result<qbTransferInfo> decodeTransferInfo(std::string_view body) {
  qbTransferInfo info;
  if (error err = json::decodeFirstValue(body, info, describeTransfer)) return err;
  return info;
}

result<std::vector<qbTorrentInfo>> decodeTorrentList(std::string_view body) {
  std::vector<qbTorrentInfo> list;
  if (error err = json::decodeFirstValueList(body, list, describeTorrent)) return err;
  return list;
}

result<qbTransferInfo> qbTransfer(platform::httpClient& client, const qbConfig& cfg) {
  return getAndDecode<qbTransferInfo>(client, cfg, qbTransferPath, "transfer info status ", decodeTransferInfo);
}

result<std::vector<qbTorrentInfo>> qbTorrents(platform::httpClient& client, const qbConfig& cfg) {
  return getAndDecode<std::vector<qbTorrentInfo>>(client, cfg, qbTorrentsPath, "torrents info status ",
                                                  decodeTorrentList);
}

bool isPausedState(std::string_view state) { return state == "pausedDL" || state == "pausedUP"; }

}  // namespace haldo
