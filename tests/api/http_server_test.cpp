#include "api/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A server on an ephemeral loopback port, with a handler the test supplies.
struct serverFixture : ::testing::Test {
  std::unique_ptr<haldo::httpServer> server;
  std::thread listener;
  haldo::error serveResult;
  unsigned short port = 0;

  void start(haldo::handlerFunc handler, haldo::httpServerSettings settings = {},
             std::function<bool(const haldo::httpRequest&)> mayBlock = [](const haldo::httpRequest&) { return true; }) {
    settings.port = 0;
    server = std::make_unique<haldo::httpServer>(settings, std::move(handler), std::move(mayBlock));
    listener = std::thread([this] { serveResult = server->listenAndServe(); });
    for (int i = 0; i < 500 && server->boundAddress().empty(); ++i) std::this_thread::sleep_for(10ms);
    const auto bound = server->boundAddress();
    ASSERT_FALSE(bound.empty());
    port = static_cast<unsigned short>(std::stoi(bound.substr(bound.rfind(':') + 1)));
  }

  void TearDown() override {
    if (server) {
      EXPECT_FALSE(server->shutdown(5s));
      listener.join();
      EXPECT_FALSE(serveResult) << serveResult.text();
    }
  }

  asio::io_context io;
  tcp::socket connect() {
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    return s;
  }
  static void send(tcp::socket& s, const std::string& data) { asio::write(s, asio::buffer(data)); }
  // Reads one whole reply (headers plus Content-Length bytes); "" when the peer closed first.
  static std::string readReply(tcp::socket& s) {
    asio::streambuf buf;
    boost::system::error_code ec;
    asio::read_until(s, buf, "\r\n\r\n", ec);
    if (ec) return "";
    std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    const auto headerEnd = all.find("\r\n\r\n") + 4;
    std::size_t length = 0;
    const auto cl = all.find("Content-Length: ");
    if (cl != std::string::npos && cl < headerEnd) length = std::stoul(all.substr(cl + 16));
    while (all.size() < headerEnd + length) {
      char tmp[4096];
      const auto n = s.read_some(asio::buffer(tmp), ec);
      if (ec) break;
      all.append(tmp, n);
    }
    return all;
  }
  // Everything until the peer closes.
  static std::string readToClose(tcp::socket& s) {
    std::string all;
    boost::system::error_code ec;
    char tmp[4096];
    while (true) {
      const auto n = s.read_some(asio::buffer(tmp), ec);
      if (ec) break;
      all.append(tmp, n);
    }
    return all;
  }
};

haldo::handlerFunc echoPath() {
  return [](haldo::httpResponse& w, const haldo::httpRequest& r) {
    w.setHeader("Content-Type", "text/plain");
    w.body = r.method + " " + r.path + " " + r.rawQuery + " " + r.body;
  };
}

