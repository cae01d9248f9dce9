#include <gtest/gtest.h>

#include "qb/qb_queries.h"

namespace haldo {
namespace {

TEST(DecodeTransferInfo, ReadsTheTwoSpeeds) {
  struct testCase {
    const char* body;
    std::int64_t dl, up;
  };
  const testCase cases[] = {
      {R"({"connection_status":"connected","dl_info_speed":1536,"up_info_speed":0,"dht_nodes":0})", 1536, 0},
      {R"({"DL_INFO_SPEED":7,"up_info_speed":-2})", 7, -2},
      {R"({"up_info_speed":9})", 0, 9},
      {"null", 0, 0},
      {"{}", 0, 0},
      {R"({"dl_info_speed":null,"up_info_speed":3})", 0, 3},
      {R"({"dl_info_speed":9223372036854775807,"up_info_speed":-9223372036854775808})", INT64_MAX, INT64_MIN},
      {R"( {"dl_info_speed":1,"up_info_speed":2} trailing text {)", 1, 2},
      {R"({"dl_info_speed":1,"dl_info_speed":5})", 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto info = decodeTransferInfo(c.body);
    ASSERT_TRUE(info.ok()) << info.err().text();
    EXPECT_EQ(info->DlInfoSpeed, c.dl);
    EXPECT_EQ(info->UpInfoSpeed, c.up);
  }
}

TEST(DecodeTransferInfo, RefusesWhatIsNotAnObjectOfIntegers) {
  const char* bad[] = {
      "",
      "   ",
      "{\"dl_info_speed\":",
      "<html>Forbidden</html>",
      R"({"dl_info_speed":1.5})",
      R"({"dl_info_speed":1e3})",
      R"({"dl_info_speed":10.0})",
      R"({"dl_info_speed":"1536"})",
      R"({"dl_info_speed":true})",
      R"({"dl_info_speed":9223372036854775808})",
      "[]",
      "\"Ok.\"",
      "\xEF\xBB\xBF{}",
  };
  for (const char* body : bad) {
    auto info = decodeTransferInfo(body);
    EXPECT_FALSE(info.ok()) << body;
    if (!info.ok()) EXPECT_FALSE(info.err().text().empty());
  }
}

TEST(CountTorrentList, CountsTorrentsAndPausedStates) {
  struct testCase {
    const char* body;
    std::int64_t total;
    std::int64_t paused;
  };
  const testCase cases[] = {
      {R"([{"name":"a","state":"pausedDL"},{"state":"uploading","progress":1},{"name":"no state"},{"STATE":"pausedUP"}])",
       4, 2},
      {R"([{"state":"PausedDL"},{"state":"pausedDL ","x":{"state":"pausedDL"}},null])", 3, 0},
      {R"([{"state":"pausedDL","state":"uploading"},{"state":"uploading","State":"pausedUP"}])", 2, 1},
      {R"([{"state":"pausedUP","state":null}])", 1, 1},
      {"null", 0, 0},
      {"[]", 0, 0},
      {" [] extra", 0, 0},
      {R"([{"state":"pausedDL"}] [{"state":1})", 1, 1},
  };
  for (const auto& c : cases) {
    auto counts = countTorrentList(c.body);
    ASSERT_TRUE(counts.ok()) << c.body << ": " << counts.err().text();
    EXPECT_EQ(counts->Total, c.total) << c.body;
    EXPECT_EQ(counts->Paused, c.paused) << c.body;
  }
  for (const char* bad : {"", "{}", R"([{"state":1}])", "[1]", R"([{"state":"a"})", "Forbidden", "\xEF\xBB\xBF[]"}) {
    EXPECT_FALSE(countTorrentList(bad).ok()) << bad;
  }
}

// "paused" up to qBittorrent 4.6, "stopped" from 5.0 on: a stopped torrent is no active one.
TEST(IsPausedState, ExactlyTheFourPausedNames) {
  for (const char* s : {"pausedDL", "pausedUP", "stoppedDL", "stoppedUP"}) EXPECT_TRUE(isPausedState(s)) << s;
  for (const char* s : {"PausedDL", "pausedup", "", "StoppedDL", "stoppedup", "stopped", "uploading", "pausedDL ",
                        "stoppedUP ", "queuedDL", "stalledUP"})
    EXPECT_FALSE(isPausedState(s)) << s;
  auto counts = countTorrentList(R"([{"state":"stoppedDL"},{"state":"stoppedUP"},{"state":"pausedUP"},{"state":"uploading"}])");
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->Total, 4);
  EXPECT_EQ(counts->Paused, 3);
}

}  // namespace
}  // namespace haldo
