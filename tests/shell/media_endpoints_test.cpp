// The three media endpoints through their group, built over its own stores and scanner: gates in
// order, replies, and the scan's outcome as /stats shows it.
#include <gtest/gtest.h>

#include "shell/through_table.h"

#ifdef _WIN32
#include "platform/windows/wine_unix.h"
#endif

#include <atomic>
#include <cctype>
#include <map>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include "json/json_read.h"
#include "media/folder_names.h"
#include "media/listing_queue.h"
#include "media/media_fixture.h"
#include "shell/media_endpoints.h"
#include "store/atomic_file.h"
#include "store/config_store.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

using testing::defaultTestConfig;
using testing::mediaTree;

// Every byte but letters and digits as %XX, the way a careful client writes a query value.
std::string percentEncoded(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) && c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

const json::value* member(const json::value& obj, std::string_view key) {
  for (const auto& [k, v] : obj.members())
    if (k == key) return &v;
  return nullptr;
}

// A configuration source that holds every scan it feeds until the test releases it: such a scan is
// accepted (running, its token set) but can neither walk nor finish.
struct heldConfig {
  agentConfig cfg;
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  bool released = false;

  mediaScanner::configSource source() {
    return [this]() -> result<agentConfig> {
      std::unique_lock lock(mu);
      ++entered;
      cv.notify_all();
      cv.wait(lock, [this] { return released; });
      return cfg;
    };
  }
  void waitEntered() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return entered > 0; });
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

// The media group with the parts it answers from, on one data folder.
struct mediaParts {
  stateStore states;
  configStore configs;
  mediaScanner scanner;
  listingQueue listings;
  mediaEndpoints group{states, configs, listings, scanner};

  mediaParts(const std::string& dataDir, const wallClock& now) : states(dataDir, now), configs(dataDir), scanner(now) {}
  // A scan started as a rescan starts it.
  bool startScan() {
    return scanner.start([this] { return configs.get(); });
  }
};

struct mediaHandlers : ::testing::Test {
  mediaTree t;
  testing::testFolder data, broken;
  wallTime clock = wallTime{} + std::chrono::seconds(1714552200);  // 2024-05-01T08:30:00Z
  std::unique_ptr<mediaParts> p;

  // The parts on `dataDir`, paired or not.
  std::unique_ptr<mediaParts> pairedParts(const std::string& dataDir, bool paired = true) {
    auto q = std::make_unique<mediaParts>(dataDir, [this] { return clock; });
    EXPECT_TRUE(q->states.update([paired](agentState& s) { s.Paired = paired; }).ok());
    return q;
  }
  void useRoot(const std::string& root) {
    EXPECT_TRUE(p->configs.update([&root](agentConfig& c) { c.MediaRoot = root; }).ok());
  }

  void SetUp() override {
    t.file("a.mkv", 10);
    t.file("b.txt", 5);
    t.file("Movies/m1.mp4", 100);
    t.file("Movies/Sub/s1.mkv", 1000);
    t.file("$RECYCLE.BIN/trash.mkv", 7);
    t.file("blocker", 1);
    p = pairedParts(data.path());
    const agentConfig cfg = defaultTestConfig(t.rootText());
    EXPECT_TRUE(p->configs.update([&cfg](agentConfig& c) { c = cfg; }).ok());
  }

  void TearDown() override {
    if (p) p->scanner.stop();
  }

  // Parts paired as before, whose configuration cannot be loaded: a folder stands where
  // config.json belongs.
  void breakConfig() {
    p->scanner.stop();
    const bool paired = p->states.isPaired();
    std::filesystem::create_directories(broken.fsPath("config.json/blocked"));
    p = pairedParts(broken.path(), paired);
  }
  void unpair() { EXPECT_TRUE(p->states.update([](agentState& s) { s.Paired = false; }).ok()); }

  httpResponse call(const std::string& path, const std::string& method, const std::string& query = "") {
    httpRequest r;
    r.method = method;
    r.path = path;
    r.rawQuery = query;
    return testing::throughTable({.media = &p->group}, p->states, r);
  }
  httpResponse list(const std::string& query, const std::string& method = "GET") {
    return call("/media/list", method, query);
  }

