#include <gtest/gtest.h>

#include "shell/through_table.h"

#include <chrono>

#include "shell/host_endpoints.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

// The host group over its own state store and host cache, paired, in a folder of its own, with a fixed clock and an injected probe that counts its
// calls.
struct hostHandlerFixture : ::testing::Test {
  wallTime clock = wallTime{} + std::chrono::seconds(1714552200);
  int probes = 0;
  bool failing = false;
  testing::testFolder dir;
  stateStore states{dir.path(), [this] { return clock; }};
  hostCache host{[this] { return clock; }, [this] { return probe(); }};
  hostEndpoints group{states, host};

  void SetUp() override { setPaired(true); }
  void setPaired(bool paired) {
    ASSERT_TRUE(states.update([paired](agentState& s) { s.Paired = paired; }).ok());
  }

  result<hostInfo> probe() {
    ++probes;
    if (failing) return error("GetLogicalDriveStringsW: device not ready", 21);
    hostInfo info;
    info.uptimeSec = 77;
    info.memTotalBytes = 8ull << 30;
    info.memAvailBytes = 2ull << 30;
    info.disks = {{"C:", 100ull << 30, 25ull << 30}};
    return info;
  }

  httpResponse call(const std::string& method) {
    httpRequest r;
    r.method = method;
    r.path = "/host";
    return testing::throughTable({.host = &group}, states, r);
  }
};

TEST_F(hostHandlerFixture, GetAnswersTheSnapshotAsJson) {
  const httpResponse w = call("GET");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.header("Content-Type"), "application/json");
  EXPECT_EQ(w.body.rfind("{\n  \"hostname\": ", 0), 0u) << w.body;
  EXPECT_NE(w.body.find("  \"uptime_sec\": 77,\n  \"cpu\": {\n    \"usage_pct\": null\n  },\n"), std::string::npos)
      << w.body;
  EXPECT_NE(w.body.find("\"total_mb\": 8192,\n    \"used_mb\": 6144,\n    \"usage_pct\": 75\n"), std::string::npos)
      << w.body;
  EXPECT_NE(w.body.find("\"mount\": \"C:\",\n      \"total_gb\": 100,\n      \"free_gb\": 25,\n      \"free_pct\": 25\n"),
            std::string::npos)
      << w.body;
  EXPECT_NE(w.body.find("  \"time_utc\": \"2024-05-01T08:30:00Z\"\n}\n"), std::string::npos) << w.body;
}

TEST_F(hostHandlerFixture, GatesAnswerBeforeAnyProbe) {
  struct row {
    const char* method;
    bool paired;
    int status;
    const char* body;
  } rows[] = {
      {"HEAD", true, 405, "method not allowed\n"},
      {"get", true, 405, "method not allowed\n"},
      {"POST", false, 405, "method not allowed\n"},  // the method gate comes first
      {"GET", false, 403, "pairing required\n"},
  };
  for (const row& r : rows) {
    setPaired(r.paired);
    const httpResponse w = call(r.method);
    EXPECT_EQ(w.status, r.status) << r.method;
    EXPECT_EQ(w.body, r.body) << r.method;
    EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8") << r.method;
  }
  EXPECT_EQ(probes, 0);
}

TEST_F(hostHandlerFixture, UnpairedIsRefusedEvenWithAFreshCache) {
  ASSERT_EQ(call("GET").status, 200);
  setPaired(false);
  const httpResponse w = call("GET");
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(w.body, "pairing required\n");
}

TEST_F(hostHandlerFixture, ProbeFailureIs500WithoutTheCauseAndTheNextRequestRetries) {
  failing = true;
  const httpResponse w = call("GET");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "host info unavailable\n");
  failing = false;
  EXPECT_EQ(call("GET").status, 200);
  EXPECT_EQ(probes, 2);
}

}  // namespace
}  // namespace haldo
