// The Web API client against a stand-in Web UI on loopback: what goes on the wire, and the outcome of
// every kind of answer a real qBittorrent cannot be made to give on demand.
#include <gtest/gtest.h>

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

// A client with a short time-out, for the cases that wait one out.
qbClientFactory quickClient(std::chrono::milliseconds timeout) {
  return [timeout] { return platform::newHttpClient(timeout); };
}

const char* sixTorrents =
    R"([{"state":"pausedDL"},{"state":"pausedUP"},{"state":"PausedDL"},{"state":""},)"
    R"({"state":"uploading"},{"state":"stalledDL"}])";

TEST(QBWebUI, LoginRequestIsExactlyTheForm) {
  fakeWebUI ui(testing::webUIResponder(user, pass, "{}", "[]"));
  EXPECT_TRUE(qbTest(webUISettings(ui.baseURL())).ok());

  const auto reqs = ui.requests();
  ASSERT_EQ(reqs.size(), 2u);  // the login, then the logout that ends its session
  const fakeRequest& login = reqs[0];
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.target, "/api/v2/auth/login");
  EXPECT_EQ(login.body, "password=secret+pass%26%3D1&username=agent");
  EXPECT_EQ(login.headerValues("Content-Type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
  EXPECT_EQ(login.headerValues("Content-Length"), std::vector<std::string>{std::to_string(login.body.size())});
  EXPECT_EQ(login.headerValues("Host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(ui.port())});
  EXPECT_TRUE(login.headerValues("Cookie").empty());
  EXPECT_TRUE(login.headerValues("Authorization").empty());
  EXPECT_EQ(login.headerValues("User-Agent"), std::vector<std::string>{"HALDOAgent"});

  const fakeRequest& logout = reqs[1];
  EXPECT_EQ(logout.method, "POST");
  EXPECT_EQ(logout.target, "/api/v2/auth/logout");
  EXPECT_EQ(logout.body, "");
  ASSERT_EQ(logout.headerValues("Cookie").size(), 1u) << "the logout must end the login's own session";
  EXPECT_EQ(logout.headerValues("Cookie")[0].rfind("SID=s", 0), 0u);
  EXPECT_TRUE(logout.headerValues("Authorization").empty());
}

TEST(QBWebUI, SummaryCarriesTheLoginCookieAndCounts) {
  fakeWebUI ui(testing::webUIResponder(
      user, pass, R"({"dl_info_speed":1536,"up_info_speed":0,"connection_status":"connected"})", sixTorrents));
  const qbSummaryOutcome out = qbSummary(webUISettings(ui.baseURL()));
  ASSERT_EQ(out.code(), "") << out.detail;
  EXPECT_EQ(out.detail, "");
  EXPECT_EQ(out.summary.DLKbps, 1.5);
  EXPECT_EQ(out.summary.ULKbps, 0);
  EXPECT_EQ(out.summary.Total, 6);
  EXPECT_EQ(out.summary.Paused, 2);
  EXPECT_EQ(out.summary.Active, 4);

  const auto reqs = ui.requests();
  ASSERT_EQ(reqs.size(), 4u);  // login, the two reads, logout
  EXPECT_EQ(reqs[3].target, "/api/v2/auth/logout");
  EXPECT_EQ(reqs[3].headerValues("Cookie"), reqs[1].headerValues("Cookie"));
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/api/v2/transfer/info");
  EXPECT_EQ(reqs[2].method, "GET");
  EXPECT_EQ(reqs[2].target, "/api/v2/torrents/info?filter=all");
  for (int i : {1, 2}) {
    const auto cookie = reqs[i].headerValues("Cookie");
    ASSERT_EQ(cookie.size(), 1u) << reqs[i].target;
    EXPECT_EQ(cookie[0].rfind("SID=s", 0), 0u) << cookie[0];
    EXPECT_TRUE(reqs[i].body.empty());
  }
  EXPECT_EQ(reqs[1].headerValues("Cookie"), reqs[2].headerValues("Cookie"));
  // Every request carries the agent's mark, once: the agent's own routes refuse what carries it.
  for (const auto& r : reqs) EXPECT_EQ(r.headerValues("User-Agent"), std::vector<std::string>{"HALDOAgent"}) << r.target;
}

// A summary nobody waits for any more after its login reads nothing and reports nothing: neither a
// success nor an error code for the caller to send.
TEST(QBWebUI, SummaryNobodyWaitsForStopsAfterTheLogin) {
  fakeWebUI ui(testing::webUIResponder(user, pass, "{}", sixTorrents));
  const qbSummaryOutcome out =
      qbSummary(webUISettings(ui.baseURL()), newQBClient, qbSummaryBudget, [] { return false; });
  EXPECT_EQ(out.result, qbResult::unwanted);
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(out.code(), "");
  EXPECT_EQ(out.detail, "");
  EXPECT_EQ(out.summary.Total, 0);
  const auto reqs = ui.requests();
  ASSERT_EQ(reqs.size(), 2u);  // the login and its logout, no reads
  EXPECT_EQ(reqs[1].target, "/api/v2/auth/logout");
}

TEST(QBWebUI, EveryCallStartsWithAnEmptyCookieStore) {
  fakeWebUI ui(testing::webUIResponder(user, pass, "{}", "[]"));
  for (int i = 0; i < 2; ++i) ASSERT_EQ(qbSummary(webUISettings(ui.baseURL())).code(), "");
  const auto reqs = ui.requests();
  ASSERT_EQ(reqs.size(), 8u);
  EXPECT_EQ(reqs[4].target, "/api/v2/auth/login");
  EXPECT_TRUE(reqs[4].headerValues("Cookie").empty()) << "the second login must not carry the first session";
  EXPECT_NE(reqs[5].headerValues("Cookie"), reqs[1].headerValues("Cookie"));
}

TEST(QBWebUI, LoginAnswers) {
  struct testCase {
    const char* name;
    int status;
    const char* body;
    const char* code;
  };
  const std::string banned = "Your IP address has been banned after too many failed authentication attempts.";
  const testCase cases[] = {
      {"Ok. (up to 5.1)", 200, "Ok.", ""},
      {"Ok. within white space", 200, " Ok.\r\n", ""},
      {"Ok. within Unicode space", 200, "\xC2\xA0Ok.\t", ""},
      {"204 and no body (5.2 on)", 204, "", ""},
      {"lower case", 200, "ok.", "AUTH_FAILED"},
      {"refusal text (up to 5.1)", 200, "Fails.", "AUTH_FAILED"},
      {"empty", 200, "", "AUTH_FAILED"},
      {"wrong password (5.2 on)", 401, "Unauthorized", "AUTH_FAILED"},
      {"201 is no success", 201, "Ok.", "AUTH_FAILED"},
      {"forbidden, not banned", 403, "Forbidden", "AUTH_FAILED"},
      {"banned", 403, banned.c_str(), "AUTH_FAILED"},
      {"some other web server", 404, "Not Found", "AUTH_FAILED"},
      {"server error with Ok.", 500, "Ok.", "AUTH_FAILED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeWebUI ui([&](const fakeRequest&) { return fakeReply{c.status, c.body}; });
    const qbTestOutcome t = qbTest(webUISettings(ui.baseURL()));
    EXPECT_EQ(t.ok(), std::string(c.code).empty());
    EXPECT_EQ(t.code(), c.code);
    const bool isBan = c.body == banned;
    EXPECT_EQ(t.detail, t.ok() ? "" : isBan ? qbBannedDetail : "qbittorrent auth failed");

    auto client = newQBClient();
    error err = qbLogin(*client, webUISettings(ui.baseURL()));
    if (t.ok()) EXPECT_FALSE(err);
    else EXPECT_TRUE(err.is(errQBAuthFailed)) << err.text();

    const qbSummaryOutcome s = qbSummary(webUISettings(ui.baseURL()));
    if (!t.ok()) {
      EXPECT_EQ(s.code(), "AUTH_FAILED");
      EXPECT_EQ(s.detail, t.detail);
      EXPECT_EQ(ui.requests().size(), 3u) << "nothing after a failed login, not even a logout";
    }
  }
}

// What qBittorrent 5.2 and later answer: 204 and the cookie QBT_SID_<port>, 401 for a wrong account.
TEST(QBWebUI, LoginsOfFivePointTwoAndLater) {
  fakeWebUI ui(testing::webUIResponder({true, ""}, user, pass, R"({"dl_info_speed":2048,"up_info_speed":1024})",
                                       R"([{"state":"stoppedDL"},{"state":"stoppedUP"},{"state":"uploading"}])"));
  EXPECT_TRUE(qbTest(webUISettings(ui.baseURL())).ok());
  const qbSummaryOutcome s = qbSummary(webUISettings(ui.baseURL()));
  ASSERT_EQ(s.code(), "") << s.detail;
  EXPECT_EQ((std::vector<std::int64_t>{s.summary.Total, s.summary.Paused, s.summary.Active}),
            (std::vector<std::int64_t>{3, 2, 1}));
  const auto reqs = ui.requests();
  ASSERT_EQ(reqs.size(), 6u);
  const std::string cookie = "QBT_SID_" + std::to_string(ui.port()) + "=s";
  for (std::size_t i : {1u, 3u, 4u, 5u}) {
    SCOPED_TRACE(reqs[i].target);
    ASSERT_EQ(reqs[i].headerValues("Cookie").size(), 1u);
    EXPECT_EQ(reqs[i].headerValues("Cookie")[0].rfind(cookie, 0), 0u) << reqs[i].headerValues("Cookie")[0];
  }
  EXPECT_EQ(reqs[5].target, "/api/v2/auth/logout");

  qbConfig wrong = webUISettings(ui.baseURL());
  wrong.Password = "not it";
  const qbTestOutcome t = qbTest(wrong);
  EXPECT_EQ((std::vector<std::string>{t.code(), t.detail}), (std::vector<std::string>{"AUTH_FAILED", "qbittorrent auth failed"}));
}

// A logout the Web UI never answers holds neither the test nor the summary: it has a short limit of
// its own, and its outcome changes nothing.
// time limit: 60 s
TEST(QBWebUI, ALogoutThatHangsIsNotWaitedFor) {
  const auto hangingLogout = [] {
    return [inner = testing::webUIResponder(user, pass, "{}", "[]")](const fakeRequest& r) {
      fakeReply reply = inner(r);
      if (r.target == "/api/v2/auth/logout") reply.delayBeforeReply = std::chrono::seconds(30);
      return reply;
    };
  };
  {
    fakeWebUI ui(hangingLogout());  // one request at a time: a stand-in of its own per call
    EXPECT_TRUE(qbTest(webUISettings(ui.baseURL())).ok());
    EXPECT_EQ(ui.requests().size(), 2u);
    EXPECT_EQ(ui.repliesSent(), 1) << "the test waited for the logout's late reply";
  }
  {
    fakeWebUI ui(hangingLogout());
    EXPECT_EQ(qbSummary(webUISettings(ui.baseURL())).code(), "");
    EXPECT_EQ(ui.requests().size(), 4u);
    EXPECT_EQ(ui.repliesSent(), 3) << "the summary waited for the logout's late reply";
  }
}

// With an API key: no login and no logout, the key on every read, nothing of the account sent.
TEST(QBWebUI, AnAPIKeyTakesThePlaceOfTheLogin) {
  const std::string key = "qbt_" + std::string("Zz9Yy8Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0");
  fakeWebUI ui(testing::webUIResponder({true, key}, user, pass, R"({"dl_info_speed":1024,"up_info_speed":0})",
                                       R"([{"state":"stoppedUP"},{"state":"downloading"}])"));
  qbConfig cfg{true, ui.baseURL(), "", "", key};
  const qbTestOutcome t = qbTest(cfg);
  EXPECT_TRUE(t.ok()) << t.detail;
  const qbSummaryOutcome s = qbSummary(cfg);
  ASSERT_EQ(s.code(), "") << s.detail;
  EXPECT_EQ(s.summary.DLKbps, 1);
  EXPECT_EQ((std::vector<std::int64_t>{s.summary.Total, s.summary.Paused}), (std::vector<std::int64_t>{2, 1}));
  const auto reqs = ui.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/api/v2/app/version");
  EXPECT_EQ(reqs[1].target, "/api/v2/transfer/info");
  EXPECT_EQ(reqs[2].target, "/api/v2/torrents/info?filter=all");
  for (const auto& r : reqs) {
    SCOPED_TRACE(r.target);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.headerValues("Authorization"), std::vector<std::string>{"Bearer " + key});
    EXPECT_TRUE(r.headerValues("Cookie").empty());
    EXPECT_TRUE(r.body.empty());
  }

  // A key with an account beside it: still no login.
  qbConfig both{true, ui.baseURL(), user, pass, key};
  EXPECT_TRUE(qbTest(both).ok());
  EXPECT_EQ(qbSummary(both).code(), "");
  for (const auto& r : ui.requests()) EXPECT_NE(r.target, "/api/v2/auth/login");

  // A key the Web UI does not take (a wrong one, or a version before keys, which answers 403 to
  // every request without a session) is an authentication failure that says so, never the key.
  const std::string other = "qbt_" + std::string("Aa0Bb1Cc2Dd3Ee4Ff5Gg6Hh7Ii8Jj9");
  for (const qbConfig& refused : {qbConfig{true, ui.baseURL(), "", "", other}}) {
    const qbTestOutcome rt = qbTest(refused);
    EXPECT_EQ(rt.code(), "AUTH_FAILED");
    EXPECT_EQ(rt.detail.rfind("qbittorrent auth failed: the Web UI refused the API key (status 403", 0), 0u) << rt.detail;
    const qbSummaryOutcome rs = qbSummary(refused);
    EXPECT_EQ(rs.code(), "AUTH_FAILED");
    EXPECT_EQ(rs.detail, rt.detail);
    for (const std::string& d : {rt.detail, rs.detail}) EXPECT_EQ(d.find(other.substr(4)), std::string::npos);
  }
}

TEST(QBWebUI, SummaryFailuresAfterLogin) {
  struct testCase {
    const char* name;
    fakeReply transfer;
    fakeReply torrents;
    const char* detail;  // exact, or "" when only the code is checked
  };
  const testCase cases[] = {
      {"transfer 500", {500, "{}"}, {200, "[]"}, "transfer info status 500"},
      {"transfer 401", {401, "Unauthorized"}, {200, "[]"}, "transfer info status 401"},
      {"transfer 403", {403, "Forbidden"}, {200, "[]"}, "transfer info status 403"},
      {"torrents 404", {200, "{}"}, {404, "Not Found"}, "torrents info status 404"},
      {"transfer malformed", {200, "{\"dl_info_speed\": 12"}, {200, "[]"}, ""},
      {"transfer html", {200, "<html></html>"}, {200, "[]"}, ""},
      {"transfer fraction", {200, R"({"dl_info_speed":1.5})"}, {200, "[]"}, ""},
      {"transfer empty body", {200, ""}, {200, "[]"}, ""},
      {"torrents object", {200, "{}"}, {200, "{}"}, ""},
      {"torrents state number", {200, "{}"}, {200, R"([{"state":5}])"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeWebUI ui([&](const fakeRequest& r) {
      if (r.target == "/api/v2/auth/login") return fakeReply{200, "Ok."};
      return r.target == "/api/v2/transfer/info" ? c.transfer : c.torrents;
    });
    const qbSummaryOutcome s = qbSummary(webUISettings(ui.baseURL()));
    EXPECT_EQ(s.code(), "CONNECTION_FAILED");
    if (*c.detail) EXPECT_EQ(s.detail, c.detail);
    else EXPECT_FALSE(s.detail.empty());
    EXPECT_EQ(s.summary.Total, 0);
    EXPECT_EQ(s.summary.DLKbps, 0);
  }
}

TEST(QBWebUI, NullAndEmptyRepliesGiveZeros) {
  for (const char* torrents : {"[]", "null"}) {
    fakeWebUI ui(testing::webUIResponder(user, pass, "null", torrents));
    const qbSummaryOutcome s = qbSummary(webUISettings(ui.baseURL()));
    ASSERT_EQ(s.code(), "") << s.detail;
    EXPECT_EQ(s.summary.Total, 0);
    EXPECT_EQ(s.summary.Paused, 0);
    EXPECT_EQ(s.summary.Active, 0);
    EXPECT_EQ(s.summary.DLKbps, 0);
  }
}

TEST(QBWebUI, BaseURLPathAndTrailingSlashes) {
  fakeWebUI ui(testing::webUIResponder(user, pass, "{}", "[]"));
  ASSERT_TRUE(qbTest(webUISettings(ui.baseURL() + "///")).ok());
  fakeWebUI prefixed([](const fakeRequest&) { return fakeReply{200, "Ok."}; });
  ASSERT_TRUE(qbTest(webUISettings(prefixed.baseURL() + "/qb/")).ok());
  EXPECT_EQ(ui.requests().at(0).target, "/api/v2/auth/login");
  EXPECT_EQ(prefixed.requests().at(0).target, "/qb/api/v2/auth/login");
}

TEST(QBWebUI, SettingsRefusedBeforeAnythingIsSent) {
  fakeWebUI ui([](const fakeRequest&) { return fakeReply{200, "Ok."}; });
  struct testCase {
    qbConfig cfg;
    const char* code;
    const char* detailPrefix;
  };
  const testCase cases[] = {
      {{false, ui.baseURL(), user, pass, ""}, "BAD_CONFIG", "qbittorrent disabled"},
      {{false, "", "", "", ""}, "BAD_CONFIG", "qbittorrent disabled"},
      {{true, ui.baseURL(), user, "", ""}, "BAD_CONFIG", "missing qbittorrent configuration"},
      {{true, "127.0.0.1:" + std::to_string(ui.port()), user, pass, ""}, "BAD_CONFIG", "invalid base_url: "},
      {{true, "http:/127.0.0.1:" + std::to_string(ui.port()), user, pass, ""}, "BAD_CONFIG", "invalid base_url: no host"},
      {{true, ui.baseURL(), "", "", "qbt_x"}, "BAD_CONFIG", "invalid api_key: "},
  };
  for (const auto& c : cases) {
    const qbTestOutcome t = qbTest(c.cfg);
    EXPECT_FALSE(t.ok());
    EXPECT_EQ(t.code(), c.code);
    EXPECT_EQ(t.detail.rfind(c.detailPrefix, 0), 0u) << t.detail;
    const qbSummaryOutcome s = qbSummary(c.cfg);
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.detail, t.detail);
  }
  EXPECT_TRUE(ui.requests().empty());
}

TEST(QBWebUI, UnreachableWebUIIsAConnectionFailure) {
  const std::string port = std::to_string(testing::closedPort());
  struct testCase {
    std::string url;
    const char* mustContain;
  };
  const testCase cases[] = {
      {"http://127.0.0.1:" + port, "http://127.0.0.1:"},
      {"webui:" + port, "unsupported protocol scheme \"webui\""},
      {"ftp://127.0.0.1:" + port, "unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const qbTestOutcome t = qbTest(webUISettings(c.url));
    EXPECT_FALSE(t.ok());
    EXPECT_EQ(t.code(), "CONNECTION_FAILED");
    EXPECT_NE(t.detail.find(c.mustContain), std::string::npos) << t.detail;
    EXPECT_NE(t.detail.find("POST"), std::string::npos) << t.detail;
    EXPECT_EQ(qbSummary(webUISettings(c.url)).code(), "CONNECTION_FAILED");
  }
}

TEST(QBWebUI, PasswordInBaseURLNeverShowsInDetail) {
  const std::string base = "http://agent:hunter2@127.0.0.1:" + std::to_string(testing::closedPort());
  for (const std::string& detail : {qbTest(webUISettings(base)).detail, qbSummary(webUISettings(base)).detail}) {
    EXPECT_EQ(detail.find("hunter2"), std::string::npos) << detail;
    EXPECT_NE(detail.find("agent:***@127.0.0.1"), std::string::npos) << detail;
  }
}

// time limit: 60 s
TEST(QBWebUI, ReplySlowerThanTheTimeOut) {
  // Headers that come too late: the login gives up after its 5 seconds instead of waiting for the
  // "Ok." that would have followed.
  fakeWebUI slow([](const fakeRequest&) {
    fakeReply r{200, "Ok."};
    r.delayBeforeReply = std::chrono::seconds(30);
    return r;
  });
  const qbTestOutcome t = qbTest(webUISettings(slow.baseURL()));
  EXPECT_EQ(slow.repliesSent(), 0) << "the login waited for the late reply";
  EXPECT_FALSE(t.ok());
  EXPECT_EQ(t.code(), "CONNECTION_FAILED") << t.detail;
}

// time limit: 60 s
TEST(QBWebUI, TimeOutCoversTheBody) {
  // The status and part of the body arrive at once, the rest too late.
  auto stalling = [](std::size_t part) {
    return [part](const fakeRequest& r) {
      if (r.target == "/api/v2/auth/login") return fakeReply{200, "Ok."};
      fakeReply reply{200, R"({"dl_info_speed":1536,"up_info_speed":0})"};
      reply.bodyBytesBeforeStall = part;
      reply.stallAfterPart = std::chrono::seconds(30);
      return reply;
    };
  };
  {
    fakeWebUI ui(stalling(10));
    auto client = platform::newHttpClient(std::chrono::milliseconds(700));
    auto resp = client->send({"GET", ui.baseURL() + "/api/v2/transfer/info", {}, ""});
    ASSERT_TRUE(resp.ok()) << resp.err().text();
    EXPECT_EQ(ui.repliesSent(), 0) << "the read waited for the rest of the body";
    EXPECT_EQ(resp->status, 200);
    EXPECT_TRUE(resp->bodyErr);
    EXPECT_EQ(resp->body, std::string(R"({"dl_info_speed":1536,"up_info_speed":0})").substr(0, 10));
  }
  {
    fakeWebUI ui(stalling(10));
    const qbSummaryOutcome s = qbSummary(webUISettings(ui.baseURL()), quickClient(std::chrono::milliseconds(700)));
    EXPECT_EQ(s.code(), "CONNECTION_FAILED");
    EXPECT_FALSE(s.detail.empty());
  }
  {
    // A login whose "Ok." is cut short is a refused login, not a success.
    fakeWebUI ui([](const fakeRequest&) {
      fakeReply reply{200, "Ok."};
      reply.bodyBytesBeforeStall = 2;
      reply.stallAfterPart = std::chrono::seconds(30);
      return reply;
    });
    const qbTestOutcome t = qbTest(webUISettings(ui.baseURL()), quickClient(std::chrono::milliseconds(700)));
    EXPECT_EQ(t.code(), "AUTH_FAILED") << t.detail;
  }
}

}  // namespace
}  // namespace haldo

namespace haldo {
namespace {

TEST(QBDetail, CutAtTheBoundOnAWholeCharacter) {
  struct testCase {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::string a4095(4095, 'a');
  const testCase cases[] = {
      {"short", "qbittorrent auth failed", "qbittorrent auth failed"},
      {"exactly the bound", std::string(4096, 'a'), std::string(4096, 'a')},
      {"longer", std::string(5000, 'a'), std::string(4096, 'a') + "...[904 bytes cut]"},
      {"a character across the bound stays whole", a4095 + "\xc3\xa9" + "bbbbbbbbbb", a4095 + "...[12 bytes cut]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cutDetail(c.text), c.want);
  }
}

}  // namespace
}  // namespace haldo
