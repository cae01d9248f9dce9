// What a load does with the temporary files an earlier process left behind: adopt a complete one
// when the target is gone, remove stale ones otherwise.
#include "store/leftover_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "store/config_store.h"
#include "store/state_store.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

using testing::testFolder;
using namespace std::chrono_literals;

// Builds a complete state file with its closing newline. Paired is true so that an adopted record
// can be told from a fresh one, which is unpaired.
std::string stateText(const std::string& id) {
  return "{\n  \"agent_id\": \"" + id + "\",\n  \"paired\": true,\n  \"paired_at\": \"2024-05-01T08:30:00Z\"\n}\n";
}

// Leftovers are written "minutes ago", before the load starts.
void writeOld(const testFolder& dir, const std::string& name, const std::string& text, std::chrono::minutes age) {
  dir.write(name, text);
  // The time is set after the write, since writing would move it back to now.
  std::filesystem::last_write_time(dir.fsPath(name), std::filesystem::file_time_type::clock::now() - age);
}

struct loadedState {
  agentState state;
  std::vector<std::string> logLines;
};

// Runs one load and returns the record with the log lines. The store is declared after the vector
// its logger refers to, so it is destroyed first.
loadedState loadState(const testFolder& dir) {
  std::vector<std::string> lines;
  stateStore s(dir.path(), systemNow, [&lines](std::string_view line) { lines.emplace_back(line); });
  // EXPECT is used because the ASSERT macros need a function that returns void.
  EXPECT_FALSE(s.ensure());
  return {*s.get(), lines};
}

TEST(LeftoverFiles, MissingStateIsRestoredFromTheNewestCompleteTemporaryFile) {
  struct adoptCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> leftovers;  // oldest first
    std::string expectedId;                                      // "" means a fresh identifier
    std::string adopted;
  };
  const std::string whole1 = stateText("first"), whole2 = stateText("second");
  // The cut-off file in the second row lacks only its last newline, so its JSON would still parse;
  // the missing newline alone marks it as incomplete. In the third row both files end in a newline
  // but do not decode as a state. In the last row one file has a foreign prefix and the other has
  // no number.
  const adoptCase cases[] = {
      {"the newest of two whole ones", {{"state-1.json", whole1}, {"state-22.json", whole2}}, "second", "state-22.json"},
      {"a cut-off newer one is passed over",
       {{"state-1.json", whole1}, {"state-22.json", whole2.substr(0, whole2.size() - 1)}},
       "first",
       "state-1.json"},
      {"not JSON of the state", {{"state-1.json", "{\"paired\": \"yes\"}\n"}, {"state-2.json", "x\n"}}, "", ""},
      {"another prefix is not ours", {{"config-1.json", whole1}, {"state-.json", whole1}}, "", ""},
  };
  for (const auto& c : cases) {
    testFolder dir;
    int age = 60;
    // Ages count down from 60 minutes, so with two leftovers the first is 60 minutes old and the
    // second 59, which makes the later entry the newer one.
    for (const auto& [name, text] : c.leftovers) writeOld(dir, name, text, std::chrono::minutes(age--));
    const loadedState got = loadState(dir);
    if (c.expectedId.empty()) {
      EXPECT_EQ(got.state.AgentID.size(), 22u) << c.name;
      EXPECT_FALSE(got.state.Paired) << c.name;
      // A leftover that is not adopted is not reported; a log line appears only for a restore.
      EXPECT_TRUE(got.logLines.empty()) << c.name;
    } else {
      EXPECT_EQ(got.state.AgentID, c.expectedId) << c.name;
      EXPECT_TRUE(got.state.Paired) << c.name;
      EXPECT_EQ(dir.read("state.json"), stateText(c.expectedId)) << c.name;
      ASSERT_EQ(got.logLines.size(), 1u) << c.name;
      EXPECT_NE(got.logLines[0].find("state.json was missing; restored it from " + c.adopted), std::string::npos)
          << got.logLines[0];
    }
    // Whatever was adopted, every stale temporary file of the state is gone afterwards.
    for (const auto& name : dir.names())
      EXPECT_FALSE(isTemporaryName(name, "state-")) << c.name << ": " << name;
  }
}

TEST(LeftoverFiles, MissingConfigIsRestoredToo) {
  testFolder dir;
  // The text is a complete file although most settings are absent. Once adopted, it goes through
  // the usual config load.
  writeOld(dir, "config-7.json", "{\n  \"media_root\": \"D:\\\\Films\"\n}\n", 5min);
  std::vector<std::string> lines;
  configStore c(dir.path(), [&lines](std::string_view line) { lines.emplace_back(line); });
  ASSERT_FALSE(c.ensure());
  EXPECT_EQ(c.get()->MediaRoot, "D:\\Films");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "config.json was missing; restored it from config-7.json");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
}

// With the target present, nothing is adopted; the temporary files from before the start go, a file
// written after it (a save in flight by another process) and other names stay.
TEST(LeftoverFiles, StaleTemporaryFilesAreRemovedAtLoad) {
  testFolder dir;
  dir.write("state.json", stateText("kept"));
  writeOld(dir, "state-1.json", stateText("stale"), 60min);
  // Broken content makes no difference when the target exists; age and name decide, and one minute
  // is old enough.
  writeOld(dir, "state-2.json", "{", 1min);
  dir.write("state-3.json", stateText("in flight"));
  // An hour ahead puts the file clearly after the start of the load, whatever the resolution of
  // the file times.
  std::filesystem::last_write_time(dir.fsPath("state-3.json"), std::filesystem::file_time_type::clock::now() + 1h);
  // A name that merely contains the temporary form, with something after .json, must not be
  // deleted.
  writeOld(dir, "state-4.json.bak", "x", 60min);
  writeOld(dir, "notes.txt", "x", 60min);
  const loadedState got = loadState(dir);
  EXPECT_EQ(got.state.AgentID, "kept");
  EXPECT_TRUE(got.logLines.empty());
  // The parentheses around the vector keep the macro from splitting its arguments at the commas
  // inside the braces.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"notes.txt", "state-3.json", "state-4.json.bak", "state.json"}));
}

TEST(LeftoverFiles, TemporaryNamesArePrefixDigitsAndJson) {
  // The whole name has to match: at least one digit and nothing but digits in the middle, the
  // prefix at the very start, and .json in lower case at the very end.
  const std::pair<const char*, bool> names[] = {
      {"state-0.json", true},  {"state-4294967295.json", true}, {"state-.json", false}, {"state-1a.json", false},
      {"state-1.json.x", false}, {"config-1.json", false},       {"state-1.JSON", false}, {"xstate-1.json", false},
  };
  for (const auto& [name, expected] : names) EXPECT_EQ(isTemporaryName(name, "state-"), expected) << name;
}

}  // namespace
}  // namespace haldo