  json::value body(const httpResponse& w) {
    EXPECT_EQ(w.header("Content-Type"), "application/json");
    auto v = json::parseDocument(w.body);
    EXPECT_TRUE(v.ok()) << w.body;
    return v.ok() ? *v : json::value();
  }

  // The scanner reports itself idle only after the outcome is stored.
  void waitForScan() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (p->scanner.running() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(p->scanner.running());
  }

  // Paired parts whose configuration (`cfg`) is loaded from config.json, as the agent loads it.
  void loadFromFile(const agentConfig& cfg) {
    if (p) p->scanner.stop();
    ASSERT_FALSE(writeConfigFile(configPathIn(loaded.path()), cfg));
    p = pairedParts(loaded.path());
    ASSERT_FALSE(p->configs.ensure());
  }
  testing::testFolder loaded;

  // The files_total and last_error of a scan started now.
  std::pair<std::int64_t, std::string> scanOnce() {
    EXPECT_EQ(call("/media/rescan", "POST").status, 200);
    waitForScan();
    const json::value v = body(call("/stats", "GET"));
    return {member(v, "files_total")->asInt(), member(v, "last_error")->asString()};
  }
};

TEST_F(mediaHandlers, ListRefusalsInOrder) {
  struct row {
    const char* what;
    const char* method;
    bool paired, configOK;
    const char* query;
    int status;
    const char* message;
  };
  const row rows[] = {
      {"wrong method first, even unpaired", "POST", false, false, "path=..", 405, "method not allowed"},
      {"HEAD is another method", "HEAD", true, true, "", 405, "method not allowed"},
      {"not paired", "GET", false, false, "path=..", 403, "pairing required"},
      {"configuration unavailable", "GET", true, false, "path=..", 500, "media config unavailable"},
      {"outside the root", "GET", true, true, "path=..", 400, "invalid path"},
      {"absolute", "GET", true, true, "path=C:%5CWindows", 400, "invalid path"},
      {"three slashes", "GET", true, true, "path=%2F%2F%2Fx", 400, "invalid path"},
      {"name beginning with two dots", "GET", true, true, "path=..foo", 400, "invalid path"},
      {"missing folder", "GET", true, true, "path=nope", 500, "media directory unavailable"},
      {"a file", "GET", true, true, "path=a.mkv", 500, "media directory unavailable"},
  };
  for (const auto& r : rows) {
    SetUp();
    if (!r.paired) unpair();
    if (!r.configOK) breakConfig();
    const httpResponse w = list(r.query, r.method);
    EXPECT_EQ(w.status, r.status) << r.what;
    EXPECT_EQ(w.body, std::string(r.message) + "\n") << r.what;
    EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8") << r.what;
  }
}

// "COM1" would open a serial port and "Movies." would list Movies on Windows: such names are refused
// before anything is opened, on every build.
TEST_F(mediaHandlers, NamesWindowsAltersAreRefused) {
  t.folder("Movies/Sub");
  for (const std::string sub : testing::namesWindowsAlters) {
    if (sub.back() == ' ') continue;  // the handler trims it first
    const httpResponse w = list("path=" + percentEncoded(sub));
    EXPECT_EQ(w.status, 400) << sub;
    EXPECT_EQ(w.body, "invalid path\n") << sub;
  }
}

// A standard user who can rename the media folder puts another in its place while the agent runs:
// a link to a folder of private files where the system can make one (wine makes none: there the
// other folder itself is moved in). The listing and the scan both refuse it, as the root is no
// longer the folder the configuration was loaded with.
TEST_F(mediaHandlers, RootReplacedWhileRunningIsRefusedByListingAndScan) {
  mediaTree other;
  other.file("private/passwords.mkv", 4096);
  loadFromFile(defaultTestConfig(t.rootText()));
  ASSERT_EQ(list("").status, 200);
  ASSERT_EQ(scanOnce(), std::make_pair(std::int64_t{3}, std::string()));

  const std::filesystem::path root = t.at(""), away = t.at("").string() + "-away";
  std::filesystem::rename(root, away);
#ifdef _WIN32
  std::filesystem::rename(other.at(""), root);
#else
  std::filesystem::create_directory_symlink(other.at(""), root);
#endif
  for (const char* sub : {"", "private"}) {
    const httpResponse w = list("path=" + std::string(sub));
    EXPECT_EQ(w.status, 500) << sub << ": " << w.body;
    EXPECT_EQ(w.body, "media directory unavailable\n") << sub;
  }
  const auto [files, err] = scanOnce();
  EXPECT_EQ(files, 3);  // the earlier scan's total stays; the private file was never counted
  EXPECT_NE(err.find("not the same folder"), std::string::npos) << err;

  // The root put back is served again.
#ifdef _WIN32
  std::filesystem::rename(root, other.at(""));
#else
  std::filesystem::remove(root);
#endif
  std::filesystem::rename(away, root);
  EXPECT_EQ(list("").status, 200);
  EXPECT_EQ(scanOnce(), std::make_pair(std::int64_t{3}, std::string()));
}

