#include "qb/qb_operations.h"

#include <chrono>

#include "qb/qb_login.h"
#include "qb/qb_queries.h"
#include "qb/qb_settings.h"

namespace haldo {

namespace {

constexpr std::chrono::milliseconds qbRequestTimeout{5000};

const char* loginFailureCode(const error& err) { return err.is(errQBAuthFailed) ? qbAuthFailed : qbConnectionFailed; }

qbSummaryOutcome summaryFailure(const char* code, const error& err) {
  return {qbSummaryResponse{}, code, cutDetail(err.text()), false};
}

}  // namespace

std::string cutDetail(std::string text) {
  if (text.size() <= qbDetailMaxBytes) return text;
  std::size_t keep = qbDetailMaxBytes;
  // Back over continuation bytes, so that no character is split.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  const std::size_t cut = text.size() - keep;
  text.resize(keep);
  text += "...[" + std::to_string(cut) + " bytes cut]";
  return text;
}

std::unique_ptr<platform::httpClient> newQBClient() { return platform::newHttpClient(qbRequestTimeout); }

qbTestOutcome qbTest(const qbConfig& cfg, const qbClientFactory& makeClient) {
  if (error err = validateQBConfig(cfg)) return {false, qbBadConfig, cutDetail(err.text())};
  auto client = makeClient();
  if (error err = qbLogin(*client, cfg)) return {false, loginFailureCode(err), cutDetail(err.text())};
  return {true, "", ""};
}

qbSummaryOutcome qbSummary(const qbConfig& cfg, const qbClientFactory& makeClient, std::chrono::milliseconds budget,
                           const std::function<bool()>& stillWanted) {
  if (error err = validateQBConfig(cfg)) return summaryFailure(qbBadConfig, err);
  const auto deadline = std::chrono::steady_clock::now() + budget;
  auto client = makeClient();
  if (error err = qbLogin(*client, cfg, deadline)) return summaryFailure(loginFailureCode(err), err);
  if (stillWanted && !stillWanted()) {
    qbSummaryOutcome none;
    none.unwanted = true;
    return none;
  }
  auto transfer = qbTransfer(*client, cfg, deadline);
  if (!transfer.ok()) return summaryFailure(qbConnectionFailed, transfer.err());
  auto torrents = qbTorrents(*client, cfg, deadline);
  if (!torrents.ok()) return summaryFailure(qbConnectionFailed, torrents.err());

  qbSummaryResponse s;
  s.Total = torrents->Total;
  s.Paused = torrents->Paused;
  s.Active = s.Total - s.Paused;
  s.DLKbps = static_cast<double>(transfer->DlInfoSpeed) / 1024;
  s.ULKbps = static_cast<double>(transfer->UpInfoSpeed) / 1024;
  return {s, "", "", false};
}

}  // namespace haldo
