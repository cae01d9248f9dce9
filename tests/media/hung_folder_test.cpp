// A folder under the media root whose file system does not answer (an offline share, a cloud
// placeholder, a user's FUSE mount), stood for by the folder reading's test seam, which blocks when
// that folder is opened: it holds only the listings that need it, never other clients' listings or
// the rescans to come, and nothing it holds outlives its deadline.
#include <gtest/gtest.h>

#include "shell/through_table.h"

#include <boost/asio.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/http_server.h"
#include "api/router.h"
#include "json/json_read.h"
#include "media/listing_queue.h"
#include "media/media_fixture.h"
#include "platform/folder_seams.h"
#include "shell/media_endpoints.h"
#include "store/config_store.h"
#include "store/state_store.h"
#include "store/test_folder.h"

namespace haldo {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Makes every folder named `name` block when it is opened, until released (always, at the latest
// when the hold ends).
class folderHold {
 public:
  explicit folderHold(std::string name) : name_(std::move(name)) {
    platform::setFolderOpenHook([this](std::string_view path) {
      const auto cut = path.find_last_of("/\\\\");
      if (path.substr(cut == std::string_view::npos ? 0 : cut + 1) != name_) return;
      std::unique_lock lock(mu_);
      ++entered_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
    });
  }
  ~folderHold() {
    release();
    platform::setFolderOpenHook(nullptr);
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool waitEntered(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return entered_ >= n; });
  }

 private:
  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool released_ = false;
};

// The media endpoints behind the agent's HTTP server (its media lane of 4 workers), paired, on a
// library with a plain folder and one that will not answer, with short limits.
struct hungFolder : ::testing::Test {
  testing::mediaTree t;
  testing::testFolder data;
  folderHold hold{"Hung"};
  stateStore states{data.path(), [] { return wallTime{} + std::chrono::seconds(1714552200); }};
  configStore configs{data.path()};
  mediaScanner scanner{[] { return wallTime{} + std::chrono::seconds(1714552200); }, 300ms};
  listingQueue listings;
  mediaEndpoints group{states, configs, listings, scanner, 1500ms};
  router routes;
  std::unique_ptr<httpServer> server;
  std::thread serving;
  unsigned short port = 0;

  void SetUp() override {
    t.file("b.mkv", 1);
    t.file("Plain/a.mkv", 2);
    t.file("Hung/x.mkv", 4);
    ASSERT_TRUE(states.update([](agentState& s) { s.Paired = true; }).ok());
    const agentConfig cfg = testing::defaultTestConfig(t.rootText());
    ASSERT_TRUE(configs.update([&cfg](agentConfig& c) { c = cfg; }).ok());
    addRoutes(routes, {.media = &group}, states);
    httpServerSettings settings;
    settings.port = 0;
    server = std::make_unique<httpServer>(settings, std::bind_front(&router::find, &routes));
    serving = std::thread([this] { (void)server->listenAndServe(); });
    for (int i = 0; i < 500 && server->boundAddress().empty(); ++i) std::this_thread::sleep_for(10ms);
    const auto bound = server->boundAddress();
    ASSERT_FALSE(bound.empty());
    port = static_cast<unsigned short>(std::stoi(bound.substr(bound.rfind(':') + 1)));
  }
  void TearDown() override {
    hold.release();
    waitIdle();
    // As the agent's stop does: the scan's task may still be on its way out when it shows idle, and
    // it uses the scanner until its last step.
    scanner.stop();
    (void)server->shutdown(5s);
    serving.join();
  }

  // The status line and body of one GET, "" when no reply came.
  std::future<std::string> get(const std::string& target) {
    return std::async(std::launch::async, [this, target] {
      asio::io_context io;
      tcp::socket s(io);
      boost::system::error_code ec;
      s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
      if (ec) return std::string();
      const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      asio::write(s, asio::buffer(request), ec);
      std::string all;
      char tmp[4096];
      while (!ec) {
        const auto n = s.read_some(asio::buffer(tmp), ec);
        all.append(tmp, n);
      }
      const auto head = all.find("\r\n\r\n");
      return head == std::string::npos ? std::string() : all.substr(9, 3) + " " + all.substr(head + 4);
    });
  }
  static std::string within(std::future<std::string>& f, std::chrono::seconds limit) {
    return f.wait_for(limit) == std::future_status::ready ? f.get() : "no reply in time";
  }

