#include <gtest/gtest.h>

#include "shell/through_table.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "api/reply.h"
#include "pairing/pair_code_form.h"
#include "shell/pair_endpoints.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

using namespace std::chrono_literals;
using testing::testFolder;

// 2024-05-01T08:30:00Z
const wallTime t0 = wallTime(std::chrono::seconds(1714552200));

// The pairing group over its own state store and pairing code, in a folder of its own, with a clock
// the test moves. A restart builds all three again on the same folder.
struct pairingFixture {
  testFolder dir;
  std::shared_ptr<wallTime> clock = std::make_shared<wallTime>(t0);
  std::unique_ptr<stateStore> states;
  std::unique_ptr<pairSession> session;
  std::unique_ptr<pairEndpoints> group;

  pairingFixture() { restart(); }
  void restart() {
    group.reset();
    const wallClock now = [c = clock] { return *c; };
    states = std::make_unique<stateStore>(dir.path(), now);
    session = std::make_unique<pairSession>(now);
    group = std::make_unique<pairEndpoints>(*session, *states, now);
  }
  void at(wallTime t) { *clock = t; }

  httpResponse call(const std::string& path, const std::string& method) {
    httpRequest r;
    r.method = method;
    r.path = path;
    return testing::throughTable({.pairing = group.get()}, *states, r);
  }
  httpResponse start() { return call("/pair/start", "POST"); }
  httpResponse status() { return call("/pair/status", "GET"); }
  httpResponse approve() { return call("/pair/approve", "POST"); }
  httpResponse info() { return call("/pair/info", "GET"); }
  httpResponse revoke() { return call("/pair/revoke", "POST"); }
};

std::string codeOf(const httpResponse& w) {
  const std::string key = "\"code\": \"";
  const auto from = w.body.find(key);
  if (from == std::string::npos) return "?";
  const auto to = w.body.find('"', from + key.size());
  return to == std::string::npos ? "?" : w.body.substr(from + key.size(), to - from - key.size());
}

std::string statusBody(bool active, const std::string& code, const std::string& expires, long long left) {
  return std::string("{\n  \"active\": ") + (active ? "true" : "false") + ",\n  \"code\": \"" + code +
         "\",\n  \"expires_at\": \"" + expires + "\",\n  \"seconds_left\": " + std::to_string(left) + "\n}\n";
}

TEST(PairEndpoints, StatusWithoutACode) {
  pairingFixture f;
  const httpResponse w = f.status();
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.header("Content-Type"), "application/json");
  EXPECT_EQ(w.body, statusBody(false, "", "", 0));
}

TEST(PairEndpoints, StartThenStatusCountsDownAndExpiresAfterExactlyThreeHundredSeconds) {
  pairingFixture f;
  f.at(t0 + 900ms);  // the fraction of a second is dropped from expires_at
  const httpResponse s = f.start();
  ASSERT_EQ(s.status, 200);
  const std::string code = codeOf(s);
  EXPECT_TRUE(hasPairCodeForm(code)) << code;
  EXPECT_EQ(s.body, "{\n  \"code\": \"" + code + "\",\n  \"expires_at\": \"2024-05-01T08:35:00Z\"\n}\n");

  struct step {
    std::chrono::nanoseconds after;  // since the start
    bool active;
    long long left;
  };
  const step steps[] = {
      {0ns, true, 300},       {1ns, true, 299},         {1s, true, 299},      {299s, true, 1},
      {299s + 1ns, true, 0},  {300s, true, 0},          {300s + 1ns, false, 0},
  };
  for (const auto& st : steps) {
    f.at(t0 + 900ms + st.after);
    EXPECT_EQ(f.status().body, st.active ? statusBody(true, code, "2024-05-01T08:35:00Z", st.left)
                                         : statusBody(false, "", "", 0))
        << st.after.count() << " ns";
  }
  // Once expired and cleared, setting the clock back does not bring the code back.
  f.at(t0);
  EXPECT_EQ(f.status().body, statusBody(false, "", "", 0));
}

TEST(PairEndpoints, ClockSetBackLengthensTheLifetime) {
  pairingFixture f;
  const std::string code = codeOf(f.start());
  f.at(t0 - 100s);
  EXPECT_EQ(f.status().body, statusBody(true, code, "2024-05-01T08:35:00Z", 400));
}

TEST(PairEndpoints, SecondStartReplacesTheFirstCode) {
  pairingFixture f;
  (void)f.start();
  f.at(t0 + 10s);
  const httpResponse second = f.start();
  EXPECT_EQ(f.status().body, statusBody(true, codeOf(second), "2024-05-01T08:35:10Z", 300));
}