// A root that is not there when the configuration is loaded (a drive that comes later, a folder made
// after the install) is unavailable only while it is missing: the first listing or scan that finds
// it takes its identity, and from then on a root put in its place is refused as at load.
TEST_F(mediaHandlers, RootMissingAtLoadIsTakenWhenFirstFoundAndHeldFromThen) {
  const std::string later = t.textAt("Later");
  loadFromFile(defaultTestConfig(later));
  const httpResponse missing = list("");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, "media directory unavailable\n");
  auto [files, err] = scanOnce();
  EXPECT_EQ(files, 0);
  EXPECT_NE(err.find("Later"), std::string::npos) << "the error names the root: " << err;

  t.file("Later/x.mkv", 1);
  EXPECT_EQ(list("").status, 200) << "the root that came later is listed";
  EXPECT_EQ(scanOnce(), std::make_pair(std::int64_t{1}, std::string()));

  // Found once, it is held: another folder in its place is refused, the folder put back is served.
  const std::filesystem::path root = t.at("Later"), away = t.at("Later-away");
  std::filesystem::rename(root, away);
  t.file("Later/private.mkv", 1);
  EXPECT_EQ(list("").status, 500);
  std::tie(files, err) = scanOnce();
  EXPECT_EQ(files, 1);
  EXPECT_NE(err.find("not the same folder"), std::string::npos) << err;
  std::filesystem::remove_all(root);
  std::filesystem::rename(away, root);
  EXPECT_EQ(list("").status, 200);
}

// A link to a folder, as another user would make it: a symbolic link on Linux; under wine a Unix one
// (how another user's link shows there; wine itself makes none).
bool makeFolderLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
#ifdef _WIN32
  if (ec) {
    const std::string from = haldo::testing::unixPath(target.string()), to = haldo::testing::unixPath(link.string());
    if (from.empty() || to.empty() || !haldo::testing::startUnixProgram("ln", "-s " + from + " " + to)) return false;
    return haldo::testing::waitFor([&] { return std::filesystem::exists(link); });
  }
#endif
  return !ec;
}

bool removeFolderLink(const std::filesystem::path& link) {
  std::error_code ec;
  if (std::filesystem::remove(link, ec)) return true;
#ifdef _WIN32
  const std::string at = haldo::testing::unixPath(link.string());
  if (at.empty() || !haldo::testing::startUnixProgram("rm", at)) return false;
  return haldo::testing::waitFor([&] { return !std::filesystem::exists(std::filesystem::symlink_status(link)); });
#else
  return false;
#endif
}

// A root missing at load whose name another local user makes first, as a link to a folder of their
// choosing: never taken as the root (its identity would be held for good), and the real folder made
// in its place afterwards is.
TEST_F(mediaHandlers, ALinkInTheMissingRootsPlaceIsNeverTaken) {
  const std::string later = t.textAt("Later");
  loadFromFile(defaultTestConfig(later));
  EXPECT_EQ(list("").status, 500);
  t.file("Elsewhere/secret.mkv", 1);
  if (!makeFolderLink(t.at("Elsewhere"), t.at("Later"))) GTEST_SKIP() << "no link can be made here";
  const httpResponse through = list("");
  EXPECT_EQ(through.status, 500) << through.body;
  EXPECT_EQ(through.body.find("secret"), std::string::npos);
  auto [files, err] = scanOnce();
  EXPECT_EQ(files, 0);
  EXPECT_NE(err.find("it is a link that appeared after the agent started"), std::string::npos) << err;

  ASSERT_TRUE(removeFolderLink(t.at("Later")));
  t.file("Later/x.mkv", 1);
  EXPECT_EQ(list("").status, 200) << "the real folder made afterwards is the root";
  EXPECT_EQ(scanOnce(), std::make_pair(std::int64_t{1}, std::string()));
}