TEST_F(serverFixture, KeepAliveServesSeveralRequestsOnOneConnection) {
  start(echoPath());
  auto s = connect();
  send(s, "GET /a?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto first = readReply(s);
  EXPECT_NE(first.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(first.find("Date: "), std::string::npos);
  EXPECT_NE(first.find("Content-Length: 11\r\n"), std::string::npos);
  EXPECT_EQ(first.substr(first.size() - 11), "GET /a x=1 ");
  send(s, "POST /b%20c HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody");
  auto second = readReply(s);
  EXPECT_NE(second.find("POST /b c  body"), std::string::npos);
  send(s, "GET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto third = readToClose(s);
  EXPECT_NE(third.find("Connection: close"), std::string::npos);
}

TEST_F(serverFixture, HeadRepliesCarryNoBody) {
  start([](haldo::httpResponse& w, const haldo::httpRequest&) {
    w.status = 405;
    w.body = "method not allowed\n";
  });
  auto s = connect();
  send(s, "HEAD /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto reply = readToClose(s);
  EXPECT_EQ(reply.find("HTTP/1.1 405 Method Not Allowed\r\n"), 0u);
  EXPECT_NE(reply.find("Content-Length: 19\r\n"), std::string::npos);
  EXPECT_EQ(reply.substr(reply.size() - 4), "\r\n\r\n");
}

TEST_F(serverFixture, ASlowHandlerNeverHoldsUpAnotherClient) {
  std::promise<void> fastServed;
  auto fastDone = fastServed.get_future().share();
  start([&](haldo::httpResponse& w, const haldo::httpRequest& r) {
    if (r.path == "/slow") {
      // Blocks until the other client has been served: with a shared queue this would deadlock.
      fastDone.wait();
      w.body = "slow";
    } else {
      fastServed.set_value();
      w.body = "fast";
    }
  });
  auto slow = connect();
  send(slow, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(50ms);
  auto fast = connect();
  send(fast, "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(readReply(fast).find("fast"), std::string::npos);
  EXPECT_NE(readReply(slow).find("slow"), std::string::npos);
}

TEST_F(serverFixture, MalformedAndOversizedRequestsAreRefused) {
  haldo::httpServerSettings settings;
  settings.headerLimit = 4096;
  settings.bodyLimit = 1024;
  std::atomic<int> handled{0};
  start([&](haldo::httpResponse&, const haldo::httpRequest&) { ++handled; }, settings);
  struct {
    std::string request;
    const char* status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET health HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nX: " + std::string(8000, 'a') + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'), "HTTP/1.1 413 Request Entity Too Large"},
      {std::string("GET /\x01 HTTP/1.1\r\n\r\n"), "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    auto s = connect();
    send(s, c.request);
    auto reply = readToClose(s);
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.request.substr(0, 40) << " -> " << reply;
  }
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(serverFixture, SilentClientIsClosedByTheReadHeaderLimit) {
  haldo::httpServerSettings settings;
  settings.readHeaderTimeout = 200ms;
  settings.readTimeout = 200ms;
  start(echoPath(), settings);
  auto s = connect();
  EXPECT_EQ(readToClose(s), "");
  auto slow = connect();
  send(slow, "GET / HTTP/1.1\r\n");  // a header that never completes
  EXPECT_EQ(readToClose(slow), "");
}

TEST_F(serverFixture, IdleKeepAliveConnectionIsClosedAfterTheIdleLimit) {
  haldo::httpServerSettings settings;
  settings.idleTimeout = 200ms;
  start(echoPath(), settings);
  auto s = connect();
  send(s, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(readReply(s), "");
  EXPECT_EQ(readToClose(s), "");
}

TEST_F(serverFixture, ReplyLaterThanTheWriteLimitNeverReachesTheClient) {
  haldo::httpServerSettings settings;
  settings.writeTimeout = 200ms;
  std::promise<void> handlerEnded;
  auto ended = handlerEnded.get_future();
  start([&](haldo::httpResponse& w, const haldo::httpRequest&) {
    std::this_thread::sleep_for(500ms);
    w.body = "late";
    handlerEnded.set_value();
  }, settings);
  auto s = connect();
  send(s, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(readToClose(s), "");
  EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);  // the handler still ran to its end
}

TEST_F(serverFixture, ShutdownClosesIdleConnectionsAndLetsBusyOnesFinish) {
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  start([&](haldo::httpResponse& w, const haldo::httpRequest& r) {
    if (r.path == "/busy") {
      entered.set_value();
      releaseFuture.wait();
    }
    w.body = "done";
  });
  auto idle = connect();
  send(idle, "GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(readReply(idle).find("done"), std::string::npos);
  auto busy = connect();
  send(busy, "GET /busy HTTP/1.1\r\nHost: x\r\n\r\n");
  entered.get_future().wait();

  auto stopped = std::async(std::launch::async, [&] { return server->shutdown(5s); });
  EXPECT_EQ(readToClose(idle), "");  // the idle connection is closed at once
  release.set_value();
  auto reply = readToClose(busy);
  EXPECT_NE(reply.find("done"), std::string::npos);
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  EXPECT_FALSE(stopped.get());
  listener.join();
  EXPECT_FALSE(serveResult);
  server.reset();
}

TEST_F(serverFixture, ShutdownReportsTheDeadlineWhenARequestOutlivesIt) {
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  start([&](haldo::httpResponse&, const haldo::httpRequest&) {
    entered.set_value();
    releaseFuture.wait();
  });
  auto busy = connect();
  send(busy, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  entered.get_future().wait();
  auto err = server->shutdown(100ms);
  EXPECT_EQ(err.text(), "context deadline exceeded");
  release.set_value();
  EXPECT_FALSE(server->shutdown(5s));
  listener.join();
  server.reset();
}

TEST_F(serverFixture, SecondServerOnTheSamePortFailsToBind) {
  start(echoPath());
  haldo::httpServerSettings settings;
  settings.port = port;
  haldo::httpServer second(settings, echoPath());
  auto err = second.listenAndServe();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: ", 0), 0u) << err.text();
  // The first one still serves.
  auto s = connect();
  send(s, "GET /still HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(readToClose(s).find("GET /still"), std::string::npos);
}

}  // namespace
