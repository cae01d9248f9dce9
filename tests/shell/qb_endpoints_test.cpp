// The three qBittorrent endpoints through their group, over its own stores in a folder of its own, with a stand-in Web UI where a
// peer is needed.
#include <gtest/gtest.h>

#include "shell/through_table.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "api/router.h"
#include "qb/fake_webui.h"
#include "platform/threads_latch.h"
#include "shell/log_sink.h"
#include "shell/qb_endpoints.h"
#include "store/config_file.h"
#include "json/json_read.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

using testing::fakeReply;
using testing::fakeRequest;
using testing::fakeWebUI;
using testing::testFolder;


struct qbFixture {
  testFolder dir;
  std::shared_ptr<memoryLogSink> log = std::make_shared<memoryLogSink>();
  stateStore states{dir.path(), systemNow};
  configStore configs{dir.path()};
  qbEndpoints group{states, configs, [l = log](std::string_view line) { l->print(line); }};

  explicit qbFixture(bool paired = true) {
    EXPECT_TRUE(states.update([paired](agentState& s) { s.Paired = paired; }).ok());
  }

  httpResponse call(const std::string& path, const std::string& method, const std::string& body = "", headerList headers = {},
                    std::function<bool()> clientGone = nullptr) {
    httpRequest r;
    r.method = method;
    r.body = body;
    r.headers = std::move(headers);
    r.clientGone = std::move(clientGone);
    r.path = path;
    return testing::throughTable({.qb = &group}, states, r);
  }
  httpResponse config(const std::string& body) { return call("/integrations/qb/config", "POST", body); }
  httpResponse test() { return call("/integrations/qb/test", "POST"); }
  httpResponse summary() { return call("/integrations/qb/summary", "GET"); }

  qbConfig inMemory() { return configs.get()->QBittorrent; }
  qbConfig inFile() {
    agentConfig c;
    error err = json::decodeDocument(dir.read("config.json"), c, describeConfig);
    EXPECT_FALSE(err) << err.text();
    return c.QBittorrent;
  }
  // In memory and in the file, as a change through the endpoint leaves them (without its checks).
  void useSettings(qbConfig q) {
    ASSERT_TRUE(configs.update([&q](agentConfig& c) { c.QBittorrent = std::move(q); }).ok());
  }
  // Log lines without their date and time.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : log->lines()) out.push_back(line.size() > 20 ? line.substr(20) : line);
    return out;
  }
};

bool sameSettings(const qbConfig& a, const qbConfig& b) {
  return a.Enabled == b.Enabled && a.BaseURL == b.BaseURL && a.Username == b.Username && a.Password == b.Password;
}

std::string configReply(bool enabled, const std::string& url, const std::string& user) {
  return std::string("{\n  \"enabled\": ") + (enabled ? "true" : "false") + ",\n  \"base_url\": \"" + url +
         "\",\n  \"username\": \"" + user + "\",\n  \"password\": \"***\"\n}\n";
}

const char* rejected = "{\n  \"error\": \"BAD_CONFIG\"\n}\n";