TEST_F(mediaHandlers, RootListingForEveryWayOfNamingIt) {
  // The spellings of the root itself are in the table of folder names (EveryWayOfNamingAFolderListsIt);
  // these are the query's own forms: no path, an empty one, one that trims to nothing.
  for (const char* q : {"", "path=", "path=%20", "path=+", "limit=5", "path=%09%0A%C2%A0"}) {
    const httpResponse w = list(q);
    ASSERT_EQ(w.status, 200) << q << ": " << w.body;
    const json::value v = body(w);
    EXPECT_EQ(member(v, "media_root")->asString(), t.rootText()) << q;
    EXPECT_EQ(member(v, "path")->asString(), "") << q;
    const auto& entries = member(v, "entries")->elements();
    ASSERT_EQ(entries.size(), 2u) << q;  // Movies, a.mkv ($RECYCLE.BIN and b.txt are filtered out)
    for (const auto& e : entries) EXPECT_EQ(member(e, "relative")->asString(), member(e, "name")->asString()) << q;
    EXPECT_EQ(member(v, "total_entries")->asInt(), 2) << q;
    EXPECT_EQ(member(v, "total_files")->asInt(), 1) << q;
    EXPECT_EQ(member(v, "total_bytes")->asInt(), 10) << q;
  }
}

// Every way of naming a folder lists the folder the path resolution names: the folders of the tree
// are listed, any other answers that it cannot be read.
TEST_F(mediaHandlers, EveryWayOfNamingAFolderListsIt) {
  const std::map<std::string, std::int64_t> entriesOf = {{"", 2}, {"Movies", 2}, {"Movies/Sub", 1}};
  for (const auto& c : testing::folderNames) {
    const std::string q = "path=" + percentEncoded(c.sub);
    const httpResponse w = list(q);
    const auto present = entriesOf.find(c.rel);
    if (present == entriesOf.end()) {
      EXPECT_EQ(w.status, 500) << q;
      EXPECT_EQ(w.body, "media directory unavailable\n") << q;
      continue;
    }
    ASSERT_EQ(w.status, 200) << q << ": " << w.body;
    const json::value v = body(w);
    EXPECT_EQ(member(v, "path")->asString(), c.rel) << q;
    EXPECT_EQ(member(v, "total_entries")->asInt(), present->second) << q;
  }
}

TEST_F(mediaHandlers, FolderListing) {
  // Only the path is trimmed, and a "+" in the query is a space.
  EXPECT_EQ(member(body(list("path=+Movies+")), "path")->asString(), "Movies");
  const json::value v = body(list("path=Movies%5CSub"));
  EXPECT_EQ(member(v, "path")->asString(), "Movies/Sub");
  ASSERT_EQ(member(v, "entries")->elements().size(), 1u);
  EXPECT_EQ(member(member(v, "entries")->elements()[0], "relative")->asString(), "Movies/Sub/s1.mkv");
}

TEST_F(mediaHandlers, ExcludedFolderNamedDirectlyIsListed) {
  const json::value v = body(list("path=%24RECYCLE.BIN"));
  EXPECT_EQ(member(v, "total_files")->asInt(), 1);
}

