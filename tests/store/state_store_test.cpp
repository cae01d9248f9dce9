/*
 * Checks how the state store loads, creates, repairs or refuses state.json, and how agent
 * identifiers are made. Most store tests put chosen content in a fresh folder, call ensure(), then
 * compare the record from get() and isPaired() with the bytes on disk. An error object is true on
 * failure, so ASSERT_FALSE(s.ensure()) demands a successful load. The identifier tests call
 * newAgentID and base64url directly, with random sources and clocks passed in to make the results
 * predictable.
 */
#include "store/state_store.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/files.h"

#include "store/test_folder.h"

namespace haldo {
namespace {

using testing::testFolder;

// A store on the folder, with the system clock.
stateStore storeIn(const std::string& dataDir) { return stateStore(dataDir, systemNow); }

// The loaded state; an empty record when it cannot be loaded.
agentState loadedState(stateStore& s) {
  auto got = s.get();
  EXPECT_TRUE(got.ok()) << got.err().text();
  return *got;
}

// The exact bytes a save must produce, down to the final newline. The arguments are inserted
// without JSON escaping, so pass only text that needs none.
std::string stateText(const std::string& id, bool paired, const std::string& at) {
  return "{\n  \"agent_id\": \"" + id + "\",\n  \"paired\": " + (paired ? "true" : "false") +
         ",\n  \"paired_at\": \"" + at + "\"\n}\n";
}

// 22 characters of the URL-safe base64 alphabet.
bool hasAgentIdForm(const std::string& id) {
  // Sixteen bytes are 128 bits; at 6 bits a character that takes 22 characters, the last one
  // partly filled. '=' is not in the set, so padded output fails.
  return id.size() == 22 &&
         id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") == std::string::npos;
}

TEST(StateStore, FirstLoadCreatesFolderAndFileSecondLoadReadsItBack) {
  testFolder root;
  // Neither ProgramData nor HALDO exists yet, so the load has to create both levels. The file is
  // read back below through forward slashes, so the store must treat these backslashes as folder
  // separators.
  const std::string dataDir = root.file("ProgramData") + "\\HALDO";
  std::string id;
  {
    stateStore s = storeIn(dataDir);
    ASSERT_FALSE(s.ensure());
    const agentState got = loadedState(s);
    id = got.AgentID;
    EXPECT_TRUE(hasAgentIdForm(id)) << id;
    EXPECT_FALSE(got.Paired);
    EXPECT_EQ(got.PairedAt, "");
    EXPECT_EQ(s.path(), dataDir + "\\state.json");
    EXPECT_FALSE(s.isPaired());
  }
  const std::string text = root.read("ProgramData/HALDO/state.json");
  EXPECT_EQ(text, stateText(id, false, ""));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);

  // A second store shares no memory with the first, so an equal identifier can only have come from
  // the file.
  stateStore again = storeIn(dataDir);
  ASSERT_FALSE(again.ensure());
  EXPECT_EQ(loadedState(again).AgentID, id);
}

TEST(StateStore, FileWithAnIdentifierIsLoadedAsItIsAndNotRewritten) {
  struct keepCase {
    const char* name;
    std::string content;
    agentState expected;
  };
  const keepCase cases[] = {
      {"identifier only", R"({"agent_id":"abc"})", {"abc", false, ""}},
      {"key in capitals", R"({"AGENT_ID":"abc","Paired":true})", {"abc", true, ""}},
      {"any form of identifier and time", R"({"agent_id":"not base64 / !","paired_at":"whenever"})",
       {"not base64 / !", false, "whenever"}},
      {"unknown members and odd layout", "\n\t{ \"paired\" : true , \"x\":[1,{}], \"agent_id\":\"z\" }  \n",
       {"z", true, ""}},
      {"later duplicate wins", R"({"agent_id":"a","agent_id":"b","paired":true,"paired":false})", {"b", false, ""}},
  };
  for (const auto& c : cases) {
    testFolder dir;
    dir.write("state.json", c.content);
    stateStore s = storeIn(dir.path());
    ASSERT_FALSE(s.ensure()) << c.name;
    const agentState got = loadedState(s);
    EXPECT_EQ(got.AgentID, c.expected.AgentID) << c.name;
    EXPECT_EQ(got.Paired, c.expected.Paired) << c.name;
    EXPECT_EQ(got.PairedAt, c.expected.PairedAt) << c.name;
    EXPECT_EQ(s.isPaired(), c.expected.Paired) << c.name;
    // Comparing bytes, not values, exposes a rewrite: saving the oddly laid out case again would
    // normalise its spacing and drop the unknown member.
    EXPECT_EQ(dir.read("state.json"), c.content) << c.name;
  }
}

// An object without a usable identifier, or a bare null, counts as repairable. A pairing does not
// outlive its identifier: paired true with no agent_id comes back with a new identifier, paired
// false and an empty time.
TEST(StateStore, MissingOrEmptyIdentifierIsRepairedUnpaired) {
  const char* cases[] = {
      "{}",
      "null",
      " null\n",
      R"({"agent_id":null})",
      R"({"agent_id":""})",
      R"({"paired":true,"paired_at":"2024-05-01T08:30:00Z"})",
      R"({"agent_id":"","paired":true,"paired_at":"2024-05-01T08:30:00Z","extra":1})",
  };
  for (const char* content : cases) {
    testFolder dir;
    dir.write("state.json", content);
    stateStore s = storeIn(dir.path());
    ASSERT_FALSE(s.ensure()) << content;
    const agentState got = loadedState(s);
    EXPECT_TRUE(hasAgentIdForm(got.AgentID)) << content;
    EXPECT_FALSE(s.isPaired()) << content;
    EXPECT_EQ(got.PairedAt, "") << content;
    EXPECT_EQ(dir.read("state.json"), stateText(got.AgentID, false, "")) << content;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"state.json"}) << content;
  }
}

