// What a hostile or broken Web UI cannot make the agent do: hold or read a reply without bound, send
// the login on to another host through a redirect, or keep a summary past the time its reply must be
// written in. Against the stand-in Web UI on loopback.
#include <gtest/gtest.h>

#include "api/http_server.h"
#include "fake_webui.h"
#include "qb/qb_login.h"
#include "qb/qb_operations.h"
#include "qb/qb_queries.h"

namespace haldo {
namespace {

using testing::fakeReply;
using testing::fakeRequest;
using testing::fakeWebUI;

using testing::webUISettings;
constexpr const char* user = testing::webUIUser;
constexpr const char* pass = testing::webUIPassword;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PeerReplyLimit, ABodyPastTheLimitFailsTheRequest) {
  struct testCase {
    const char* name;
    fakeReply reply;
    bool streamed;  // read by a reader instead of into the response
  };
  fakeReply endless{200, "0123456789abcdef"};
  endless.endless = true;
  const testCase cases[] = {
      {"one byte over, kept", {200, std::string(1001, 'x')}, false},
      {"one byte over, streamed", {200, std::string(1001, 'x')}, true},
      {"never-ending chunked body, kept", endless, false},
      {"never-ending chunked body, streamed", endless, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeWebUI ui([&](const fakeRequest&) { return c.reply; });
    auto client = platform::newHttpClient(std::chrono::seconds(30));
    platform::httpClientRequest req{"GET", ui.baseURL() + "/big", {}, ""};
    req.bodyLimit = 1000;
    std::size_t streamed = 0;
    if (c.streamed) req.onBody = [&](std::string_view piece) { return streamed += piece.size(), true; };
    auto resp = client->send(req);
    ASSERT_FALSE(resp.ok()) << "status " << resp->status << ", " << resp->body.size() << " bytes kept";
    EXPECT_TRUE(contains(resp.err().text(), "the reply body is longer than the limit of 1000 bytes"))
        << resp.err().text();
    EXPECT_LE(streamed, 1000u);
  }
  // At the limit exactly, the whole body arrives.
  fakeWebUI ui([](const fakeRequest&) { return fakeReply{200, std::string(1000, 'y')}; });
  platform::httpClientRequest req{"GET", ui.baseURL() + "/big", {}, ""};
  req.bodyLimit = 1000;
  auto resp = platform::newHttpClient(std::chrono::seconds(30))->send(req);
  ASSERT_TRUE(resp.ok()) << resp.err().text();
  EXPECT_EQ(resp->body, std::string(1000, 'y'));
}

TEST(PeerReplyLimit, AReaderThatHasEnoughEndsTheReadWithoutError) {
  fakeReply endless{200, "[]"};
  endless.endless = true;
  fakeWebUI ui([&](const fakeRequest&) { return endless; });
  platform::httpClientRequest req{"GET", ui.baseURL() + "/list", {}, ""};
  std::string seen;
  req.onBody = [&](std::string_view piece) {
    seen.append(piece.substr(0, 4 - std::min<std::size_t>(4, seen.size())));
    return seen.size() < 4;
  };
  auto resp = platform::newHttpClient(std::chrono::seconds(30))->send(req);
  ASSERT_TRUE(resp.ok()) << resp.err().text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_FALSE(resp->bodyErr) << resp->bodyErr.text();
  EXPECT_EQ(seen, "[][]");
  EXPECT_TRUE(resp->body.empty());
}

TEST(PeerReplyLimit, LoginAnsweredWithoutEndIsAConnectionFailure) {
  fakeReply endless{200, "Ok."};
  endless.endless = true;
  fakeWebUI ui([&](const fakeRequest&) { return endless; });
  const qbTestOutcome t = qbTest(webUISettings(ui.baseURL()));
  EXPECT_EQ(t.code(), "CONNECTION_FAILED") << t.detail;
  EXPECT_TRUE(contains(t.detail, "the reply body is longer than the limit of 1048576 bytes")) << t.detail;
}

// A list of `n` torrents shaped like qBittorrent's (about 1 KB each), every third one paused.
std::string torrentList(int n) {
  std::string out = "[";
  const std::string filler(900, 'f');
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    out += R"({"name":"torrent )" + std::to_string(i) + R"(","magnet_uri":")" + filler + R"(","progress":0.5,)";
    out += R"("tags":"","state":")";
    out += i % 3 == 0 ? "pausedUP" : "stalledDL";
    out += R"(","ratio":1})";
  }
  return out + "]";
}