  httpResponse call(const char* path, const char* method) {
    httpRequest r;
    r.method = method;
    r.path = path;
    return testing::throughTable({.media = &group}, states, r);
  }
  bool rescan() {
    auto v = json::parseDocument(call("/media/rescan", "POST").body);
    return v.ok() && !v->members().empty() && v->members().front().second.asBool();
  }
  bool waitIdle(std::chrono::seconds limit = 10s) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (scanner.running() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(5ms);
    return !scanner.running();
  }
  std::string stat(std::string_view key) {
    auto v = json::parseDocument(call("/stats", "GET").body);
    if (!v.ok()) return "";
    for (const auto& [k, x] : v->members())
      if (k == key) return x.type() == json::value::kind::string ? x.asString() : std::to_string(x.asInt());
    return "";
  }
};

TEST_F(hungFolder, ListingsStuckInAFolderThatDoesNotAnswerHoldNoOneElse) {
  std::vector<std::future<std::string>> stuck;
  for (int i = 0; i < 8; ++i) stuck.push_back(get("/media/list?path=Hung&offset=" + std::to_string(i)));
  ASSERT_TRUE(hold.waitEntered(1));
  std::this_thread::sleep_for(200ms);  // the others have come and wait for that reading

  // More listings than the media lane has workers wait for the folder; others are answered.
  for (const char* other : {"/media/list?path=Plain", "/media/list"}) {
    auto f = get(other);
    const std::string got = within(f, 5s);
    EXPECT_EQ(got.substr(0, 3), "200") << other << ": " << got;
  }
  // The stuck ones are answered by their deadline, with the reason.
  for (auto& f : stuck) EXPECT_EQ(within(f, 5s), "503 media folder not answering\n");

  // Once the folder answers again, it is listed.
  hold.release();
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  std::string got;
  do {
    auto f = get("/media/list?path=Hung");
    got = within(f, 5s);
  } while (got.substr(0, 3) != "200" && std::chrono::steady_clock::now() < giveUp);
  EXPECT_EQ(got.substr(0, 3), "200") << got;
}

TEST_F(hungFolder, AScanBlockedInAFolderEndsAndANewOneCanStart) {
  EXPECT_TRUE(rescan());
  ASSERT_TRUE(hold.waitEntered(1));
  ASSERT_TRUE(waitIdle()) << "the scan is still in progress";
  const std::string err = stat("last_error");
  EXPECT_NE(err.find("does not answer"), std::string::npos) << err;
  EXPECT_NE(err.find("Hung"), std::string::npos) << "the error names the folder: " << err;

  // A new scan starts; blocked in the same folder while the first walk still is, it waits (at most
  // one walk is left behind), and once the folder answers both end and the new one is stored.
  EXPECT_TRUE(rescan());
  ASSERT_TRUE(hold.waitEntered(2));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(scanner.running());
  hold.release();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(stat("last_error"), "");
  EXPECT_EQ(stat("files_total"), "3");
}

// Readings that never end hold at most the hard cap of reader threads; past it a listing is told
// the readers are busy, and each blocked reading's thread is replaced while the cap allows.
TEST(ListingReaders, BlockedReadingsHoldAtMostTheThreadCap) {
  listingQueue q(listingQueue::limits{2, 3});
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  const auto blocked = [&](const std::vector<pageRequest>& pages) -> result<std::vector<mediaListing>> {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    return std::vector<mediaListing>(pages.size());
  };
  std::vector<std::string> answers;
  for (int i = 0; i < 5; ++i) {
    auto got = q.list("folder " + std::to_string(i), {0, 1}, blocked, std::chrono::steady_clock::now() + 300ms);
    answers.push_back(got.ok() ? "listed" : got.err().text());
    EXPECT_LE(q.threads(), 3) << i;
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"media folder not answering", "media folder not answering",
                                               "media folder not answering", "media folders busy",
                                               "media folders busy"}));
  EXPECT_EQ(q.leftBehind(), 3);
  {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (q.leftBehind() > 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(q.leftBehind(), 0);
  auto fine = q.list("folder 0", {0, 1}, blocked, std::chrono::steady_clock::now() + 5s);
  EXPECT_TRUE(fine.ok());
}

}  // namespace
}  // namespace haldo
