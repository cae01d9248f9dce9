#include "qb/qb_replies.h"

#include "platform/http_client.h"

namespace haldo {

json::value qbConfigReply(const qbConfig& saved) {
  std::vector<json::member> members = {
      {"enabled", saved.Enabled},
      {"base_url", platform::redactURL(saved.BaseURL)},
      {"username", saved.Username},
      {"password", "***"},
  };
  // Only a saved key is mentioned, and never shown: without one the reply is as it always was.
  if (!saved.APIKey.empty()) members.emplace_back("api_key", "***");
  return json::value::record(std::move(members));
}

json::value qbConfigRejectedReply() { return json::value::map({{"error", qbBadConfig}}); }

json::value qbTestReply(const qbTestOutcome& outcome) {
  if (outcome.ok()) return json::value::map({{"ok", true}});
  return json::value::map({{"ok", false}, {"error", outcome.code()}, {"detail", outcome.detail}});
}

json::value qbSummaryReply(const qbSummaryResponse& s) {
  return json::value::record({
      {"dl_kbps", s.DLKbps},
      {"ul_kbps", s.ULKbps},
      {"active", s.Active},
      {"paused", s.Paused},
      {"total", s.Total},
  });
}

json::value qbSummaryFailureReply(const qbSummaryOutcome& outcome) {
  return json::value::map({{"error", outcome.code()}, {"detail", outcome.detail}});
}

}  // namespace haldo