TEST(PeerReplyLimit, ATenMegabyteTorrentListIsCounted) {
  const int n = 11000;
  const std::string list = torrentList(n);
  ASSERT_GT(list.size(), 10u << 20);
  fakeWebUI ui(testing::webUIResponder(user, pass, R"({"dl_info_speed":0,"up_info_speed":0})", list));
  const qbSummaryOutcome s = qbSummary(webUISettings(ui.baseURL()));
  ASSERT_EQ(s.code(), "") << s.detail;
  EXPECT_EQ(s.summary.Total, n);
  EXPECT_EQ(s.summary.Paused, (n + 2) / 3);
  EXPECT_EQ(s.summary.Active, n - (n + 2) / 3);
}

TEST(PeerRedirect, NeverFollowedAndAnsweredAsItsStatus) {
  struct testCase {
    const char* name;
    int status;
    const char* redirected;  // the path answered with the redirect
    const char* code;
    const char* detail;
  };
  const testCase cases[] = {
      {"login 307", 307, "/api/v2/auth/login", "AUTH_FAILED", "qbittorrent auth failed"},
      {"login 302", 302, "/api/v2/auth/login", "AUTH_FAILED", "qbittorrent auth failed"},
      {"transfer 307", 307, "/api/v2/transfer/info", "CONNECTION_FAILED", "transfer info status 307"},
      {"torrents 302", 302, "/api/v2/torrents/info?filter=all", "CONNECTION_FAILED", "torrents info status 302"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The other host answers like a Web UI that takes the login, so following would succeed.
    fakeWebUI other(testing::webUIResponder(user, pass, "{}", "[]"));
    auto real = testing::webUIResponder(user, pass, "{}", "[]");
    fakeWebUI ui([&](const fakeRequest& r) {
      if (r.target != c.redirected) return real(r);
      fakeReply reply{c.status, "moved"};
      reply.headers = {{"Location", other.baseURL() + r.target}};
      return reply;
    });
    const qbSummaryOutcome s = qbSummary(webUISettings(ui.baseURL()));
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.detail, c.detail);
    if (std::string(c.code) == "AUTH_FAILED") EXPECT_EQ(qbTest(webUISettings(ui.baseURL())).code(), "AUTH_FAILED");
    EXPECT_TRUE(other.requests().empty()) << other.requests().front().method << " "
                                          << other.requests().front().target << " " << other.requests().front().body;
  }
}

// time limit: 60 s
TEST(PeerSummaryBudget, ASlowWebUIFailsTheSummaryWithinItsBudget) {
  // Each answer takes 4.7 seconds: every request alone is within its 5 seconds, the three together
  // are not within the summary's budget, which must end before the reply's 10-second write limit.
  auto real = testing::webUIResponder(user, pass, R"({"dl_info_speed":0,"up_info_speed":0})", "[]");
  fakeWebUI ui([&](const fakeRequest& r) {
    fakeReply reply = real(r);
    reply.delayBeforeReply = std::chrono::milliseconds(4700);
    return reply;
  });
  const qbSummaryOutcome s = qbSummary(webUISettings(ui.baseURL()));
  EXPECT_EQ(s.code(), "CONNECTION_FAILED") << "a summary that took three slow answers";
  EXPECT_TRUE(contains(s.detail, "GET \"" + ui.baseURL() + "/api/v2/transfer/info\"")) << s.detail;
  EXPECT_TRUE(contains(s.detail, "timed out")) << s.detail;
  EXPECT_LT(qbSummaryBudget.count(), httpServerSettings{}.writeTimeout.count());
}

// time limit: 60 s
TEST(PeerSummaryBudget, ARequestWhoseDeadlineHasPassedIsNotSent) {
  fakeWebUI ui(testing::webUIResponder(user, pass, "{}", "[]"));
  platform::httpClientRequest req{"GET", ui.baseURL() + "/api/v2/transfer/info", {}, ""};
  req.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  auto resp = platform::newHttpClient(std::chrono::seconds(5))->send(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(contains(resp.err().text(), "timed out before the request was sent")) << resp.err().text();
  EXPECT_TRUE(ui.requests().empty());
}

}  // namespace
}  // namespace haldo
