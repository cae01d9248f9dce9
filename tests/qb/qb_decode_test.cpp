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

TEST(DecodeTorrentList, ReadsStatesOnly) {
  auto list = decodeTorrentList(
      R"([{"name":"a","state":"pausedDL"},{"state":"uploading","progress":1},{"name":"no state"},{"STATE":"stalledUP"}])");
  ASSERT_TRUE(list.ok()) << list.err().text();
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].State, "pausedDL");
  EXPECT_EQ((*list)[1].State, "uploading");
  EXPECT_EQ((*list)[2].State, "");
  EXPECT_EQ((*list)[3].State, "stalledUP");

  for (const char* empty : {"null", "[]", " [] extra"}) {
    auto l = decodeTorrentList(empty);
    ASSERT_TRUE(l.ok()) << empty;
    EXPECT_TRUE(l->empty()) << empty;
  }
  for (const char* bad : {"", "{}", R"([{"state":1}])", "[1]", R"([{"state":"a"})", "Forbidden"}) {
    EXPECT_FALSE(decodeTorrentList(bad).ok()) << bad;
  }
}

TEST(IsPausedState, ExactlyTheTwoPausedNames) {
  EXPECT_TRUE(isPausedState("pausedDL"));
  EXPECT_TRUE(isPausedState("pausedUP"));
  for (const char* s : {"PausedDL", "pausedup", "", "stoppedDL", "stoppedUP", "uploading", "pausedDL ", "queuedDL"})
    EXPECT_FALSE(isPausedState(s)) << s;
}

}  // namespace
}  // namespace haldo
