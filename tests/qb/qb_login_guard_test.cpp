// The guard that keeps failed logins from getting this computer banned: its schedule on a clock the
// test moves.
#include <gtest/gtest.h>

#include "qb/qb_login_guard.h"

namespace haldo {
namespace {

using namespace std::chrono_literals;

const std::string auth = "qbittorrent auth failed";

struct guardFixture {
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point{} + 1000h;
  wallTime wall = std::chrono::sys_days{std::chrono::year{2027} / 1 / 4} + 23h;
  qbLoginGuard guard{{[this] { return t; }, [this] { return wall; }}};
  void pass(std::chrono::seconds d) {
    t += d;
    wall += d;
  }
};

TEST(QBLoginGuard, BacksOffThenStopsUntilTheSettingsAreSavedAgain) {
  guardFixture f;
  const std::string key = "settings", ui = "http://127.0.0.1:8080";
  EXPECT_FALSE(f.guard.held(key, ui)) << "settings never tried are tried";

  f.guard.refused(key, ui, auth);
  f.pass(3s);
  auto held = f.guard.held(key, ui);
  ASSERT_TRUE(held);
  EXPECT_EQ(*held,
            "qbittorrent auth failed (not tried again yet: the last login with these settings failed 3 s ago; so that "
            "qBittorrent does not ban this computer's address, the next try is due in 27 s, at 2027-01-04T23:00:30Z)");
  f.pass(26s);
  ASSERT_TRUE(f.guard.held(key, ui));
  EXPECT_NE(f.guard.held(key, ui)->find("due in 1 s"), std::string::npos) << *f.guard.held(key, ui);
  f.pass(1s);
  EXPECT_FALSE(f.guard.held(key, ui)) << "30 s after the first failure the next login is tried";

  f.guard.refused(key, ui, auth);
  f.pass(119s);
  ASSERT_TRUE(f.guard.held(key, ui));
  EXPECT_NE(f.guard.held(key, ui)->find("due in 1 s"), std::string::npos) << *f.guard.held(key, ui);
  f.pass(1s);
  EXPECT_FALSE(f.guard.held(key, ui)) << "2 minutes after the second";

  f.guard.refused(key, ui, auth);
  for (auto later : {1s, 3600s, 86400s}) {
    f.pass(later);
    held = f.guard.held(key, ui);
    ASSERT_TRUE(held) << "after the third failure in a row nothing more is tried";
    EXPECT_EQ(*held,
              "qbittorrent auth failed (not tried again: 3 logins in a row with these settings failed, and qBittorrent "
              "bans this computer's address after a few more; correct the user name or password and save the "
              "settings again, even unchanged, to try again)");
  }
  EXPECT_FALSE(f.guard.held("other settings", "http://nas:8080")) << "other settings elsewhere start afresh";
  f.guard.reset();
  EXPECT_FALSE(f.guard.held(key, ui)) << "a save, even of the same settings, starts afresh";
}

// qBittorrent's own count is not cleared by a save: saving the same wrong settings and testing them
// again and again must not reach its 5th failure.
TEST(QBLoginGuard, ASaveDoesNotClearTheWebUIsCount) {
  guardFixture f;
  const std::string ui = "http://127.0.0.1:8080";
  for (int i = 0; i < qbLoginGuard::webUIFailuresBeforeStop; ++i) {
    f.guard.reset();
    ASSERT_FALSE(f.guard.held("settings " + std::to_string(i % 2), ui)) << i;
    f.guard.refused("settings " + std::to_string(i % 2), ui, auth);
  }
  f.guard.reset();
  for (const std::string key : {"settings 0", "settings 1", "new settings"}) {
    const auto held = f.guard.held(key, ui);
    ASSERT_TRUE(held) << key;
    EXPECT_EQ(*held,
              "qbittorrent auth failed (not tried again: 4 logins in a row to this Web UI failed, and qBittorrent bans "
              "this computer's address at the next one; log in once in qBittorrent's Web UI with the right password, "
              "which clears its count, then restart the agent; or save an API key instead)");
  }
  EXPECT_FALSE(f.guard.held("settings 0", "http://nas.local:8080")) << "another Web UI has a count of its own";
  f.pass(86400s);
  EXPECT_TRUE(f.guard.held("new settings", ui)) << "the count does not fade: qBittorrent's does not either";

  // A success there (settings that were tried before the count was full) clears it.
  qbLoginGuard other;
  other.refused("a", ui, auth);
  other.refused("a", ui, auth);
  other.reset();
  other.succeeded("b", ui);
  other.reset();
  for (int i = 0; i < qbLoginGuard::webUIFailuresBeforeStop - 1; ++i) other.refused("c" + std::to_string(i), ui, auth);
  EXPECT_FALSE(other.held("d", ui)) << "3 in a row since the success";
}

// A ban is no wrong password: qBittorrent counts nothing while it refuses a banned address, so the
// right settings are asked again after a minute, however long the ban lasts, and never given up.
TEST(QBLoginGuard, ABanIsAskedAgainAfterAMinuteAndNeverGivenUp) {
  guardFixture f;
  const std::string key = "right settings", ui = "http://127.0.0.1:8080";
  for (int i = 0; i < 10; ++i) {
    f.guard.banned(key, "qbittorrent auth failed: banned");
    f.pass(59s);
    const auto held = f.guard.held(key, ui);
    ASSERT_TRUE(held) << i;
    EXPECT_EQ(held->rfind("qbittorrent auth failed: banned (not tried again yet: ", 0), 0u) << *held;
    f.pass(1s);
    EXPECT_FALSE(f.guard.held(key, ui)) << i;
  }
  f.guard.succeeded(key, ui);
  EXPECT_FALSE(f.guard.held(key, ui));
}

TEST(QBLoginGuard, ASuccessForgetsTheFailuresAndTheDetailIsTheLastOnes) {
  guardFixture f;
  const std::string ui = "http://127.0.0.1:8080";
  f.guard.refused("k", ui, auth);
  f.pass(30s);
  f.guard.refused("k", ui, auth);
  f.pass(120s);
  f.guard.succeeded("k", ui);
  f.guard.refused("k", ui, "qbittorrent auth failed: other");
  f.pass(1s);
  const auto held = f.guard.held("k", ui);
  ASSERT_TRUE(held);
  // Counted from the success: a first failure again, with its own detail.
  EXPECT_EQ(held->rfind("qbittorrent auth failed: other (not tried again yet:", 0), 0u) << *held;
  EXPECT_NE(held->find("due in 29 s"), std::string::npos) << *held;
}

TEST(QBLoginGuard, RemembersABoundedNumberOfSettingsAndWebUIs) {
  guardFixture f;
  for (std::size_t i = 0; i <= qbLoginGuard::remembered; ++i) {
    f.guard.refused("k" + std::to_string(i), "ui" + std::to_string(i), auth);
    f.pass(1s);
  }
  EXPECT_FALSE(f.guard.held("k0", "ui0")) << "the oldest is forgotten first";
  EXPECT_TRUE(f.guard.held("k1", "ui1"));
  EXPECT_TRUE(f.guard.held("k" + std::to_string(qbLoginGuard::remembered), "ui"));
}

}  // namespace
}  // namespace haldo