TEST_F(mediaHandlers, LimitAndOffsetAsParsed) {
  for (int i = 0; i < 12; ++i) t.file("Many/f" + std::to_string(100 + i) + ".mkv", 1);
  const struct {
    const char* query;
    std::int64_t limit, offset;
    std::size_t entries;
  } cases[] = {
      {"path=Many", 200, 0, 12},
      {"path=Many&limit=%2B7", 7, 0, 7},
      {"path=Many&limit=+7", 200, 0, 12},
      {"path=Many&limit=%207", 200, 0, 12},  // only "path" is trimmed
      {"path=Many&limit=5000", 1000, 0, 12},
      {"path=Many&limit=1000", 1000, 0, 12},
      {"path=Many&limit=0&offset=-1", 200, 0, 12},
      {"path=Many&limit=5.0&offset=x", 200, 0, 12},
      {"path=Many&limit=99999999999999999999", 200, 0, 12},
      {"path=Many&limit=5&offset=10", 5, 10, 2},
      {"path=Many&offset=50", 200, 50, 0},
      {"path=Many&offset=9223372036854775807&limit=1000", 1000, 9223372036854775807, 0},
      {"path=Many&limit=3&limit=9", 3, 0, 3},
      {"path=Many&limit=%zz&limit=4", 4, 0, 4},
  };
  for (const auto& c : cases) {
    const httpResponse w = list(c.query);
    ASSERT_EQ(w.status, 200) << c.query;
    const json::value v = body(w);
    EXPECT_EQ(member(v, "limit")->asInt(), c.limit) << c.query;
    EXPECT_EQ(member(v, "offset")->asInt(), c.offset) << c.query;
    EXPECT_EQ(member(v, "entries")->elements().size(), c.entries) << c.query;
    EXPECT_EQ(member(v, "total_entries")->asInt(), 12) << c.query;
  }
  // An empty page is still an array.
  EXPECT_NE(list("path=Many&offset=50").body.find("\"entries\": [],"), std::string::npos);
}

TEST_F(mediaHandlers, StatsBeforeAnyScan) {
  const httpResponse w = call("/stats", "GET");
  EXPECT_EQ(w.status, 200);
  std::string root;
  json::appendQuoted(root, t.rootText());
  EXPECT_EQ(w.body, "{\n  \"media_root\": " + root +
                        ",\n  \"last_scan_at\": \"\",\n  \"scan_in_progress\": false,\n  \"files_total\": 0,\n"
                        "  \"bytes_total\": 0,\n  \"last_error\": \"\"\n}\n");
}

TEST_F(mediaHandlers, ScanGatesInOrder) {
  struct row {
    const char* path;
    const char* method;
    bool paired, configOK;
    int status;
    const char* message;
  };
  const row rows[] = {
      {"/media/rescan", "GET", false, false, 405, "method not allowed"},
      {"/media/rescan", "POST", false, false, 403, "pairing required"},
      {"/media/rescan", "POST", true, false, 500, "media config unavailable"},
      {"/stats", "POST", false, false, 405, "method not allowed"},
      {"/stats", "GET", false, false, 403, "pairing required"},
      {"/stats", "GET", true, false, 500, "media config unavailable"},
  };
  for (const auto& r : rows) {
    SetUp();
    if (!r.paired) unpair();
    if (!r.configOK) breakConfig();
    const httpResponse w = call(r.path, r.method);
    EXPECT_EQ(w.status, r.status) << r.method;
    EXPECT_EQ(w.body, std::string(r.message) + "\n") << r.method;
    EXPECT_FALSE(p->scanner.running());  // nothing was started
  }
}

TEST_F(mediaHandlers, RescanThenStats) {
  const httpResponse w = call("/media/rescan", "POST");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\n  \"started\": true\n}\n");
  waitForScan();
  const json::value v = body(call("/stats", "GET"));
  EXPECT_EQ(member(v, "last_scan_at")->asString(), "2024-05-01T08:30:00Z");
  EXPECT_FALSE(member(v, "scan_in_progress")->asBool());
  EXPECT_EQ(member(v, "files_total")->asInt(), 3);  // a.mkv, Movies/m1.mp4, Movies/Sub/s1.mkv
  EXPECT_EQ(member(v, "bytes_total")->asInt(), 1110);
  EXPECT_EQ(member(v, "last_error")->asString(), "");
}

TEST_F(mediaHandlers, RescanWhileRunningIsNotStartedAgain) {
  heldConfig held;
  held.cfg = defaultTestConfig(t.rootText());
  std::thread starter([&] { EXPECT_TRUE(p->scanner.start(held.source())); });
  held.waitEntered();  // a scan is under way
  const httpResponse w = call("/media/rescan", "POST");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\n  \"started\": false\n}\n");
  EXPECT_TRUE(member(body(call("/stats", "GET")), "scan_in_progress")->asBool());
  held.release();
  starter.join();
  waitForScan();
  EXPECT_EQ(held.entered, 1);
}

