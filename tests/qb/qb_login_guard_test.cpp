// The guard that keeps failed logins from getting this computer banned: its schedule on a clock the
// test moves, and the same through the endpoints against a stand-in Web UI.
#include <gtest/gtest.h>

#include "qb/qb_login_guard.h"

namespace haldo {
namespace {

using namespace std::chrono_literals;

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
  const std::string key = "settings";
  EXPECT_FALSE(f.guard.held(key)) << "settings never tried are tried";

  f.guard.failed(key, "qbittorrent auth failed");
  f.pass(3s);
  auto held = f.guard.held(key);
  ASSERT_TRUE(held);
  EXPECT_EQ(*held,
            "qbittorrent auth failed (not tried again yet: the last login with these settings failed 3 s ago; so that "
            "qBittorrent does not ban this computer's address, the next try is due in 27 s, at 2027-01-04T23:00:30Z)");
  f.pass(26s);
  ASSERT_TRUE(f.guard.held(key));
  EXPECT_NE(f.guard.held(key)->find("due in 1 s"), std::string::npos) << *f.guard.held(key);
  f.pass(1s);
  EXPECT_FALSE(f.guard.held(key)) << "30 s after the first failure the next login is tried";

  f.guard.failed(key, "qbittorrent auth failed");
  f.pass(119s);
  ASSERT_TRUE(f.guard.held(key));
  EXPECT_NE(f.guard.held(key)->find("due in 1 s"), std::string::npos) << *f.guard.held(key);
  f.pass(1s);
  EXPECT_FALSE(f.guard.held(key)) << "2 minutes after the second";

  f.guard.failed(key, "qbittorrent auth failed");
  for (auto later : {1s, 3600s, 86400s}) {
    f.pass(later);
    held = f.guard.held(key);
    ASSERT_TRUE(held) << "after the third failure in a row nothing more is tried";
    EXPECT_EQ(*held,
              "qbittorrent auth failed (not tried again: 3 logins in a row with these settings failed, and qBittorrent "
              "bans this computer's address after a few more; correct the user name or password and save the "
              "settings again, even unchanged, to try again)");
  }
  EXPECT_FALSE(f.guard.held("other settings")) << "other settings start afresh";
  f.guard.reset();
  EXPECT_FALSE(f.guard.held(key)) << "a save, even of the same settings, starts afresh";
}

TEST(QBLoginGuard, ASuccessForgetsTheFailuresAndTheDetailIsTheLastOnes) {
  guardFixture f;
  f.guard.failed("k", "qbittorrent auth failed");
  f.pass(30s);
  f.guard.failed("k", "qbittorrent auth failed");
  f.pass(120s);
  f.guard.succeeded("k");
  f.guard.failed("k", "qbittorrent auth failed: banned");
  f.pass(1s);
  const auto held = f.guard.held("k");
  ASSERT_TRUE(held);
  // Counted from the success: a first failure again, with its own detail.
  EXPECT_EQ(held->rfind("qbittorrent auth failed: banned (not tried again yet:", 0), 0u) << *held;
  EXPECT_NE(held->find("due in 29 s"), std::string::npos) << *held;
}

TEST(QBLoginGuard, RemembersABoundedNumberOfSettings) {
  guardFixture f;
  for (std::size_t i = 0; i <= qbLoginGuard::remembered; ++i) {
    f.guard.failed("k" + std::to_string(i), "qbittorrent auth failed");
    f.pass(1s);
  }
  EXPECT_FALSE(f.guard.held("k0")) << "the oldest is forgotten first";
  EXPECT_TRUE(f.guard.held("k1"));
  EXPECT_TRUE(f.guard.held("k" + std::to_string(qbLoginGuard::remembered)));
}

}  // namespace
}  // namespace haldo