TEST(PairEndpoints, ApproveWithoutACodeIs400AndChangesNothing) {
  pairingFixture f;
  const httpResponse w = f.approve();
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.header("Content-Type"), "application/json");
  EXPECT_EQ(w.body, "{\n  \"error\": \"no_active_pair_code\"\n}\n");
  EXPECT_FALSE(f.states->isPaired());
}

TEST(PairEndpoints, ApprovePairsSavesAndSurvivesARestart) {
  pairingFixture f;
  EXPECT_FALSE(f.states->isPaired());
  (void)f.start();
  f.at(t0 + 5s + 700ms);
  const httpResponse w = f.approve();
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, "{\n  \"paired\": true,\n  \"paired_at\": \"2024-05-01T08:30:05Z\"\n}\n");
  EXPECT_TRUE(f.states->isPaired());

  const std::string id = f.states->get()->AgentID;
  const std::string file = "{\n  \"agent_id\": \"" + id +
                           "\",\n  \"paired\": true,\n  \"paired_at\": \"2024-05-01T08:30:05Z\"\n}\n";
  EXPECT_EQ(f.dir.read("state.json"), file);
  EXPECT_EQ(f.info().body, file);  // the info reply has the file's members in the file's order

  // The pairing gate of the protected endpoints now opens.
  httpResponse gate;
  EXPECT_TRUE(requirePaired(gate, f.states->isPaired()));

  // The code is not used up: a second approval within its lifetime moves paired_at.
  f.at(t0 + 60s);
  EXPECT_EQ(f.approve().body, "{\n  \"paired\": true,\n  \"paired_at\": \"2024-05-01T08:31:00Z\"\n}\n");

  // After expiry the approval is refused and the agent stays paired; a restart forgets the code
  // but not the pairing.
  f.at(t0 + 301s);
  EXPECT_EQ(f.approve().status, 400);
  EXPECT_TRUE(f.states->isPaired());
  f.restart();
  EXPECT_TRUE(f.states->isPaired());
  EXPECT_EQ(f.status().body, statusBody(false, "", "", 0));
  EXPECT_EQ(f.info().body, "{\n  \"agent_id\": \"" + id +
                               "\",\n  \"paired\": true,\n  \"paired_at\": \"2024-05-01T08:31:00Z\"\n}\n");
}

TEST(PairEndpoints, InfoOnAnUnpairedAgent) {
  pairingFixture f;
  const httpResponse w = f.info();
  ASSERT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\n  \"agent_id\": \"" + f.states->get()->AgentID + "\",\n  \"paired\": false,\n  \"paired_at\": \"\"\n}\n");
  EXPECT_EQ(f.states->get()->AgentID.size(), 22u);
}

TEST(PairEndpoints, WrongMethodsAre405EvenWhenUnpaired) {
  pairingFixture f;
  struct methodCase {
    const char* path;
    const char* method;
  };
  const methodCase cases[] = {
      {"/pair/start", "GET"},     {"/pair/start", "post"},
      {"/pair/start", "HEAD"},    {"/pair/status", "POST"},
      {"/pair/status", "OPTIONS"}, {"/pair/approve", "GET"},
      {"/pair/approve", "PUT"},   {"/pair/info", "POST"},
      {"/pair/info", "HEAD"},
  };
  for (const auto& c : cases) {
    const httpResponse w = f.call(c.path, c.method);
    EXPECT_EQ(w.status, 405) << c.method;
    EXPECT_EQ(w.body, "method not allowed\n") << c.method;
  }
  EXPECT_FALSE(f.session->active().active);  // a refused start does not create a code
}

TEST(PairEndpoints, UnloadableStateIs500ForApproveAndInfo) {
  pairingFixture f;
  f.dir.write("state.json", R"({"agent_id":"x","paired":"yes"})");
  (void)f.start();
  const std::pair<const char*, const char*> calls[] = {{"/pair/approve", "POST"},
                                                   {"/pair/info", "GET"}};
  for (const auto& [h, method] : calls) {
    const httpResponse w = f.call(h, method);
    EXPECT_EQ(w.status, 500);
    EXPECT_EQ(w.body, "state unavailable\n");
    EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_FALSE(f.states->isPaired());
  EXPECT_EQ(f.dir.read("state.json"), R"({"agent_id":"x","paired":"yes"})");
}

// A revocation undoes the pairing, saved as an approval is: the gate closes, a restart keeps it
// closed, and a new approval opens it again. Only a paired agent takes it.
TEST(PairEndpoints, RevokeUnpairsSavesAndSurvivesARestart) {
  pairingFixture f;
  const httpResponse unpaired = f.revoke();
  EXPECT_EQ(unpaired.status, 403);
  EXPECT_EQ(unpaired.body, "pairing required\n");
  EXPECT_EQ(f.call("/pair/revoke", "GET").status, 405);

  (void)f.start();
  ASSERT_EQ(f.approve().status, 200);
  ASSERT_TRUE(f.states->isPaired());
  const std::string id = f.states->get()->AgentID;
  const httpResponse w = f.revoke();
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, "{\n  \"paired\": false,\n  \"paired_at\": \"\"\n}\n");
  EXPECT_FALSE(f.states->isPaired());
  const std::string file = "{\n  \"agent_id\": \"" + id + "\",\n  \"paired\": false,\n  \"paired_at\": \"\"\n}\n";
  EXPECT_EQ(f.dir.read("state.json"), file);
  EXPECT_EQ(f.info().body, file);
  EXPECT_EQ(f.revoke().status, 403) << "a second revocation finds the agent unpaired";

  f.restart();
  EXPECT_FALSE(f.states->isPaired());
  EXPECT_EQ(f.states->get()->AgentID, id) << "the identifier stays";
  (void)f.start();
  EXPECT_EQ(f.approve().status, 200);
  EXPECT_TRUE(f.states->isPaired());
}