// Unlike {} or null, content that does not parse or has a member of the wrong type is an error,
// even when it is zero bytes long. Replacing it would destroy an identifier that might still be
// recovered by hand.
TEST(StateStore, UnusableFileFailsTheLoadAndIsLeftAlone) {
  const std::string cases[] = {
      "",
      "   \n",
      "\xEF\xBB\xBF{\"agent_id\":\"abc\"}",
      R"({"agent_id":"abc","paired":"true"})",
      R"({"agent_id":5})",
      R"({"agent_id":"abc"} {})",
      R"({"agent_id":"abc")",
      R"(["abc"])",
  };
  for (const auto& content : cases) {
    testFolder dir;
    dir.write("state.json", content);
    stateStore s = storeIn(dir.path());
    EXPECT_TRUE(s.ensure()) << content;
    EXPECT_FALSE(s.get().ok()) << content;
    EXPECT_FALSE(s.isPaired()) << content;  // no error escapes the gate
    EXPECT_EQ(dir.read("state.json"), content) << content;

    // A failed load is retried by the next call.
    dir.write("state.json", R"({"agent_id":"fixed","paired":true})");
    // No ensure() comes first here: isPaired() itself has to repeat the load on the same store.
    EXPECT_TRUE(s.isPaired()) << content;
    EXPECT_EQ(loadedState(s).AgentID, "fixed");
  }
}

TEST(StateStore, LoadErrorsNameTheFileAndThePlace) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\n  \"agent_id\": \"abc\",\n  \"paired\": true,\n}\n", "state.json line 4 column 1: syntax error"},
      {R"({"agent_id":"abc","paired":"true"})",
       "state.json: cannot decode JSON: field \"paired\": expected a boolean, found a string"},
      {"", "state.json: invalid JSON: no value (empty input)"},
  };
  for (const auto& [content, expected] : cases) {
    testFolder dir;
    dir.write("state.json", content);
    stateStore s = storeIn(dir.path());
    EXPECT_EQ(s.ensure().text(), expected) << content;
  }
}

TEST(StateStore, ReadErrorsOtherThanNotFoundAreReturned) {
  testFolder dir;
  // A folder in the file's place exists but cannot be read as a file. Mistaking that for a missing
  // file would start the creation of a new identity.
  std::filesystem::create_directories(dir.fsPath("state.json/sub"));
  stateStore s = storeIn(dir.path());
  const error err = s.ensure();
  EXPECT_TRUE(err);
  EXPECT_FALSE(platform::isNotFound(err)) << err.text();
  EXPECT_TRUE(std::filesystem::is_directory(dir.fsPath("state.json/sub")));
}

TEST(StateStore, DataFolderThatCannotBeCreatedFailsTheLoad) {
  testFolder dir;
  dir.write("blocker", "a file where a folder should be");
  stateStore s = storeIn(dir.file("blocker") + "\\HALDO");
  EXPECT_TRUE(s.ensure());
  EXPECT_FALSE(s.isPaired());
}

TEST(AgentID, Base64urlOfSixteenRandomBytesOrTheTimeFallback) {
  unsigned char next = 0;
  // Yields 0, 1, 2 and so on, continuing across calls, so the expected text encodes bytes 0 to 15
  // in order.
  const platform::randomSource counting = [&](void* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) static_cast<unsigned char*>(out)[i] = next++;
    return error();
  };
  const wallClock fixed = [] { return wallTime(std::chrono::nanoseconds(1714552200123456789LL)); };
  EXPECT_EQ(newAgentID(counting, fixed), "AAECAwQFBgcICQoLDA0ODw");

  const platform::randomSource allOnes = [](void* out, std::size_t n) {
    std::memset(out, 0xFF, n);
    return error();
  };
  // 128 one bits fill 21 characters of value 63, '_'. The two left over are padded with four zeros
  // to 110000, which is 48, 'w'.
  EXPECT_EQ(newAgentID(allOnes, fixed), "_____________________w");

  const platform::randomSource failing = [](void*, std::size_t) { return error("no entropy"); };
  // Without random bytes the identifier is the clock's nanoseconds since the epoch in decimal,
  // sign included. It lacks the 22-character form, which loading does not require.
  EXPECT_EQ(newAgentID(failing, fixed), "agent-1714552200123456789");
  const wallClock beforeEpoch = [] { return wallTime(std::chrono::nanoseconds(-5)); };
  EXPECT_EQ(newAgentID(failing, beforeEpoch), "agent--5");

  const std::string a = newAgentID(), b = newAgentID();
  EXPECT_TRUE(hasAgentIdForm(a)) << a;
  EXPECT_NE(a, b);
}

// Lengths 0 to 6 cover each remainder modulo 3, all without padding. The last input splits into
// 62, 63, 62, 63, the two values where the URL-safe alphabet differs from the ordinary one.
TEST(AgentID, Base64urlMatchesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "-_-_"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(base64url(reinterpret_cast<const unsigned char*>(in.data()), in.size()), out) << in;
}

}  // namespace
}  // namespace haldo