void expectPlainError(const httpResponse& w, int status, const std::string& message) {
  EXPECT_EQ(w.status, status);
  EXPECT_EQ(w.body, message + "\n");
  EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST(QBEndpoints, MethodGateThenPairingGate) {
  qbFixture paired;
  qbFixture unpaired(false);
  expectPlainError(paired.call("/integrations/qb/config", "GET"), 405, "method not allowed");
  expectPlainError(paired.call("/integrations/qb/test", "GET"), 405, "method not allowed");
  expectPlainError(paired.call("/integrations/qb/summary", "POST"), 405, "method not allowed");
  expectPlainError(paired.call("/integrations/qb/config", "post"), 405, "method not allowed");
  expectPlainError(unpaired.call("/integrations/qb/summary", "HEAD"), 405, "method not allowed");

  expectPlainError(unpaired.config("{not json"), 403, "pairing required");
  expectPlainError(unpaired.test(), 403, "pairing required");
  expectPlainError(unpaired.summary(), 403, "pairing required");
  EXPECT_FALSE(unpaired.dir.exists("config.json"));
  EXPECT_TRUE(unpaired.log->lines().empty());
}

TEST(QBEndpoints, ConfigurationThatCannotBeLoaded) {
  qbFixture f;
  f.dir.write("config.json", "{ not json");
  expectPlainError(f.config("{}"), 500, "config unavailable");
  expectPlainError(f.test(), 500, "config unavailable");
  expectPlainError(f.summary(), 500, "config unavailable");
  EXPECT_EQ(f.dir.read("config.json"), "{ not json");
}

TEST(QBConfigEndpoint, UndecodableBodyIsABadRequestAndChangesNothing) {
  qbFixture f;
  ASSERT_FALSE(f.configs.ensure());
  const qbConfig before = f.inMemory();
  const std::string fileBefore = f.dir.read("config.json");
  for (const char* body : {"", "   ", "{", "{\"enabled\":\"true\"}", "{\"base_url\":5}", "[]", "\"x\"", "7",
                           "{\"username\":[\"a\"]}"}) {
    SCOPED_TRACE(body);
    expectPlainError(f.config(body), 400, "bad request");
  }
  EXPECT_TRUE(sameSettings(f.inMemory(), before));
  EXPECT_EQ(f.dir.read("config.json"), fileBefore);
}

TEST(QBConfigEndpoint, StoredAndAnsweredAfterTrimmingAndDefaults) {
  struct testCase {
    const char* name;
    std::string body;
    qbConfig want;
  };
  const testCase cases[] = {
      {"empty object", "{}", {true, "http://127.0.0.1:8080", "SET_VALUE", "SET_VALUE"}},
      {"null", "null", {true, "http://127.0.0.1:8080", "SET_VALUE", "SET_VALUE"}},
      {"disabled with only a base url", R"({"enabled":false,"base_url":"http://nas:9090"})",
       {false, "http://nas:9090", "SET_VALUE", "SET_VALUE"}},
      {"disabled taken unchecked", R"({"base_url":"127.0.0.1:8080","username":"  "})",
       {false, "127.0.0.1:8080", "SET_VALUE", "SET_VALUE"}},
      {"trimmed, trailing slash kept", R"({"enabled":true,"base_url":"  http://127.0.0.1:8080/ ","username":" agent","password":"pw\t"})",
       {true, "http://127.0.0.1:8080/", "agent", "pw"}},
      {"Unicode and line-break spaces", "{\"enabled\":true,\"base_url\":\"\\u00a0http://h:1\\r\\n\",\"username\":\"\\u2003u\",\"password\":\"secret pass&=1\"}",
       {true, "http://h:1", "u", "secret pass&=1"}},
      {"keys in any letter case, unknown keys and trailing text ignored",
       R"({"Enabled":true,"BASE_URL":"https://h/qb/","UserName":"x","password":"y","extra":1} trailing)",
       {true, "https://h/qb/", "x", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qbFixture f;
    const httpResponse w = f.config(c.body);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.header("Content-Type"), "application/json");
    EXPECT_EQ(w.body, configReply(c.want.Enabled, c.want.BaseURL, c.want.Username));
    EXPECT_TRUE(sameSettings(f.inMemory(), c.want));
    EXPECT_TRUE(sameSettings(f.inFile(), c.want));
  }
}

TEST(QBConfigEndpoint, EnabledSettingsMustBeCompleteAndParse) {
  const char* bodies[] = {
      R"({"enabled":true,"base_url":"http://h:1","username":"   ","password":"p"})",
      R"({"enabled":true,"base_url":"http://h:1","username":"u"})",
      R"({"enabled":true,"base_url":" ","username":"u","password":"p"})",
      R"({"enabled":true,"base_url":"127.0.0.1:8080","username":"u","password":"p"})",
      R"({"enabled":true,"base_url":"http://h:80a/","username":"u","password":"p"})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    qbFixture f;
    ASSERT_FALSE(f.configs.ensure());
    const std::string fileBefore = f.dir.read("config.json");
    const httpResponse w = f.config(body);
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(w.header("Content-Type"), "application/json");
    EXPECT_EQ(w.body, rejected);
    EXPECT_TRUE(sameSettings(f.inMemory(), {true, "http://127.0.0.1:8080", "SET_VALUE", "SET_VALUE"}));
    EXPECT_EQ(f.dir.read("config.json"), fileBefore);
  }
}

TEST(QBConfigEndpoint, PasswordNeverInAReply) {
  qbFixture f;
  const httpResponse w =
      f.config(R"({"enabled":true,"base_url":"http://agent:url-secret@127.0.0.1:8080/","username":"agent","password":"body-secret"})");
  ASSERT_EQ(w.status, 200);
  EXPECT_EQ(w.body, configReply(true, "http://agent:***@127.0.0.1:8080/", "agent"));
  // Saved as sent: the file is the one place that keeps the password.
  EXPECT_EQ(f.inFile().Password, "body-secret");
  EXPECT_EQ(f.inMemory().BaseURL, "http://agent:url-secret@127.0.0.1:8080/");
  EXPECT_TRUE(f.log->lines().empty());
}

TEST(QBConfigEndpoint, FailedSaveAnswers500AndKeepsTheChangeInMemory) {
  qbFixture f;
  ASSERT_FALSE(f.configs.ensure());
  // A non-empty folder where config.json was: neither the rename nor the removal can get past it.
  std::filesystem::remove(f.dir.fsPath("config.json"));
  std::filesystem::create_directories(f.dir.fsPath("config.json/blocked"));
  expectPlainError(f.config(R"({"enabled":true,"base_url":"http://nas:1","username":"u","password":"p"})"), 500,
                   "config unavailable");
  EXPECT_TRUE(sameSettings(f.inMemory(), {true, "http://nas:1", "u", "p"}));
  EXPECT_TRUE(std::filesystem::is_directory(f.dir.fsPath("config.json/blocked")));
}

// time limit: 60 s
TEST(QBConfigEndpoint, ConcurrentChangesLeaveFileAndMemoryAlike) {
  // Rounds of two changes started together: after each round the file must hold what memory holds,
  // whichever of the two came last.
  qbFixture f;
  ASSERT_FALSE(f.configs.ensure());
  int mismatches = 0;
  for (int round = 0; round < 40; ++round) {
    platform::latch go(2);
    auto change = [&](int who) {
      const std::string body = R"({"enabled":true,"base_url":"http://h:)" + std::to_string(round * 10 + who) +
                               R"(","username":"u","password":"p"})";
      go.arriveAndWait();
      EXPECT_EQ(f.config(body).status, 200);
    };
    std::thread a(change, 1), b(change, 2);
    a.join();
    b.join();
    if (!sameSettings(f.inFile(), f.inMemory())) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(QBTestEndpoint, OutcomesAndLogLines) {
  fakeWebUI ui(testing::webUIResponder("agent", "secret pass&=1", "{}", "[]"));
  struct testCase {
    const char* name;
    qbConfig settings;
    std::string body;
    std::string logged;  // "" for no line
  };
  const testCase cases[] = {
      {"good login", {true, ui.baseURL(), "agent", "secret pass&=1"}, "{\n  \"ok\": true\n}\n", ""},
      {"disabled", {false, ui.baseURL(), "agent", "secret pass&=1"},
       "{\n  \"detail\": \"qbittorrent disabled\",\n  \"error\": \"BAD_CONFIG\",\n  \"ok\": false\n}\n",
       "qbittorrent test failed: BAD_CONFIG (qbittorrent disabled)\n"},
      {"wrong password", {true, ui.baseURL(), "agent", "wrong-secret"},
       "{\n  \"detail\": \"qbittorrent auth failed\",\n  \"error\": \"AUTH_FAILED\",\n  \"ok\": false\n}\n",
       "qbittorrent test failed: AUTH_FAILED (qbittorrent auth failed)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qbFixture f;
    f.useSettings(c.settings);
    const httpResponse w = f.test();
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.header("Content-Type"), "application/json");
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(f.messages(), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
    for (const auto& line : f.log->lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST(QBTestEndpoint, ConnectionFailureNamesNoPassword) {
  qbFixture f;
  f.useSettings({true, "http://agent:url-secret@127.0.0.1:" + std::to_string(testing::closedPort()), "agent",
                 "body-secret"});
  const httpResponse w = f.test();
  EXPECT_EQ(w.status, 200);
  EXPECT_NE(w.body.find("\"error\": \"CONNECTION_FAILED\""), std::string::npos) << w.body;
  ASSERT_EQ(f.messages().size(), 1u);
  EXPECT_EQ(f.messages()[0].rfind("qbittorrent test failed: CONNECTION_FAILED (POST \"http://agent:***@", 0), 0u)
      << f.messages()[0];
  for (const std::string& text : {w.body, f.messages()[0]}) {
    EXPECT_EQ(text.find("url-secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("body-secret"), std::string::npos) << text;
  }
}

TEST(QBSummaryEndpoint, SummaryAndFailures) {
  fakeWebUI ui(testing::webUIResponder("agent", "pw", R"({"dl_info_speed":1536,"up_info_speed":0})",
                                       R"([{"state":"pausedDL"},{"state":"pausedUP"},{"state":"PausedDL"},)"
                                       R"({"state":""},{"state":"uploading"},{"state":"stalledDL"}])"));
  fakeWebUI broken([](const fakeRequest& r) {
    return r.target == "/api/v2/auth/login" ? fakeReply{200, "Ok."} : fakeReply{500, "oops"};
  });
  struct testCase {
    const char* name;
    qbConfig settings;
    int status;
    std::string body;
    std::string logged;
  };
  const testCase cases[] = {
      {"summary", {true, ui.baseURL(), "agent", "pw"}, 200,
       "{\n  \"dl_kbps\": 1.5,\n  \"ul_kbps\": 0,\n  \"active\": 4,\n  \"paused\": 2,\n  \"total\": 6\n}\n", ""},
      {"disabled", {false, ui.baseURL(), "agent", "pw"}, 400,
       "{\n  \"detail\": \"qbittorrent disabled\",\n  \"error\": \"BAD_CONFIG\"\n}\n",
       "qbittorrent summary failed: BAD_CONFIG (qbittorrent disabled)\n"},
      {"transfer info 500", {true, broken.baseURL(), "agent", "pw"}, 400,
       "{\n  \"detail\": \"transfer info status 500\",\n  \"error\": \"CONNECTION_FAILED\"\n}\n",
       "qbittorrent summary failed: CONNECTION_FAILED (transfer info status 500)\n"},
      {"wrong password", {true, ui.baseURL(), "agent", "nope"}, 400,
       "{\n  \"detail\": \"qbittorrent auth failed\",\n  \"error\": \"AUTH_FAILED\"\n}\n",
       "qbittorrent summary failed: AUTH_FAILED (qbittorrent auth failed)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qbFixture f;
    f.useSettings(c.settings);
    const httpResponse w = f.summary();
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.header("Content-Type"), "application/json");
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(f.messages(), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
  }
}

TEST(QBConfigEndpoint, OversizedSettingsAndTheAgentsOwnAddressAreRefused) {
  const std::string megabyte = "http://127.0.0.1:9/" + std::string(1000000, 'a');
  const std::string bodies[] = {
      R"({"enabled":true,"base_url":")" + megabyte + R"(","username":"u","password":"p"})",
      // switched off, it would still be stored and echoed whole
      R"({"enabled":false,"base_url":")" + megabyte + R"("})",
      R"({"enabled":true,"base_url":"http://h:1","username":"u","password":")" + std::string(5000, 'p') + R"("})",
      R"({"enabled":true,"base_url":"http://h:1","username":")" + std::string(5000, 'u') + R"(","password":"p"})",
      R"({"enabled":true,"base_url":"http://127.0.0.1:19422/integrations/qb/test?x=","username":"u","password":"p"})",
      R"({"enabled":true,"base_url":"http://[::ffff:127.0.0.1]:19422","username":"u","password":"p"})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 90));
    qbFixture f;
    ASSERT_FALSE(f.configs.ensure());
    const std::string fileBefore = f.dir.read("config.json");
    const httpResponse w = f.config(body);
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(w.body, rejected);
    EXPECT_TRUE(sameSettings(f.inMemory(), {true, "http://127.0.0.1:8080", "SET_VALUE", "SET_VALUE"}));
    EXPECT_EQ(f.dir.read("config.json"), fileBefore);
  }
}

TEST(QBEndpoints, SettingsStoredTooLongFailWithAShortDetail) {
  // A config.json edited by hand: the calls refuse what a change would have refused, and neither the
  // reply nor the log line carries the address.
  qbFixture f;
  f.useSettings({true, "http://127.0.0.1:9/" + std::string(1000000, 'a'), "u", "p"});
  const httpResponse w = f.summary();
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, "{\n  \"detail\": \"invalid base_url: longer than 2048 bytes\",\n  \"error\": \"BAD_CONFIG\"\n}\n");
  EXPECT_EQ(f.messages(), std::vector<std::string>{"qbittorrent summary failed: BAD_CONFIG (invalid base_url: longer than 2048 bytes)\n"});
}

// A login the agent makes that lands on its own routes (an address that names this computer in a way
// no check of the settings can see, a forwarder) is answered at once and makes no call of its own.
TEST(QBEndpoints, TheAgentsOwnRequestIsRefusedAtOnce) {
  fakeWebUI ui(testing::webUIResponder("agent", "pw", "{}", "[]"));
  qbFixture f;
  f.useSettings({true, ui.baseURL(), "agent", "pw", ""});
  const headerList mark = {{"user-agent", "HALDOAgent"}};
  expectPlainError(f.call("/integrations/qb/test", "POST", "", mark), 508, "loop detected");
  expectPlainError(f.call("/integrations/qb/summary", "GET", "", mark), 508, "loop detected");
  expectPlainError(f.call("/integrations/qb/config", "POST", "{}", mark), 508, "loop detected");
  EXPECT_TRUE(ui.requests().empty());
  EXPECT_TRUE(f.log->lines().empty());
  EXPECT_EQ(f.inMemory().BaseURL, ui.baseURL());

  // Before the request waits for a worker: the route's gate refuses it.
  router rt;
  addRoutes(rt, {.qb = &f.group}, f.states);
  for (const char* path : {"/integrations/qb/test", "/integrations/qb/summary", "/integrations/qb/config"}) {
    SCOPED_TRACE(path);
    httpRequest r;
    r.method = std::string(path) == "/integrations/qb/summary" ? "GET" : "POST";
    r.path = path;
    r.headers = mark;
    httpResponse w;
    EXPECT_EQ(rt.find(w, r).handler, nullptr);
    EXPECT_EQ(w.status, 508);
    // Another program's User-Agent is no mark.
    r.headers = {{"User-Agent", "HALDOAgent-companion/1.0"}};
    httpResponse other;
    EXPECT_NE(rt.find(other, r).handler, nullptr);
  }
}

// A stand-in Web UI whose login takes `delay`.
fakeWebUI::responder slowLogin(fakeWebUI::responder inner, std::chrono::milliseconds delay) {
  return [inner = std::move(inner), delay](const fakeRequest& r) {
    fakeReply reply = inner(r);
    if (r.target == "/api/v2/auth/login") reply.delayBeforeReply = delay;
    return reply;
  };
}

// Runs `n` calls at once and returns their replies.
std::vector<httpResponse> together(int n, const std::function<httpResponse()>& call) {
  std::vector<httpResponse> out(n);
  platform::latch go(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back([&, i] {
    go.arriveAndWait();
    out[i] = call();
  });
  for (auto& t : threads) t.join();
  return out;
}

// time limit: 60 s
TEST(QBSummaryEndpoint, ConcurrentCallsWithTheSameSettingsShareOneCall) {
  fakeWebUI ui(slowLogin(testing::webUIResponder("agent", "pw", R"({"dl_info_speed":2048,"up_info_speed":1024})",
                                                 R"([{"state":"pausedUP"},{"state":"uploading"}])"),
                         std::chrono::milliseconds(400)));
  qbFixture f;
  f.useSettings({true, ui.baseURL(), "agent", "pw", ""});
  const std::string want = "{\n  \"dl_kbps\": 2,\n  \"ul_kbps\": 1,\n  \"active\": 1,\n  \"paused\": 1,\n  \"total\": 2\n}\n";
  for (const httpResponse& w : together(8, [&] { return f.summary(); })) {
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, want);
  }
  ASSERT_EQ(ui.requests().size(), 4u);  // one login, one pair of reads, one logout
  for (const httpResponse& w : together(8, [&] { return f.test(); })) EXPECT_EQ(w.body, "{\n  \"ok\": true\n}\n");
  EXPECT_EQ(ui.requests().size(), 6u);  // one login and its logout

  // Other settings are another call; every failed request still logs its own line.
  f.useSettings({true, ui.baseURL(), "agent", "wrong", ""});
  for (const httpResponse& w : together(4, [&] { return f.summary(); })) {
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(w.body, "{\n  \"detail\": \"qbittorrent auth failed\",\n  \"error\": \"AUTH_FAILED\"\n}\n");
  }
  EXPECT_EQ(ui.requests().size(), 7u);
  EXPECT_EQ(f.messages(), std::vector<std::string>(4, "qbittorrent summary failed: AUTH_FAILED (qbittorrent auth failed)\n"));

  // A call that starts after the last one ended would make its own; after a failed login with the
  // same settings it answers that failure instead, and sends nothing.
  const httpResponse later = f.summary();
  EXPECT_EQ(later.status, 400);
  EXPECT_NE(later.body.find("qbittorrent auth failed (not tried again yet: "), std::string::npos) << later.body;
  EXPECT_EQ(ui.requests().size(), 7u);
}

// time limit: 60 s
TEST(QBSummaryEndpoint, NoReadsOnceEveryClientHasGone) {
  fakeWebUI ui(slowLogin(testing::webUIResponder("agent", "pw", "{}", "[]"), std::chrono::milliseconds(600)));
  qbFixture f;
  f.useSettings({true, ui.baseURL(), "agent", "pw", ""});
  const auto start = std::chrono::steady_clock::now();
  auto goneAfter = [start](int ms) {
    return [start, ms] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ms); };
  };
  // Alone: its client leaves during the login, so the reads are not made and nothing is sent.
  const httpResponse alone = f.call("/integrations/qb/summary", "GET", "", {}, goneAfter(200));
  EXPECT_TRUE(alone.status == httpResponse::noReply);
  ASSERT_EQ(ui.requests().size(), 2u);
  EXPECT_EQ(ui.requests()[0].target, "/api/v2/auth/login");
  EXPECT_EQ(ui.requests()[1].target, "/api/v2/auth/logout");  // the session ends with the call all the same
  EXPECT_TRUE(f.log->lines().empty());

  // The starter's client leaves, but another request waits for the same call: the reads are made for
  // it. A waiter whose client leaves goes without an answer.
  const auto again = std::chrono::steady_clock::now();
  auto leavesAfter = [again](int ms) {
    return [again, ms] { return std::chrono::steady_clock::now() - again > std::chrono::milliseconds(ms); };
  };
  httpResponse starter, waiter, leaver;
  platform::latch go(3);
  std::thread a([&] { go.arriveAndWait(); starter = f.call("/integrations/qb/summary", "GET", "", {}, leavesAfter(200)); });
  std::thread b([&] {
    go.arriveAndWait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waiter = f.summary();
  });
  std::thread c([&] {
    go.arriveAndWait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    leaver = f.call("/integrations/qb/summary", "GET", "", {}, leavesAfter(300));
  });
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(waiter.status, 200);
  EXPECT_TRUE(leaver.status == httpResponse::noReply);
  EXPECT_EQ(ui.requests().size(), 6u);  // the first login and logout, then one login, its two reads and logout
}

TEST(QBEndpoints, TestAndSummaryUseTheSettingsInForce) {
  fakeWebUI ui(testing::webUIResponder("agent", "secret pass&=1", "{}", "[]"));
  qbFixture f;
  ASSERT_EQ(f.config(R"({"enabled":true,"base_url":")" + ui.baseURL() +
                     R"(//","username":"agent","password":"secret pass&=1"})")
                .status,
            200);
  EXPECT_EQ(f.test().body, "{\n  \"ok\": true\n}\n");
  EXPECT_EQ(f.summary().status, 200);
  ASSERT_EQ(ui.requests().size(), 6u);
  EXPECT_EQ(ui.requests()[0].target, "/api/v2/auth/login");
  EXPECT_EQ(ui.requests()[0].body, "password=secret+pass%26%3D1&username=agent");

  ASSERT_EQ(f.config(R"({"enabled":false,"base_url":")" + ui.baseURL() + R"("})").status, 200);
  EXPECT_NE(f.test().body.find("qbittorrent disabled"), std::string::npos);
  EXPECT_EQ(ui.requests().size(), 6u);
}

// A wrong password saved, and a companion polling: one login reaches the Web UI, the rest answer the
// remembered failure; saving the right password is tried at once.
TEST(QBEndpoints, FailedLoginsAreNotRepeatedUntilTheSettingsAreSaved) {
  fakeWebUI ui(testing::webUIResponder({true, ""}, "agent", "right", "{}", R"([{"state":"stoppedUP"}])"));
  qbFixture f;
  const std::string wrong = R"({"enabled":true,"base_url":")" + ui.baseURL() + R"(","username":"agent","password":"wrong"})";
  ASSERT_EQ(f.config(wrong).status, 200);
  const httpResponse first = f.test();
  EXPECT_EQ(first.body, "{\n  \"detail\": \"qbittorrent auth failed\",\n  \"error\": \"AUTH_FAILED\",\n  \"ok\": false\n}\n");
  for (int i = 0; i < 12; ++i) {
    const httpResponse w = i % 2 ? f.test() : f.summary();
    EXPECT_EQ(w.status, i % 2 ? 200 : 400);
    EXPECT_NE(w.body.find("\"error\": \"AUTH_FAILED\""), std::string::npos) << w.body;
    EXPECT_NE(w.body.find("qbittorrent auth failed (not tried again yet: the last login with these settings failed"),
              std::string::npos)
        << w.body;
  }
  EXPECT_EQ(ui.requests().size(), 1u) << "a single login with the wrong password";
  EXPECT_EQ(f.log->lines().size(), 13u) << "each failed request still logs its line";

  // The same wrong settings saved again are tried again (once); the right ones work at once.
  ASSERT_EQ(f.config(wrong).status, 200);
  EXPECT_EQ(f.summary().status, 400);
  EXPECT_EQ(ui.requests().size(), 2u);
  ASSERT_EQ(f.config(R"({"enabled":true,"base_url":")" + ui.baseURL() +
                     R"(","username":"agent","password":"right"})").status,
            200);
  EXPECT_EQ(f.test().body, "{\n  \"ok\": true\n}\n");
  const httpResponse s = f.summary();
  EXPECT_EQ(s.status, 200) << s.body;
  EXPECT_NE(s.body.find("\"paused\": 1"), std::string::npos) << s.body;
}

// Saving the same wrong settings and testing them, again and again (as the detail's advice to save
// again invites): qBittorrent's count is not cleared by a save, so the agent never reaches its 5th
// failure there, and says why.
TEST(QBEndpoints, SavingAgainNeverMakesAFifthFailedLogin) {
  fakeWebUI ui(testing::webUIResponder({true, ""}, "agent", "right", "{}", "[]"));
  qbFixture f;
  const std::string wrong = R"({"enabled":true,"base_url":")" + ui.baseURL() + R"(","username":"agent","password":"wrong"})";
  std::string last;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(f.config(wrong).status, 200);
    last = f.test().body;
  }
  EXPECT_EQ(ui.requests().size(), 4u) << "at most 4 failed logins in a row at one Web UI";
  EXPECT_NE(last.find("4 logins in a row to this Web UI failed"), std::string::npos) << last;
  // Not even the right password is tried then: it could still be a 5th wrong one for all the agent
  // knows.
  ASSERT_EQ(f.config(R"({"enabled":true,"base_url":")" + ui.baseURL() + R"(","username":"agent","password":"right"})").status,
            200);
  EXPECT_NE(f.test().body.find("restart the agent"), std::string::npos);
  EXPECT_EQ(ui.requests().size(), 4u);
}

// Answers that are no refused account (another web server, an error page) are not counted.
TEST(QBEndpoints, AnswersThatAreNoRefusedAccountAreNotHeldBack) {
  for (const int status : {404, 500, 302}) {
    SCOPED_TRACE(status);
    fakeWebUI ui([status](const fakeRequest&) { return fakeReply{status, "Not it"}; });
    qbFixture f;
    f.useSettings({true, ui.baseURL(), "agent", "right", ""});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.test().body, "{\n  \"detail\": \"qbittorrent auth failed\",\n  \"error\": \"AUTH_FAILED\",\n  \"ok\": false\n}\n");
    EXPECT_EQ(ui.requests().size(), 6u);
  }
}

// A ban made by another program on this computer: named in the reply, and held back like any other
// refused login.
TEST(QBEndpoints, ABanIsNamedInTheReply) {
  fakeWebUI ui([](const fakeRequest&) {
    return fakeReply{403, "Your IP address has been banned after too many failed authentication attempts."};
  });
  qbFixture f;
  f.useSettings({true, ui.baseURL(), "agent", "right", ""});
  const httpResponse t = f.test();
  EXPECT_NE(t.body.find("qBittorrent has banned this computer's address after too many failed logins"), std::string::npos)
      << t.body;
  EXPECT_EQ(f.messages().at(0).rfind("qbittorrent test failed: AUTH_FAILED (qbittorrent auth failed: qBittorrent has banned", 0),
            0u)
      << f.messages().at(0);
  const httpResponse s = f.summary();
  EXPECT_NE(s.body.find("banned this computer's address"), std::string::npos) << s.body;
  EXPECT_NE(s.body.find("not tried again yet"), std::string::npos) << s.body;
  EXPECT_EQ(ui.requests().size(), 1u);
}

TEST(QBConfigEndpoint, AnAPIKeyIsStoredMaskedAndRemovable) {
  const std::string key = "qbt_" + std::string("Zz9Yy8Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0");
  fakeWebUI ui(testing::webUIResponder({true, key}, "agent", "pw", R"({"dl_info_speed":0,"up_info_speed":0})", "[]"));
  qbFixture f;
  // Without a key, reply and file are as they always were: no "api_key" anywhere.
  ASSERT_EQ(f.config(R"({"enabled":true,"base_url":"http://127.0.0.1:8080","username":"u","password":"p"})").status, 200);
  EXPECT_EQ(f.dir.read("config.json").find("api_key"), std::string::npos);

  // A key alone is enough for an enabled section; it is trimmed like the other fields.
  const httpResponse w = f.config(R"({"enabled":true,"base_url":")" + ui.baseURL() + R"(","api_key":"  )" + key + R"( "})");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, "{\n  \"enabled\": true,\n  \"base_url\": \"" + ui.baseURL() +
                        "\",\n  \"username\": \"SET_VALUE\",\n  \"password\": \"***\",\n  \"api_key\": \"***\"\n}\n");
  EXPECT_EQ(f.inFile().APIKey, key);
  EXPECT_NE(f.dir.read("config.json").find("\"password\": \"SET_VALUE\",\n    \"api_key\": \"" + key + "\"\n"),
            std::string::npos)
      << f.dir.read("config.json");
  EXPECT_EQ(f.test().body, "{\n  \"ok\": true\n}\n");
  EXPECT_EQ(f.summary().status, 200);
  for (const auto& r : ui.requests()) EXPECT_NE(r.target, "/api/v2/auth/login");

  // Malformed keys are refused, and change nothing; the key is never logged or echoed.
  for (const char* bad : {"qbt_short", "Bearer qbt_Zz9Yy8Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0", "qbt_Zz9Yy8Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0\\r\\nX: y"}) {
    SCOPED_TRACE(bad);
    const httpResponse r = f.config(std::string(R"({"enabled":false,"base_url":"http://h:1","api_key":")") + bad + "\"}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, rejected);
  }
  EXPECT_EQ(f.inMemory().APIKey, key);
  for (const auto& line : f.log->lines()) EXPECT_EQ(line.find(key.substr(4)), std::string::npos) << line;

  // An empty key removes it: an account is needed again, and the reply and file are as before.
  EXPECT_EQ(f.config(R"({"enabled":true,"base_url":")" + ui.baseURL() + R"(","api_key":""})").body, rejected);
  const httpResponse removed =
      f.config(R"({"enabled":true,"base_url":")" + ui.baseURL() + R"(","username":"agent","password":"pw","api_key":""})");
  EXPECT_EQ(removed.body, configReply(true, ui.baseURL(), "agent"));
  EXPECT_EQ(f.dir.read("config.json").find("api_key"), std::string::npos);
  EXPECT_EQ(f.inMemory().APIKey, "");
}

// A section with only a key, switched off, is not taken for one never filled in.
TEST(QBConfigEndpoint, ADisabledSectionWithOnlyAKeyKeepsIt) {
  qbFixture f;
  const std::string key = "qbt_" + std::string("Zz9Yy8Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0");
  const httpResponse w = f.config(R"({"enabled":false,"api_key":")" + key + R"("})");
  ASSERT_EQ(w.status, 200);
  EXPECT_EQ(f.inMemory().Enabled, false);
  EXPECT_EQ(f.inMemory().APIKey, key);
  EXPECT_NE(w.body.find("\"api_key\": \"***\""), std::string::npos);
}

}  // namespace
}  // namespace haldo