TEST(PairEndpoints, ARevocationWhoseSaveFailsUnpairsInMemory) {
  pairingFixture f;
  (void)f.start();
  ASSERT_EQ(f.approve().status, 200);
  std::filesystem::remove(f.dir.fsPath("state.json"));
  std::filesystem::create_directories(f.dir.fsPath("state.json/blocked"));
  const httpResponse w = f.revoke();
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "state unavailable\n");
  EXPECT_FALSE(f.states->isPaired()) << "the protected routes are refused from now on either way";
}

TEST(PairEndpoints, FailedSaveIs500ButTheAgentStaysPairedInMemory) {
  pairingFixture f;
  ASSERT_FALSE(f.states->ensure());
  // A non-empty folder where state.json was: neither the rename nor the removal can get past it.
  std::filesystem::remove(f.dir.fsPath("state.json"));
  std::filesystem::create_directories(f.dir.fsPath("state.json/blocked"));
  (void)f.start();
  const httpResponse w = f.approve();
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "state unavailable\n");
  EXPECT_TRUE(f.states->isPaired());
  EXPECT_EQ(f.states->get()->PairedAt, "2024-05-01T08:30:00Z");
  EXPECT_TRUE(std::filesystem::is_directory(f.dir.fsPath("state.json/blocked")));
}

// time limit: 60 s
TEST(PairEndpoints, ConcurrentApprovalsNeverLeaveTheAgentWithoutAStateFile) {
  pairingFixture f;
  ASSERT_FALSE(f.states->ensure());
  (void)f.start();
  ASSERT_EQ(f.approve().status, 200);
  const std::string file = f.dir.read("state.json");

  // Saves racing for the same name make the loser's replace fail on Windows; its fallback then removes
  // state.json before renaming, and a crash in between would lose the agent's identity.
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  int missing = 0;
  std::thread watcher([&] {
    while (!done) {
      // Only looked at, never opened: an open handle would itself make a replace fail on Windows.
      std::error_code ec;
      if (!std::filesystem::exists(f.dir.fsPath("state.json"), ec)) ++missing;
    }
  });
  std::vector<std::thread> approvers;
  for (int t = 0; t < 4; ++t)
    approvers.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        if (f.approve().status != 200) ++refused;
    });
  for (auto& a : approvers) a.join();
  done = true;
  watcher.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(missing, 0) << "state.json was absent while approvals were saved";
  EXPECT_EQ(f.dir.read("state.json"), file);
}

// An approval whose client has gone by the time it would take effect changes nothing and sends
// nothing; one whose client is still there (or a request without a socket) pairs.
TEST(PairEndpoints, AnApprovalWhoseClientHasGoneChangesNothing) {
  pairingFixture f;
  ASSERT_EQ(f.start().status, 200);
  ASSERT_FALSE(f.states->ensure());
  const std::string before = f.dir.read("state.json");
  ASSERT_NE(before, "");
  httpRequest r;
  r.method = "POST";
  int asked = 0;
  r.clientGone = [&asked] {
    ++asked;
    return true;
  };
  httpResponse w;
  f.group->handlePairApprove(w, r);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(w.status == httpResponse::noReply);
  EXPECT_FALSE(f.states->isPaired());
  EXPECT_EQ(f.dir.read("state.json"), before);

  r.clientGone = [] { return false; };
  httpResponse present;
  f.group->handlePairApprove(present, r);
  EXPECT_FALSE(present.status == httpResponse::noReply);
  EXPECT_EQ(present.status, 200);
  EXPECT_TRUE(f.states->isPaired());
}

}  // namespace
}  // namespace haldo