TEST_F(mediaHandlers, OutcomesAfterFailureAndSuccess) {
  // A failure before any success: error stored, nothing else.
  useRoot(t.textAt("missing"));
  ASSERT_TRUE(p->startScan());
  waitForScan();
  json::value v = body(call("/stats", "GET"));
  EXPECT_NE(member(v, "last_error")->asString().find(t.textAt("missing")), std::string::npos);
  EXPECT_EQ(member(v, "last_scan_at")->asString(), "");
  EXPECT_EQ(member(v, "files_total")->asInt(), 0);

  // A success clears the error and sets time and totals.
  useRoot(t.rootText());
  ASSERT_TRUE(p->startScan());
  waitForScan();
  v = body(call("/stats", "GET"));
  EXPECT_EQ(member(v, "last_error")->asString(), "");
  EXPECT_EQ(member(v, "last_scan_at")->asString(), "2024-05-01T08:30:00Z");
  EXPECT_EQ(member(v, "files_total")->asInt(), 3);

  // A later failure keeps that success's time and totals.
  clock += std::chrono::hours(1);
  useRoot(t.textAt("missing"));
  ASSERT_TRUE(p->startScan());
  waitForScan();
  v = body(call("/stats", "GET"));
  EXPECT_NE(member(v, "last_error")->asString(), "");
  EXPECT_EQ(member(v, "last_scan_at")->asString(), "2024-05-01T08:30:00Z");
  EXPECT_EQ(member(v, "files_total")->asInt(), 3);
  EXPECT_EQ(member(v, "bytes_total")->asInt(), 1110);
  // /stats names the current configuration's root, not the one the last scan walked.
  EXPECT_EQ(member(v, "media_root")->asString(), t.textAt("missing"));
}

// time limit: 60 s
TEST_F(mediaHandlers, ConcurrentStartsStartExactlyOne) {
  // While the test holds the configuration, an accepted scan can neither run nor finish: every other
  // start must see it running.
  heldConfig held;
  held.cfg = defaultTestConfig(t.rootText());
  std::atomic<int> started{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { (p->scanner.start(held.source()) ? started : refused)++; });
  while (refused.load() < 7) std::this_thread::yield();
  held.release();
  for (auto& th : threads) th.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(held.entered, 1);
  waitForScan();
}

TEST_F(mediaHandlers, StartFailsCleanlyWithoutConfiguration) {
  breakConfig();
  EXPECT_FALSE(p->startScan());
  EXPECT_FALSE(p->scanner.running());
  // Nothing of the refused start is left behind: the next start with a configuration runs.
  ASSERT_TRUE(p->scanner.start([this] { return result<agentConfig>(defaultTestConfig(t.rootText())); }));
  waitForScan();
  EXPECT_EQ(p->scanner.outcome().lastScanFiles, 3);
}

TEST_F(mediaHandlers, StopCancelsTheRunningScan) {
  // The scan is accepted and holds its token, but waits for its configuration: a stop now must reach it.
  heldConfig held;
  held.cfg = defaultTestConfig(t.rootText());
  std::thread starter([&] { EXPECT_TRUE(p->scanner.start(held.source())); });
  held.waitEntered();
  p->scanner.stop();  // triggers the token; no task counted yet, so it returns at once
  held.release();
  starter.join();
  waitForScan();
  const json::value v = body(call("/stats", "GET"));
  EXPECT_EQ(member(v, "last_error")->asString(), "context canceled");
  EXPECT_EQ(member(v, "last_scan_at")->asString(), "");
  EXPECT_FALSE(member(v, "scan_in_progress")->asBool());
}

TEST_F(mediaHandlers, StopWaitsForTheOutcome) {
  for (int i = 0; i < 300; ++i) t.file("bulk/f" + std::to_string(i) + ".mkv", 1);
  ASSERT_TRUE(p->startScan());
  p->scanner.stop();
  // Once stopScan returns (well within its bound here) the task has stored its outcome.
  const std::string err = p->scanner.outcome().lastScanErr;
  EXPECT_FALSE(p->scanner.running());
  EXPECT_TRUE(err.empty() || err == "context canceled") << err;
  p->scanner.stop();  // nothing running: returns at once
}

}  // namespace
}  // namespace haldo
