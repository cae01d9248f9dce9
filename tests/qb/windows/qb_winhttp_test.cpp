// The qBittorrent calls as WinHTTP is asked to make them, through the client's recording seam: the
// verb and path of each request (WinHttpOpenRequest) and the headers handed to WinHttpSendRequest,
// which carry the API key. Every call goes on to the real WinHTTP, against a stand-in Web UI of 5.2
// and later (204 logins, QBT_SID_<port> cookies, Bearer keys), so the outcomes are real too.
// Documentation: "WinHttpOpenRequest function" and "WinHttpSendRequest function" (winhttp.h,
// Microsoft Learn): additional headers go in lpszHeaders, each line ended by CR LF.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../fake_webui.h"
#include "platform/windows/http_client_windows.h"
#include "qb/qb_operations.h"

namespace haldo {
namespace {

struct sentRequest {
  std::wstring verb;
  std::wstring path;
  std::wstring headers;
};

struct recorder {
  std::mutex mu;
  std::vector<sentRequest> requests;
};
recorder* rec = nullptr;

HINTERNET WINAPI recOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR path, LPCWSTR version, LPCWSTR referrer,
                                LPCWSTR* accept, DWORD flags) {
  {
    std::lock_guard lock(rec->mu);
    rec->requests.push_back({verb ? verb : L"", path ? path : L"", L""});
  }
  return WinHttpOpenRequest(connect, verb, path, version, referrer, accept, flags);
}

BOOL WINAPI recSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID body, DWORD bodyLength,
                           DWORD totalLength, DWORD_PTR context) {
  {
    std::lock_guard lock(rec->mu);
    if (!rec->requests.empty() && headers)
      rec->requests.back().headers =
          headersLength == static_cast<DWORD>(-1) ? std::wstring(headers) : std::wstring(headers, headersLength);
  }
  return WinHttpSendRequest(request, headers, headersLength, body, bodyLength, totalLength, context);
}

struct recording {
  recorder r;
  recording() { rec = &r; }
  ~recording() { rec = nullptr; }
  qbClientFactory factory() {
    return [] {
      platform::win::winhttpCalls calls;
      calls.openRequest = recOpenRequest;
      calls.sendRequest = recSendRequest;
      return platform::win::newWinhttpClient(std::chrono::seconds(5), calls);
    };
  }
  std::vector<sentRequest> requests() {
    std::lock_guard lock(r.mu);
    return r.requests;
  }
};

bool hasLine(const std::wstring& headers, const std::wstring& line) {
  return headers.find(line + L"\r\n") != std::wstring::npos;
}

TEST(QBWinHTTP, ALoginAnswered204ThenTheReadsAndTheLogout) {
  recording rc;
  testing::fakeWebUI ui(testing::webUIResponder({true, ""}, "agent", "pw", R"({"dl_info_speed":0,"up_info_speed":0})",
                                                R"([{"state":"stoppedUP"}])"));
  const qbConfig cfg{true, ui.baseURL(), "agent", "pw", ""};
  const qbSummaryOutcome s = qbSummary(cfg, rc.factory());
  ASSERT_EQ(s.code(), "") << s.detail;
  EXPECT_EQ(s.summary.Paused, 1);
  const auto reqs = rc.requests();
  ASSERT_EQ(reqs.size(), 4u);
  const std::vector<std::pair<std::wstring, std::wstring>> want = {{L"POST", L"/api/v2/auth/login"},
                                                                   {L"GET", L"/api/v2/transfer/info"},
                                                                   {L"GET", L"/api/v2/torrents/info?filter=all"},
                                                                   {L"POST", L"/api/v2/auth/logout"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(reqs[i].verb, want[i].first);
    EXPECT_EQ(reqs[i].path, want[i].second);
    EXPECT_EQ(reqs[i].headers.find(L"Authorization"), std::wstring::npos) << "no key, no Authorization header";
  }
  EXPECT_TRUE(hasLine(reqs[0].headers, L"Content-Type: application/x-www-form-urlencoded"));
}

TEST(QBWinHTTP, AnAPIKeyGoesInTheHeadersOfEveryRequestAndNowhereElse) {
  recording rc;
  const std::string key = "qbt_" + std::string("Zz9Yy8Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0");
  testing::fakeWebUI ui(testing::webUIResponder({true, key}, "agent", "pw", R"({"dl_info_speed":0,"up_info_speed":0})", "[]"));
  const qbConfig cfg{true, ui.baseURL(), "", "", key};
  EXPECT_TRUE(qbTest(cfg, rc.factory()).ok());
  EXPECT_EQ(qbSummary(cfg, rc.factory()).code(), "");
  const auto reqs = rc.requests();
  ASSERT_EQ(reqs.size(), 3u);
  const std::wstring wideKey(key.begin(), key.end());
  for (const auto& r : reqs) {
    SCOPED_TRACE(std::string(r.path.begin(), r.path.end()));
    EXPECT_EQ(r.verb, L"GET");
    EXPECT_TRUE(hasLine(r.headers, L"Authorization: Bearer " + wideKey)) << std::string(r.headers.begin(), r.headers.end());
    EXPECT_EQ(r.path.find(wideKey), std::wstring::npos) << "the key is never part of the address";
  }
  EXPECT_EQ(reqs[0].path, L"/api/v2/app/version");
}

}  // namespace
}  // namespace haldo
