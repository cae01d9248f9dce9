/*
 * Checks that writeStateFile, writeConfigFile and replaceJSONFile put an exact text on disk, with
 * the new content passing through a temporary file in the target's folder before a rename. The
 * layout, overwrite and folder tests use the real file system inside a testFolder. The name,
 * fallback and retry tests start from replaceOps::system() and swap single operations, so that
 * they can record or refuse a rename or removal. A listing of the folder after the call then shows
 * whether a temporary file stayed behind.
 */
#include "store/atomic_file.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

using testing::testFolder;

// Values are picked for what the encoder has to do with them: a backslash to double, characters
// that need escapes, and a list that is present but empty.
agentConfig sampleConfig() {
  agentConfig c;
  c.MediaRoot = "C:\\Media";
  c.Scan.MaxDepth = 3;
  c.Scan.IncludeExtensions = {".mp4"};
  // An engaged optional with no entries is written as []. A reset one is written as null, so the
  // two must not be swapped here.
  c.Scan.ExcludeDirs = std::vector<std::string>{};
  c.Scan.FollowSymlinks = true;
  c.QBittorrent = {false, "http://h:1/?a=1&b=<2>", "u\"ser", "p\xFFw\n"};
  return c;
}

TEST(AtomicFile, WritesTheExactFileLayout) {
  struct layoutCase {
    const char* name;
    std::function<error(const std::string&)> write;
    std::string expected;
  };
  // Differs from the sample in two ways: the reset list must give null, and two extensions show
  // the comma and line break between entries.
  agentConfig absentList = sampleConfig();
  absentList.Scan.ExcludeDirs.reset();
  absentList.Scan.IncludeExtensions = {".a", ".b"};
  const layoutCase cases[] = {
      {"fresh state",
       [](const std::string& p) { return writeStateFile(p, agentState{"AAECAwQFBgcICQoLDA0ODw", false, ""}); },
       "{\n  \"agent_id\": \"AAECAwQFBgcICQoLDA0ODw\",\n  \"paired\": false,\n  \"paired_at\": \"\"\n}\n"},
      {"paired state",
       [](const std::string& p) { return writeStateFile(p, agentState{"id", true, "2024-05-01T08:30:00Z"}); },
       "{\n  \"agent_id\": \"id\",\n  \"paired\": true,\n  \"paired_at\": \"2024-05-01T08:30:00Z\"\n}\n"},
      {"config with an empty exclusion list and escapes",
       [](const std::string& p) { return writeConfigFile(p, sampleConfig()); },
       "{\n"
       "  \"media_root\": \"C:\\\\Media\",\n"
       "  \"scan\": {\n"
       "    \"max_depth\": 3,\n"
       "    \"include_extensions\": [\n"
       "      \".mp4\"\n"
       "    ],\n"
       "    \"exclude_dirs\": [],\n"
       "    \"follow_symlinks\": true\n"
       "  },\n"
       "  \"qbittorrent\": {\n"
       "    \"enabled\": false,\n"
       "    \"base_url\": \"http://h:1/?a=1\\u0026b=\\u003c2\\u003e\",\n"
       "    \"username\": \"u\\\"ser\",\n"
       "    \"password\": \"p\\ufffdw\\n\"\n"
       "  }\n"
       "}\n"},
      {"config with an absent exclusion list",
       [absentList](const std::string& p) { return writeConfigFile(p, absentList); },
       "{\n"
       "  \"media_root\": \"C:\\\\Media\",\n"
       "  \"scan\": {\n"
       "    \"max_depth\": 3,\n"
       "    \"include_extensions\": [\n"
       "      \".a\",\n"
       "      \".b\"\n"
       "    ],\n"
       "    \"exclude_dirs\": null,\n"
       "    \"follow_symlinks\": true\n"
       "  },\n"
       "  \"qbittorrent\": {\n"
       "    \"enabled\": false,\n"
       "    \"base_url\": \"http://h:1/?a=1\\u0026b=\\u003c2\\u003e\",\n"
       "    \"username\": \"u\\\"ser\",\n"
       "    \"password\": \"p\\ufffdw\\n\"\n"
       "  }\n"
       "}\n"},
  };
  // Each case gets its own folder, so the listing below can hold only what that one write left
  // there. An error converts to true when something failed, which is why success is asserted with
  // ASSERT_FALSE.
  for (const auto& c : cases) {
    testFolder dir;
    ASSERT_FALSE(c.write(dir.file("target.json"))) << c.name;
    EXPECT_EQ(dir.read("target.json"), c.expected) << c.name;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"target.json"}) << c.name << ": a temporary file was left";
  }
}

TEST(AtomicFile, OverwriteReplacesTheWholeContent) {
  testFolder dir;
  agentConfig big = sampleConfig();
  // Fifty entries make the first file far longer than the state record that follows. If the second
  // write reused the old file without cutting it, the tail of the config would show up in the read
  // below.
  big.Scan.IncludeExtensions.assign(50, ".longer-extension");
  ASSERT_FALSE(writeConfigFile(dir.file("config.json"), big));
  ASSERT_FALSE(writeStateFile(dir.file("config.json"), agentState{"x", false, ""}));
  EXPECT_EQ(dir.read("config.json"), "{\n  \"agent_id\": \"x\",\n  \"paired\": false,\n  \"paired_at\": \"\"\n}\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
}

TEST(AtomicFile, MissingFolderFailsAndCreatesNothing) {
  testFolder dir;
  // The folder "absent" is not created beforehand. The write must fail with an error that
  // isNotFound recognises, and the empty listing proves that the folder was not made on the way.
  const error err = writeStateFile(dir.file("absent") + "\\state.json", agentState{"x", false, ""});
  ASSERT_TRUE(err);
  EXPECT_TRUE(platform::isNotFound(err)) << err.text();
  EXPECT_TRUE(dir.names().empty());
}

TEST(AtomicFile, EmptyFolderAtTheTargetIsReplacedNonEmptyOneIsAnError) {
  testFolder dir;
  // An empty folder can be removed to make room for the file, so this write has to succeed and
  // leave a regular state.json.
  std::filesystem::create_directory(dir.fsPath("state.json"));
  ASSERT_FALSE(writeStateFile(dir.file("state.json"), agentState{"x", false, ""}));
  EXPECT_EQ(dir.read("state.json"), "{\n  \"agent_id\": \"x\",\n  \"paired\": false,\n  \"paired_at\": \"\"\n}\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"state.json"});

  testFolder full;
  std::filesystem::create_directory(full.fsPath("state.json"));
  full.write("state.json/inside", "keep");
  // Here a true value means the expected error. The folder holds a file and cannot simply be
  // removed, so both the folder and its content must survive.
  EXPECT_TRUE(writeStateFile(full.file("state.json"), agentState{"x", false, ""}));
  EXPECT_EQ(full.read("state.json/inside"), "keep");
  // The target was never removed, so the temporary file is not needed and is gone.
  EXPECT_EQ(full.names(), std::vector<std::string>{"state.json"});
}

TEST(AtomicFile, TemporaryNameIsPrefixDecimalNumberAndJsonInTheTargetsFolder) {
  testFolder dir;
  std::vector<std::string> seen;
  replaceOps ops = replaceOps::system();
  // Copied before ops.rename is replaced. Calling ops.rename from inside the lambda would call the
  // lambda itself without end.
  auto realRename = ops.rename;
  ops.rename = [&](const std::string& from, const std::string& to) {
    seen.push_back(from);
    return realRename(from, to);
  };
  for (int i = 0; i < 20; ++i)
    ASSERT_FALSE(replaceJSONFile(dir.file("config.json"), "config-", 0600, json::value::record({}), ops));
  // "config-N.json", N in decimal without leading zeros, at most ten digits.
  const auto hasTemporaryForm = [](const std::string& name) {
    const std::string prefix = "config-", suffix = ".json";
    // Requires more than 7 + 5 = 12 characters, so at least one character lies between prefix and
    // suffix. This also keeps the subtraction below from wrapping and gives n[0] something to
    // read.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
      return false;
    // For "config-407.json" the count is 15 - 7 - 5 = 3, which cuts out "407".
    const std::string n = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // A lone "0" passes, while "007" fails because of its leading zeros.
    return n.size() <= 10 && n.find_first_not_of("0123456789") == std::string::npos && (n == "0" || n[0] != '0');
  };
  for (const auto& from : seen) {
    // The temporary file has to sit beside its target, since a plain rename does not work across
    // file systems.
    const std::string prefix = dir.path() + "\\";
    ASSERT_EQ(from.substr(0, prefix.size()), prefix) << from;
    const std::string name = from.substr(prefix.size());
    EXPECT_TRUE(hasTemporaryForm(name)) << name;
    // The 7 skips "config-". Ten digits alone would allow 9999999999, so the value is also held to
    // the 32-bit maximum.
    EXPECT_LE(std::stoull(name.substr(7)), 4294967295ULL) << name;
  }
  EXPECT_EQ(dir.read("config.json"), "{}\n");
}

// The fallback after a refused rename, driven by scripted rename and remove results.
TEST(AtomicFile, FallbackRemovesTheTargetAndRenamesAgain) {
  // The rows share one rule: after a failure, either the old target or the complete temporary file
  // is still there. When the target is already gone, the temporary file is the last copy and
  // stays. When the target could not be removed, the old content stands and the temporary file
  // goes.
  struct fallbackCase {
    const char* name;
    bool secondRenameFails;
    bool removeFails;
    bool ok;
    bool temporaryKept;
    bool targetKept;
  };
  const fallbackCase cases[] = {
      {"second rename succeeds", false, false, true, false, false},
      {"second rename fails after the target was removed", true, false, false, true, false},
      {"target cannot be removed and the second rename fails", true, true, false, false, true},
  };
  for (const auto& c : cases) {
    testFolder dir;
    dir.write("state.json", "old");
    int renames = 0;
    std::string temporary;
    replaceOps ops = replaceOps::system();
    ops.busyRetries = 0;  // the retries of a busy target have their own test below
    auto realRename = ops.rename;
    auto realRemove = ops.remove;
    ops.rename = [&](const std::string& from, const std::string& to) -> error {
      temporary = from;
      ++renames;
      if (renames == 1) return error("first rename refused", 5);
      if (c.secondRenameFails) return error("second rename refused", 5);
      return realRename(from, to);
    };
    ops.remove = [&](const std::string& path) -> error {
      // Only removal of the target is refused. Other paths reach the real function, because the
      // last case expects the temporary file to be deleted.
      if (path == dir.file("state.json") && c.removeFails) return error("remove refused", 5);
      return realRemove(path);
    };
    const error err = replaceJSONFile(dir.file("state.json"), "state-", 0644, json::value::record({{"a", 1}}), ops);
    EXPECT_EQ(renames, 2) << c.name;
    EXPECT_EQ(!err, c.ok) << c.name;
    // In both failing cases the caller gets the error of the second rename, even where the removal
    // failed before it. A refused removal therefore does not stop the second attempt.
    if (err) EXPECT_EQ(err.text(), "second rename refused") << c.name;
    // The extra 1 skips the separator after the folder path.
    const std::string tmpName = temporary.substr(dir.path().size() + 1);
    EXPECT_EQ(dir.exists(tmpName), c.temporaryKept) << c.name;
    if (c.temporaryKept) EXPECT_EQ(dir.read(tmpName), "{\n  \"a\": 1\n}\n") << c.name;
    if (c.ok) EXPECT_EQ(dir.read("state.json"), "{\n  \"a\": 1\n}\n") << c.name;
    // Checked only on failure: after a success state.json exists with new content although
    // targetKept is false.
    if (!c.ok) EXPECT_EQ(dir.exists("state.json"), c.targetKept) << c.name;
    if (c.targetKept) EXPECT_EQ(dir.read("state.json"), "old") << c.name;
  }
}

// A busy target is tried again before the fallback removes it: the removal opens the window in which
// a crash loses the file, so it is taken only when the target stays busy through every retry.
TEST(AtomicFile, BusyTargetIsRetriedBeforeTheFallbackRemovesIt) {
  struct retryCase {
    const char* name;
    int busyRefusals;  // renames refused as busy before one goes through
    bool otherRefusal;  // the first refusal is not a busy one
    int renames;        // renames expected in all
    int pauses;
    bool targetRemoved;
  };
  // With three retries allowed, "busy twice" takes renames 1 and 2 refused, a pause after each,
  // and rename 3 through. "Busy through every retry" takes 1 + 3 refused renames with 3 pauses,
  // then the removal and a fifth rename. A refusal that is not busy skips the pauses and goes
  // straight to the removal and rename 2.
  const retryCase cases[] = {
      {"busy twice, then free", 2, false, 3, 2, false},
      {"busy through every retry", 100, false, 5, 3, true},
      {"refused for another reason", 0, true, 2, 0, true},
  };
  for (const auto& c : cases) {
    testFolder dir;
    dir.write("state.json", "old");
    int renames = 0, pauses = 0;
    bool targetRemoved = false;
    replaceOps ops = replaceOps::system();
    const auto realRename = ops.rename;
    const auto realRemove = ops.remove;
    const int busyCode = 32;
    // The test brings its own meaning of busy, so the outcome does not depend on how the platform
    // sorts error codes.
    ops.busy = [&](const error& e) { return e.systemCode() == busyCode; };
    // Counts instead of waiting, which keeps the test fast.
    ops.pause = [&] { ++pauses; };
    ops.busyRetries = 3;
    ops.rename = [&](const std::string& from, const std::string& to) -> error {
      ++renames;
      if (c.otherRefusal && renames == 1) return error("refused", 1);
      // Removing the target ends the refusals. Without that condition the limit of 100 would
      // refuse the fifth rename too.
      if (renames <= c.busyRefusals && !targetRemoved) return error("busy", busyCode);
      return realRename(from, to);
    };
    ops.remove = [&](const std::string& path) -> error {
      if (path == dir.file("state.json")) targetRemoved = true;
      return realRemove(path);
    };
    EXPECT_FALSE(replaceJSONFile(dir.file("state.json"), "state-", 0644, json::value::record({{"a", 1}}), ops))
        << c.name;
    EXPECT_EQ(renames, c.renames) << c.name;
    EXPECT_EQ(pauses, c.pauses) << c.name;
    EXPECT_EQ(targetRemoved, c.targetRemoved) << c.name;
    EXPECT_EQ(dir.read("state.json"), "{\n  \"a\": 1\n}\n") << c.name;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"state.json"}) << c.name;
  }
}

TEST(AtomicFile, FolderAndJoinFollowTheSeparators) {
  // A root keeps its separator, because "C:" without it means the current folder of that drive. A
  // bare file name belongs to ".".
  const std::pair<std::string, std::string> folders[] = {
      {"C:\\ProgramData\\HALDO\\state.json", "C:\\ProgramData\\HALDO"},
      {"C:\\state.json", "C:\\"},
      {"/tmp/x/state.json", "/tmp/x"},
      {"/state.json", "/"},
      {"state.json", "."},
  };
  for (const auto& [path, folder] : folders) EXPECT_EQ(folderOf(path), folder) << path;
  // A backslash is added only when the folder does not already end in a separator; "/tmp/" shows
  // that a forward slash counts as one.
  EXPECT_EQ(joinPath("C:\\ProgramData\\HALDO", "state-1.json"), "C:\\ProgramData\\HALDO\\state-1.json");
  EXPECT_EQ(joinPath("C:\\", "state-1.json"), "C:\\state-1.json");
  EXPECT_EQ(joinPath("/tmp/", "state-1.json"), "/tmp/state-1.json");
}

}  // namespace
}  // namespace haldo
