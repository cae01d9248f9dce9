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

// What the server tells about requests: the request log's reports (status and what went wrong, ""
// when the reply was written whole) and the server's own lines.
struct serverReports {
  std::mutex mu;
  std::vector<std::string> done;
  std::vector<std::string> lines;

  bool wanted = false;  // the server is to make a report for every request
  // Asks for the reports of the server that serves `next`.
  haldo::handlerFunc wrap(haldo::handlerFunc next) {
    wanted = true;
    return next;
  }
  // The request log the server is given: each report kept as "path status undelivered".
  std::function<haldo::requestReport(const haldo::httpRequest&)> requestLog() {
    return [this](const haldo::httpRequest& r) -> haldo::requestReport {
      return [this, path = r.path](int status, std::string_view undelivered) {
        std::lock_guard lock(mu);
        done.push_back(path + " " + std::to_string(status) + " " + std::string(undelivered));
      };
    };
  }
  // Where the server writes its own lines.
  haldo::logLineFn sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    };
  }
  std::vector<std::string> doneNow() {
    std::lock_guard lock(mu);
    return done;
  }
  std::vector<std::string> linesNow() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// Routes that give every request to `handler`, run where the server reads it.
haldo::routeFunc inlineRoutes(haldo::handlerFunc handler) {
  auto shared = std::make_shared<haldo::handlerFunc>(std::move(handler));
  return [shared](haldo::httpResponse&, const haldo::httpRequest&) { return haldo::routeStep{shared.get()}; };
}

// A server on an ephemeral loopback port, with a handler the test supplies.
struct serverFixture : ::testing::Test {
  serverReports reports;
  std::unique_ptr<haldo::httpServer> server;
  std::thread listener;
  haldo::error serveResult;
  unsigned short port = 0;

  // `lane` tells where the handler runs for each request: inline (none) or on a worker of a lane.
  using laneFn = std::function<haldo::workLane(const haldo::httpRequest&)>;
  void start(haldo::handlerFunc handler, haldo::httpServerSettings settings = {},
             laneFn lane = [](const haldo::httpRequest&) { return haldo::workLane::local; }) {
    settings.port = 0;
    settings.log = reports.sink();
    if (reports.wanted) settings.requestLog = reports.requestLog();
    auto inner = std::make_shared<haldo::handlerFunc>(std::move(handler));
    haldo::routeFunc routes = [inner, lane](haldo::httpResponse&, const haldo::httpRequest& r) {
      return haldo::routeStep{inner.get(), lane(r)};
    };
    server = std::make_unique<haldo::httpServer>(settings, std::move(routes));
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
  // One request on a fresh connection; everything the server sends until it closes.
  std::string exchange(const std::string& request) {
    auto s = connect();
    send(s, request);
    return readToClose(s);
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
  send(s, "POST /b%20c HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nbody");
  auto second = readReply(s);
  EXPECT_NE(second.find("POST /b c  body"), std::string::npos);
  send(s, "GET /c HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  auto third = readToClose(s);
  EXPECT_NE(third.find("Connection: close"), std::string::npos);
}

// The reply's status line and header as the client reads them, for each HTTP version and for headers
// the handler sets that the server itself decides.
TEST_F(serverFixture, TheReplyHeaderFollowsTheRequestAndOverridesWhatTheServerDecides) {
  start([](haldo::httpResponse& w, const haldo::httpRequest& r) {
    if (r.rawQuery == "dated") w.setHeader("Date", "Thu, 01 Jan 1970 00:00:00 GMT");
    if (r.rawQuery == "lengths") {
      w.setHeader("Content-Length", "999");
      w.setHeader("Connection", "upgrade");
    }
    if (r.rawQuery == "unknown") w.status = 299;
    w.body = "abc";
  });
  struct {
    std::string request;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"GET /?plain HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
       {"HTTP/1.1 200 OK\r\n", "\r\nDate: ", "\r\nConnection: close\r\n", "\r\nContent-Length: 3\r\n\r\nabc"},
       {"keep-alive"}},
      {"GET /?plain HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", {"HTTP/1.0 200 OK\r\n", "Content-Length: 3\r\n"}, {"Connection"}},
      {"GET /?dated HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
       {"\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\n"}, {"GMT\r\nDate: "}},
      {"GET /?lengths HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
       {"\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc"}, {"999", "upgrade"}},
      {"GET /?unknown HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", {"HTTP/1.1 299 <unknown-status>\r\n"}, {}},
  };
  for (const auto& c : cases) {
    const auto reply = exchange(c.request);
    for (const auto& want : c.present) EXPECT_NE(reply.find(want), std::string::npos) << c.request << " -> " << reply;
    for (const auto& unwanted : c.absent) EXPECT_EQ(reply.find(unwanted), std::string::npos) << c.request << " -> " << reply;
  }
  // An HTTP/1.0 client that asks to keep the connection is told so, and can send a second request.
  auto s = connect();
  send(s, "GET /?plain HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_NE(readReply(s).find("\r\nConnection: keep-alive\r\n"), std::string::npos);
  send(s, "GET /?plain HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(readToClose(s).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
}

// A connection keeps its request from one request to the next: nothing of an earlier request (a
// header, a body, a query) may show through in a later, smaller one.
TEST_F(serverFixture, EachRequestOnAConnectionSeesOnlyItsOwnFieldsAndBody) {
  start([](haldo::httpResponse& w, const haldo::httpRequest& r) {
    w.body = r.method + " " + r.path + "?" + r.rawQuery + " [" + r.body + "]";
    for (const auto& [name, value] : r.headers) w.body += " " + name + "=" + value;
  });
  auto s = connect();
  send(s, "POST /first/long/path?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-One: 1\r\nX-Two: 2\r\nContent-Length: 4\r\n\r\nbody");
  const auto first = readReply(s);
  EXPECT_NE(first.find("POST /first/long/path?a=1 [body] Host=127.0.0.1 X-One=1 X-Two=2 Content-Length=4"), std::string::npos)
      << first;
  send(s, "GET /b HTTP/1.1\r\nhost: 127.0.0.2\r\n\r\n");
  const auto second = readReply(s);
  EXPECT_EQ(second.substr(second.find("\r\n\r\n") + 4), "GET /b? [] host=127.0.0.2") << second;
  send(s, "POST /c HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\nhi\r\n0\r\n\r\n");
  const auto third = readToClose(s);
  EXPECT_NE(third.find("POST /c? [hi] Host=localhost Transfer-Encoding=chunked Connection=close"), std::string::npos) << third;
}

TEST_F(serverFixture, HeadRepliesCarryNoBody) {
  start([](haldo::httpResponse& w, const haldo::httpRequest&) {
    w.status = 405;
    w.body = "method not allowed\n";
  });
  auto s = connect();
  send(s, "HEAD /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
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
  send(slow, "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::this_thread::sleep_for(50ms);
  auto fast = connect();
  send(fast, "GET /fast HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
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
      {"GET /a%zz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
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
  send(s, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(readReply(s), "");
  EXPECT_EQ(readToClose(s), "");
}

TEST_F(serverFixture, ReplyLaterThanTheWriteLimitNeverReachesTheClient) {
  haldo::httpServerSettings settings;
  settings.writeTimeout = 200ms;
  std::promise<void> handlerEnded;
  auto ended = handlerEnded.get_future();
  start(reports.wrap([&](haldo::httpResponse& w, const haldo::httpRequest&) {
    std::this_thread::sleep_for(500ms);
    w.body = "late";
    handlerEnded.set_value();
  }), settings);
  auto s = connect();
  send(s, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(readToClose(s), "");
  EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);  // the handler still ran to its end
  // The request log hears that the client got nothing, not the handler's 200.
  ASSERT_TRUE(server->shutdown(5s).text().empty());
  EXPECT_EQ(reports.doneNow(), std::vector<std::string>{"/ 200 the write time limit passed before the reply was ready"});
}

TEST_F(serverFixture, TheRequestLogHearsWhatTheClientGot) {
  start(reports.wrap(echoPath()));
  auto s = connect();
  send(s, "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(readReply(s), "");
  send(s, "GET /b HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(readToClose(s), "");
  ASSERT_TRUE(server->shutdown(5s).text().empty());
  EXPECT_EQ(reports.doneNow(), (std::vector<std::string>{"/a 200 ", "/b 200 "}));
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
  send(idle, "GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(readReply(idle).find("done"), std::string::npos);
  auto busy = connect();
  send(busy, "GET /busy HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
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
  send(busy, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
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
  haldo::httpServer second(settings, inlineRoutes(echoPath()));
  auto err = second.listenAndServe();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: ", 0), 0u) << err.text();
  // The first one still serves.
  auto s = connect();
  send(s, "GET /still HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(readToClose(s).find("GET /still"), std::string::npos);
}

// The listener tries again while another program holds the port: a server whose bind failed must be
// able to listen once the port is free, with nothing of the failed try left open.
TEST_F(serverFixture, AServerWhoseBindFailedListensOnceThePortIsFree) {
  start(echoPath());
  haldo::httpServerSettings settings;
  settings.port = port;
  haldo::httpServer second(settings, inlineRoutes(echoPath()));
  ASSERT_TRUE(second.listen());
  ASSERT_TRUE(second.listen());  // and again, as the listener's retries do
  EXPECT_FALSE(server->shutdown(5s));
  listener.join();
  server.reset();

  const auto err = second.listen();
  ASSERT_FALSE(err) << err.text();
  haldo::error served;
  std::thread serving([&] { served = second.serve(); });
  auto s = connect();
  send(s, "GET /again HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(readToClose(s).find("GET /again"), std::string::npos);
  EXPECT_FALSE(second.shutdown(5s));
  serving.join();
  EXPECT_FALSE(served) << served.text();
}

TEST_F(serverFixture, AHeaderPastTheLimitGets431AndNeverReachesTheParser) {
  std::atomic<int> handled{0};
  start(reports.wrap([&](haldo::httpResponse&, const haldo::httpRequest&) { ++handled; }));  // default limits
  // 65,534 bytes and more is what the parser cannot hold at all; 20 KiB is past the server's limit.
  for (std::size_t size : {std::size_t{20 * 1024}, std::size_t{65534}, std::size_t{65535}}) {
    auto s = connect();
    boost::system::error_code ignored;  // the server may close before it has read everything
    asio::write(s, asio::buffer("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: " + std::string(size, 'a') + "\r\n\r\n"), ignored);
    const auto reply = readToClose(s);
    EXPECT_EQ(reply.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << size << ": " << reply;
  }
  EXPECT_EQ(handled.load(), 0);
  const auto reply = exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: " + std::string(8000, 'a') + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
}

TEST_F(serverFixture, AFailureInAHandlerOrInTheReplyClosesOnlyThatConnection) {
  start(reports.wrap([](haldo::httpResponse& w, const haldo::httpRequest& r) {
    if (r.path == "/throws") throw std::runtime_error("boom");
    if (r.path == "/throws-other") throw 42;
    if (r.path == "/huge-header") w.setHeader("X-Huge", std::string(70000, 'h'));  // past what a reply can hold
    w.body = "ok";
  }), {}, [](const haldo::httpRequest& r) { return r.rawQuery == "worker" ? haldo::workLane::local : haldo::workLane::none; });
  auto kept = connect();  // a connection that goes on through all of it
  send(kept, "GET /before HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(readReply(kept).find("ok"), std::string::npos);
  for (const char* path : {"/throws", "/throws-other", "/huge-header"}) {
    for (const char* where : {"inline", "worker"}) {
      auto s = connect();
      send(s, std::string("GET ") + path + "?" + where + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      EXPECT_EQ(readToClose(s), "") << path << " " << where;
    }
  }
  send(kept, "GET /after HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(readToClose(kept).find("ok"), std::string::npos);
  ASSERT_TRUE(server->shutdown(5s).text().empty());
  const auto done = reports.doneNow();
  ASSERT_EQ(done.size(), 8u);
  EXPECT_EQ(done[1], "/throws 200 the handler failed: boom");
  EXPECT_EQ(done[3], "/throws-other 200 the handler failed: unknown exception");
  EXPECT_EQ(done[5].rfind("/huge-header 200 server error: ", 0), 0u) << done[5];
  EXPECT_TRUE(reports.linesNow().empty());
}

TEST_F(serverFixture, TransferCodingsOtherThanChunkedGet501AndAClose) {
  std::atomic<int> handled{0};
  start(reports.wrap([&](haldo::httpResponse& w, const haldo::httpRequest& r) {
    ++handled;
    w.body = r.body;
  }));
  const std::string smuggled = "GET /second HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (const char* coding : {"xchunked", "gzip", "gzip, chunked", "chunked, identity", "identity", "chunked;x=1"}) {
    const auto reply = exchange(std::string("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: ") + coding + "\r\n\r\n" + smuggled);
    EXPECT_EQ(reply.rfind("HTTP/1.1 501 Not Implemented\r\n", 0), 0u) << coding << ": " << reply;
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << coding << ": " << reply;
  }
  // Chunked twice: the parser itself refuses it.
  const auto reply2 =
      exchange("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
  EXPECT_TRUE(reply2.rfind("HTTP/1.1 501 ", 0) == 0 || reply2.rfind("HTTP/1.1 400 ", 0) == 0) << reply2;
  EXPECT_EQ(handled.load(), 0);
  const auto reply = exchange(
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding:  Chunked \r\nConnection: close\r\n\r\n4\r\nbody\r\n0\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_EQ(reply.substr(reply.size() - 4), "body");
}

TEST_F(serverFixture, ASecondHostOrAForeignAbsoluteTargetGets400) {
  std::atomic<int> handled{0};
  start(reports.wrap([&](haldo::httpResponse& w, const haldo::httpRequest& r) {
    ++handled;
    w.body = r.path;
  }));
  for (const char* request : {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
                              "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n\r\n",
                              "GET http://evil.example/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                              "GET http://127.0.0.1:19422.evil.example/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                              "GET http://evil.example HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                              "GET http:///health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}) {
    const auto reply = exchange(request);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << request << " -> " << reply;
  }
  EXPECT_EQ(handled.load(), 0);
  const auto reply = exchange("GET http://127.0.0.1:19422/health?x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_EQ(reply.substr(reply.size() - 7), "/health");
}

// Asking a half-closed client whether it is still there holds a worker for a few milliseconds, so a
// request asks once: a handler that checks again before it takes effect (as a pairing approval does)
// finds the client present without a second round of interim replies.
TEST_F(serverFixture, AHalfClosedClientIsAskedOncePerRequest) {
  haldo::httpServerSettings settings;
  settings.maxWorkers = 1;
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  std::atomic<int> sawGone{0}, asked{0};
  start([&](haldo::httpResponse& w, const haldo::httpRequest& r) {
    if (r.path == "/block") {
      entered.set_value();
      releaseFuture.wait();
    } else {
      for (int i = 0; i < 2; ++i) {
        ++asked;
        if (r.clientGone && r.clientGone()) ++sawGone;
      }
    }
    w.body = "done";
  }, settings);
  auto blocker = connect();
  send(blocker, "GET /block HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  entered.get_future().wait();
  auto halfClosed = connect();
  send(halfClosed, "GET /ask HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  for (int i = 0; i < 1000 && server->queuedRequests() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server->queuedRequests(), 1u);
  halfClosed.shutdown(tcp::socket::shutdown_send);
  release.set_value();
  EXPECT_NE(readReply(blocker).find("done"), std::string::npos);
  const auto reply = readToClose(halfClosed);
  EXPECT_EQ(reply.substr(reply.size() - 4), "done") << reply;
  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(sawGone.load(), 0);
  std::size_t interims = 0;
  for (auto at = reply.find("HTTP/1.1 100 Continue"); at != std::string::npos; at = reply.find("HTTP/1.1 100 Continue", at + 1))
    ++interims;
  EXPECT_EQ(interims, 2u) << "asked more than once: " << reply;
}

// A queued request is dropped when its client has gone by its turn, as its socket tells, whatever it
// sent after the request; a client that only shut its sending side still gets its reply (after
// interim 100 Continue replies, which its closed twin answers with a reset).
TEST_F(serverFixture, ARequestWhoseClientLeftWhileItWaitedForAWorkerIsDropped) {
  haldo::httpServerSettings settings;
  settings.maxWorkers = 1;
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  std::atomic<int> counted{0};
  start(reports.wrap([&](haldo::httpResponse& w, const haldo::httpRequest& r) {
    if (r.path == "/block") {
      entered.set_value();
      releaseFuture.wait();
    } else {
      ++counted;
    }
    w.body = "done";
  }), settings);
  auto blocker = connect();
  send(blocker, "GET /block HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  entered.get_future().wait();
  struct way {
    const char* name;
    std::function<void(tcp::socket&)> leave;
  };
  const way gone[] = {
      {"closes", [](tcp::socket& s) { s.close(); }},
      {"sends one byte more, then closes",
       [](tcp::socket& s) {
         send(s, "G");
         std::this_thread::sleep_for(20ms);
         s.close();
       }},
      {"sends a whole request more, then closes",
       [](tcp::socket& s) {
         send(s, "GET /count HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
         std::this_thread::sleep_for(20ms);
         s.close();
       }},
      {"resets",
       [](tcp::socket& s) {
         s.set_option(asio::socket_base::linger(true, 0));
         s.close();
       }},
  };
  std::vector<tcp::socket> clients;
  for (std::size_t i = 0; i < std::size(gone); ++i) {
    clients.push_back(connect());
    send(clients.back(), "GET /count HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  auto halfClosed = connect();
  send(halfClosed, "GET /count HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto waiting = connect();
  send(waiting, "GET /count HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::size_t queued = std::size(gone) + 2;
  for (int i = 0; i < 1000 && server->queuedRequests() < queued; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server->queuedRequests(), queued) << "requests past the bound wait in a queue";
  for (std::size_t i = 0; i < std::size(gone); ++i) gone[i].leave(clients[i]);
  halfClosed.shutdown(tcp::socket::shutdown_send);
  release.set_value();
  EXPECT_NE(readReply(blocker).find("done"), std::string::npos);
  EXPECT_NE(readReply(waiting).find("done"), std::string::npos);
  const auto halfReply = readToClose(halfClosed);
  EXPECT_EQ(halfReply.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << halfReply;
  EXPECT_NE(halfReply.find("\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << halfReply;
  EXPECT_EQ(halfReply.substr(halfReply.size() - 4), "done") << halfReply;
  EXPECT_EQ(counted.load(), 2) << "only the client that waits and the half-closed one were served";
  ASSERT_TRUE(server->shutdown(5s).text().empty());
  const auto lines = reports.linesNow();
  ASSERT_EQ(lines.size(), std::size(gone));
  for (const auto& line : lines) {
    EXPECT_EQ(line.rfind("GET /count 127.0.0.1:", 0), 0u) << line;
    EXPECT_NE(line.find(" dropped: the client left before a worker was free"), std::string::npos) << line;
  }
}

// Requests that try to make a connection hold more than its limits, each in another place where bytes
// enter: refused with the status the table names before the handler runs, and the connection closed.
TEST_F(serverFixture, EveryByteOfARequestCountsAgainstItsBudget) {
  std::atomic<int> handled{0};
  start([&](haldo::httpResponse&, const haldo::httpRequest&) { ++handled; });  // 16 KiB head, 1 MiB body
  const std::string chunked = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const auto repeat = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"50,000 small fields", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + repeat("a:b\r\n", 50000) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"6,000 empty trailer fields (24 KB)", chunked + "1\r\na\r\n0\r\n" + repeat("a:\r\n", 6000) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"40,000 empty trailer fields (160 KB)", chunked + "1\r\na\r\n0\r\n" + repeat("a:\r\n", 40000) + "\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"a chunk extension of 200 KB", chunked + "1;a=" + std::string(200000, 'b') + "\r\na\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"40 chunk extensions of 500 bytes", chunked + repeat("1;" + std::string(500, 'e') + "\r\na\r\n", 40) + "0\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"a trailer field of 200 KB", chunked + "0\r\nX: " + std::string(200000, 'c') + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"a chunked body past the body limit", chunked + repeat("4000\r\n" + std::string(0x4000, 'd') + "\r\n", 65) + "0\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large\r\n"},
  };
  for (const auto& c : cases) {
    auto s = connect();
    boost::system::error_code ignored;  // the server may close before it has read everything
    asio::write(s, asio::buffer(c.request), ignored);
    const auto reply = readToClose(s);
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.name << ": " << reply.substr(0, 80);
  }
  EXPECT_EQ(handled.load(), 0);
  // Within the limits, the same shapes are served.
  const auto fine = exchange(chunked.substr(0, chunked.size() - 2) + "Connection: close\r\n\r\n" + "1;ext=1\r\na\r\n0\r\n" +
                             repeat("a:\r\n", 100) + "\r\n");
  EXPECT_EQ(fine.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << fine;
}

TEST_F(serverFixture, HTTP11WithoutAHostOrWithAnEmptyOneGets400) {
  std::atomic<int> handled{0};
  start([&](haldo::httpResponse& w, const haldo::httpRequest&) {
    ++handled;
    w.body = "ok";
  }, {}, [](const haldo::httpRequest&) { return haldo::workLane::none; });
  struct {
    const char* request;
    const char* status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\nHost:   \r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET http://127.0.0.1/ HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:19422\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
  };
  for (const auto& c : cases) {
    const auto reply = exchange(c.request);
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.request << " -> " << reply;
  }
  EXPECT_EQ(handled.load(), 2);
}

// After a large request, a kept-alive connection lets go of the room it took: the request it keeps
// for the next one holds a small body and a short field list again.
TEST_F(serverFixture, AKeptAliveConnectionKeepsLittleOfALargeRequest) {
  std::mutex mu;
  std::vector<std::size_t> bodyRoom, fieldSlots;
  start([&](haldo::httpResponse& w, const haldo::httpRequest& r) {
    std::lock_guard lock(mu);
    bodyRoom.push_back(r.body.capacity());
    fieldSlots.push_back(r.headers.capacity());
    w.body = std::to_string(r.body.size());
  });
  auto s = connect();
  const std::string small = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send(s, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n" + std::string(1 << 20, 'b'));
  EXPECT_NE(readReply(s).find("1048576"), std::string::npos);
  send(s, small);
  EXPECT_NE(readReply(s), "");
  std::string fields = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 400; ++i) fields += "X-F" + std::to_string(i) + ": " + std::string(20, 'v') + "\r\n";
  send(s, fields + "\r\n");
  EXPECT_NE(readReply(s), "");
  send(s, small);
  EXPECT_NE(readReply(s), "");
  std::lock_guard lock(mu);
  ASSERT_EQ(bodyRoom.size(), 4u);
  EXPECT_GE(bodyRoom[0], std::size_t{1} << 20);
  EXPECT_LE(bodyRoom[1], 16u * 1024) << "the 1 MiB body's room was kept";
  EXPECT_GE(fieldSlots[2], 400u);
  EXPECT_LE(fieldSlots[3], 32u) << "the 400 fields' room was kept";
}

// Each request gives its share of the byte budget back: a kept-alive connection can send bodies and
// large heads, one after the other, many times the budget in all.
TEST_F(serverFixture, TheByteBudgetIsGivenBackAfterEachRequest) {
  haldo::httpServerSettings settings;
  settings.byteBudget = 128 * 1024;  // 64 KiB for bodies and read buffers
  start([](haldo::httpResponse& w, const haldo::httpRequest& r) { w.body = std::to_string(r.body.size()); }, settings);
  auto s = connect();
  for (int i = 0; i < 20; ++i) {
    const std::string body(30000, 'b');
    send(s, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(10000, 'p') + "\r\nContent-Length: 30000\r\n\r\n" + body);
    const auto reply = readReply(s);
    ASSERT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << i << ": " << reply;
    EXPECT_EQ(reply.substr(reply.size() - 5), "30000");
  }
}

// At the cap, a new client is served and the connection idle for longest makes room; the others go on.
TEST_F(serverFixture, AtTheConnectionCapTheLongestIdleConnectionMakesRoom) {
  haldo::httpServerSettings settings;
  settings.maxConnections = 4;
  settings.readHeaderTimeout = settings.readTimeout = 60s;  // only the cap closes a connection here
  start(echoPath(), settings, [](const haldo::httpRequest&) { return haldo::workLane::none; });
  ASSERT_EQ(server->connectionCap(), 4u);
  auto oldest = connect();
  for (int i = 0; i < 500 && server->openConnections() < 1; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(20ms);
  std::vector<tcp::socket> others;
  for (int i = 0; i < 3; ++i) {
    others.push_back(connect());
    send(others.back(), "GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(readReply(others.back()).find("GET /other"), std::string::npos);
  }
  ASSERT_EQ(server->openConnections(), 4u);
  auto fresh = connect();
  send(fresh, "GET /new HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(readReply(fresh).find("GET /new"), std::string::npos);
  auto closed = std::async(std::launch::async, [&] { return readToClose(oldest); });
  const bool wasClosed = closed.wait_for(20s) == std::future_status::ready;
  if (!wasClosed) oldest.shutdown(tcp::socket::shutdown_both);
  EXPECT_TRUE(wasClosed) << "the longest idle connection is closed";
  EXPECT_EQ(closed.get(), "");
  EXPECT_EQ(server->openConnections(), 4u);
  for (auto& o : others) {
    send(o, "GET /again HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(readReply(o).find("GET /again"), std::string::npos);
  }
}

// At the cap, the connection that has spent longest on an unfinished request (a head that stalls, or a
// whole head followed by a body that stalls) makes room before any idle one: slow requests filling the
// cap never keep out a client that sends its request at once, and each newcomer closes only the oldest
// of them.
TEST_F(serverFixture, AtTheConnectionCapTheOldestUnfinishedRequestMakesRoomBeforeIdleOnes) {
  struct stall {
    const char* what;
    std::string begun;  // what a slow client sends at first (after "GET /slowN")
    std::string rest;   // what ends its request
  };
  const stall stalls[] = {
      {"an unfinished head", " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", "\r\n\r\n"},
      {"an unfinished body", " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 6\r\n\r\nabc", "def"},
  };
  for (const stall& st : stalls) {
    SCOPED_TRACE(st.what);
    if (server) {
      ASSERT_FALSE(server->shutdown(5s));
      listener.join();
    }
    haldo::httpServerSettings settings;
    settings.maxConnections = 4;
    settings.readHeaderTimeout = settings.readTimeout = 60s;  // only the cap closes a connection here
    start(echoPath(), settings, [](const haldo::httpRequest&) { return haldo::workLane::none; });
    ASSERT_EQ(server->connectionCap(), 4u);
    const auto openNow = [&](std::size_t n) {
      for (int i = 0; i < 500 && server->openConnections() != n; ++i) std::this_thread::sleep_for(10ms);
      return server->openConnections();
    };
    // The oldest connection is idle between requests; three others each begin a request and stall in it.
    auto idle = connect();
    send(idle, "GET /idle HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_NE(readReply(idle).find("GET /idle"), std::string::npos);
    std::vector<tcp::socket> slow;
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(20ms);
      slow.push_back(connect());
      send(slow.back(), "GET /slow" + std::to_string(i) + st.begun);
      ASSERT_EQ(openNow(1 + slow.size()), 1 + slow.size());
    }
    std::this_thread::sleep_for(20ms);  // the last one's head is read, for the body's case
    const auto closedSoon = [](tcp::socket& s) {
      auto closed = std::async(std::launch::async, [&s] { return readToClose(s); });
      const bool was = closed.wait_for(20s) == std::future_status::ready;
      if (!was) s.shutdown(tcp::socket::shutdown_both);
      return was && closed.get().empty();
    };
    // Each newcomer with a whole request is served, and the oldest unfinished request gives way to it.
    std::vector<tcp::socket> fresh;  // kept open, so that only the cap makes room
    for (int i = 0; i < 2; ++i) {
      fresh.push_back(connect());
      send(fresh.back(), "GET /new HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      EXPECT_NE(readReply(fresh.back()).find("GET /new"), std::string::npos) << "newcomer " << i;
      EXPECT_TRUE(closedSoon(slow[static_cast<std::size_t>(i)])) << "the oldest unfinished request " << i;
    }
    // The idle connection and the youngest slow request were left alone and still work.
    send(idle, "GET /again HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(readReply(idle).find("GET /again"), std::string::npos);
    send(slow[2], st.rest);
    EXPECT_NE(readReply(slow[2]).find("GET /slow2"), std::string::npos);
  }
}

// Requests of the network lane that never end hold only that lane's workers: a local request is
// served at once, while more network requests wait their turn.
// Work that can wait long (on the qBittorrent peer, or on a large folder) has a lane of its own: however
// many such requests are outstanding, the local lane (host, pairing, settings) still has its workers.
TEST_F(serverFixture, WorkThatWaitsLongNeverHoldsTheLocalWorkers) {
  for (const auto slowLane : {haldo::workLane::network, haldo::workLane::media}) {
    SCOPED_TRACE(slowLane == haldo::workLane::network ? "network lane" : "media lane");
    haldo::httpServerSettings settings;
    settings.maxWorkers = 2;
    settings.maxNetworkWorkers = 2;
    settings.maxMediaWorkers = 2;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::atomic<int> stalled{0};
    start([&](haldo::httpResponse& w, const haldo::httpRequest& r) {
      if (r.path == "/slow") {
        ++stalled;
        releaseFuture.wait();
      }
      w.body = r.path;
    }, settings, [slowLane](const haldo::httpRequest& r) { return r.path == "/slow" ? slowLane : haldo::workLane::local; });
    std::vector<tcp::socket> slow;
    for (int i = 0; i < 6; ++i) {
      slow.push_back(connect());
      send(slow.back(), "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    for (int i = 0; i < 1000 && (stalled.load() < 2 || server->queuedRequests() < 4); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(stalled.load(), 2);
    ASSERT_EQ(server->queuedRequests(), 4u);
    auto local = connect();
    send(local, "GET /local HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto reply = std::async(std::launch::async, [&] { return readReply(local); });
    const bool served = reply.wait_for(20s) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(served) << "the local request waited behind the slow lane";
    EXPECT_NE(reply.get().find("/local"), std::string::npos);
    for (auto& p : slow) EXPECT_NE(readReply(p).find("/slow"), std::string::npos);
    EXPECT_FALSE(server->shutdown(5s));
    listener.join();
    server.reset();
  }
}

// Clients that ask for large replies and never read them: the replies waiting to be written share the
// replies' half of the byte budget, so the server holds at most that of them; past it a client gets 503 at once and
// its reply is not kept. A client that reads gets its whole reply once the others are gone.
TEST_F(serverFixture, RepliesNobodyReadsAreHeldOnlyUpToTheByteBudget) {
  // Larger than what the system's socket buffers take in, so a reply never read stays with the server.
  constexpr std::size_t replySize = 8 << 20;
  haldo::httpServerSettings settings;
  settings.byteBudget = 8 * replySize;  // room for 4 replies
  std::atomic<int> built{0};
  start([&](haldo::httpResponse& w, const haldo::httpRequest&) {
    ++built;
    w.body.assign(replySize, 'x');
  }, settings);
  // Small receive buffers, never read: each reply stays with the server until its write limit.
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(connect());
    idle.back().set_option(asio::socket_base::receive_buffer_size(4096));
    send(idle.back(), "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  for (int i = 0; i < 1000 && built.load() < 12; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(built.load(), 12);
  // The ones past the budget were told 503 and closed; at most the budget's worth are still held.
  int refused = 0;
  for (auto& s : idle) {
    s.non_blocking(true);
    char head[12] = {};
    boost::system::error_code ec;
    for (int i = 0; i < 200; ++i) {
      const auto n = s.read_some(asio::buffer(head), ec);
      if (n > 0 || ec != asio::error::would_block) break;
      std::this_thread::sleep_for(5ms);
    }
    if (std::string(head, 12) == "HTTP/1.1 503") ++refused;
  }
  EXPECT_GE(refused, 12 - 5) << "more unread replies were kept than the budget holds";
  EXPECT_LE(refused, 12 - 4) << "replies within the budget were refused";
  idle.clear();
  // With the unread ones gone, the budget is free again.
  auto reader = connect();
  send(reader, "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const auto got = readToClose(reader);
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 40);
  EXPECT_GE(got.size(), replySize);
}

// Every connection may hold one reply its client does not read, so only small ones are its own: with
// the replies' half of the byte budget held by an unread reply, a reply of a few KiB is still sent,
// a larger one gets 503, and a buffer reserved far past its reply counts as the reply's size.
TEST_F(serverFixture, OnlySmallRepliesNeedNoRoomInAFullByteBudget) {
  constexpr std::size_t holdSize = 8 << 20;  // past what the socket buffers take in
  haldo::httpServerSettings settings;
  settings.byteBudget = 2 * holdSize;  // the replies' half: the one held reply
  std::atomic<int> built{0};
  start([&](haldo::httpResponse& w, const haldo::httpRequest& r) {
    if (r.path == "/hold") {
      w.body.assign(holdSize, 'x');
      ++built;
    } else if (r.path == "/reserved") {
      w.body.reserve(1 << 20);
      w.body.assign(100, 'r');
    } else {
      w.body.assign(std::stoul(r.path.substr(1)), 'b');
    }
  }, settings);
  auto holder = connect();
  holder.set_option(asio::socket_base::receive_buffer_size(4096));
  send(holder, "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  for (int i = 0; i < 1000 && built.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(built.load(), 1);
  std::this_thread::sleep_for(100ms);
  struct replyCase {
    const char* path;
    const char* expected;
  };
  for (const replyCase c : {replyCase{"/100", "HTTP/1.1 200"}, replyCase{"/4000", "HTTP/1.1 200"},
                            replyCase{"/reserved", "HTTP/1.1 200"}, replyCase{"/12000", "HTTP/1.1 503"},
                            replyCase{"/16000", "HTTP/1.1 503"}}) {
    SCOPED_TRACE(c.path);
    auto s = connect();
    send(s, std::string("GET ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const auto got = readToClose(s);
    EXPECT_EQ(got.rfind(c.expected, 0), 0u) << got.substr(0, 40);
  }
}

// A small body is the connection's own, as a small reply is: with the bodies' half of the byte budget
// held by a body whose handler has not finished, a short POST (pairing approval, settings) is still
// served, while a large body waits for room and, with none by its read limit, gets 503.
TEST_F(serverFixture, SmallBodiesNeedNoRoomInAFullByteBudget) {
  constexpr std::size_t holdSize = 256 * 1024;
  haldo::httpServerSettings settings;
  settings.byteBudget = 2 * holdSize;
  settings.readTimeout = 1s;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> holding{0};
  start([&, released](haldo::httpResponse& w, const haldo::httpRequest& r) {
    if (r.path == "/hold") {
      ++holding;
      released.wait_for(20s);
    }
    w.body = std::to_string(r.body.size());
  }, settings);
  struct letGo {
    std::promise<void>& p;
    ~letGo() { p.set_value(); }
  } letGoAtEnd{release};
  auto holder = connect();
  send(holder, "POST /hold HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(holdSize) + "\r\n\r\n" +
                   std::string(holdSize, 'h'));
  for (int i = 0; i < 1000 && holding.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(holding.load(), 1);
  struct bodyCase {
    std::size_t size;
    const char* expected;
  };
  for (const bodyCase c : {bodyCase{0, "HTTP/1.1 200"}, bodyCase{60, "HTTP/1.1 200"}, bodyCase{4096, "HTTP/1.1 200"},
                           bodyCase{64 * 1024, "HTTP/1.1 503"}}) {
    SCOPED_TRACE(c.size);
    auto s = connect();
    send(s, "POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " + std::to_string(c.size) +
                "\r\n\r\n" + std::string(c.size, 'b'));
    const auto got = readToClose(s);
    EXPECT_EQ(got.rfind(c.expected, 0), 0u) << got.substr(0, 40);
    if (std::string(c.expected) == "HTTP/1.1 200") EXPECT_EQ(got.substr(got.size() - std::to_string(c.size).size()), std::to_string(c.size));
  }
}

// Bodies and large replies have a half of the byte budget each, so neither starves the other: clients
// that declare large bodies and hold them open (head only, or all but the last byte) never make a
// companion's large reply 503, and replies nobody reads never make a body wait.
TEST_F(serverFixture, BodiesHeldOpenAndUnreadRepliesDoNotStarveEachOther) {
  constexpr std::size_t half = 256 * 1024;
  constexpr std::size_t replySize = 8 << 20;  // past what the socket buffers take in
  haldo::httpServerSettings settings;
  settings.byteBudget = 2 * half;
  settings.readTimeout = settings.readHeaderTimeout = 20s;  // the holders stay for the whole test
  std::atomic<int> built{0};
  start([&](haldo::httpResponse& w, const haldo::httpRequest& r) {
    if (r.path == "/big") {
      ++built;
      w.body.assign(replySize, 'x');
    } else if (r.path == "/page") {
      w.body.assign(200 * 1024, 'p');
    } else {
      w.body = std::to_string(r.body.size());
    }
  }, settings);
  // Bodies: two clients each declare the whole bodies' half, one sends its head only, the other all
  // but the last byte.
  std::vector<tcp::socket> holders;
  for (const std::size_t sent : {std::size_t{0}, half - 1}) {
    holders.push_back(connect());
    send(holders.back(), "POST /config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(half) + "\r\n\r\n" +
                             std::string(sent, 'h'));
  }
  std::this_thread::sleep_for(200ms);
  auto page = connect();
  send(page, "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const auto gotPage = readToClose(page);
  EXPECT_EQ(gotPage.rfind("HTTP/1.1 200", 0), 0u) << "a large reply was refused while bodies were held: " << gotPage.substr(0, 40);
  EXPECT_GE(gotPage.size(), 200u * 1024);
  holders.clear();
  // Replies: one nobody reads holds the replies' half; a body as large as the bodies' half is still read.
  auto unread = connect();
  unread.set_option(asio::socket_base::receive_buffer_size(4096));
  send(unread, "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  for (int i = 0; i < 1000 && built.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(built.load(), 1);
  std::this_thread::sleep_for(100ms);  // the reply is being written, its share taken
  auto poster = connect();
  send(poster, "POST /config HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " + std::to_string(half) +
                   "\r\n\r\n" + std::string(half, 'b'));
  const auto gotPost = readToClose(poster);
  EXPECT_EQ(gotPost.rfind("HTTP/1.1 200", 0), 0u) << "a body waited for an unread reply: " << gotPost.substr(0, 40);
}

// The server checks that a request is local once, before anything runs or waits for it: with every
// worker busy and more requests queued, a request from a web page (a foreign Host or Origin) gets its
// 403 at once, its handler never runs, and the request log still has its line.
TEST_F(serverFixture, ARefusedRequestGetsIts403AtOnceWhileTheLaneIsFull) {
  haldo::httpServerSettings settings;
  settings.maxWorkers = 1;
  std::promise<void> release;
  auto releaseFuture = release.get_future().share();
  // The blocked workers are let go however the test ends, so that the server can shut down.
  struct releaser {
    std::promise<void>& p;
    bool done = false;
    void now() {
      if (!done) p.set_value();
      done = true;
    }
    ~releaser() { now(); }
  } releaseWorkers{release};
  std::atomic<int> ran{0};
  start([&](haldo::httpResponse& w, const haldo::httpRequest& r) {
    ++ran;
    releaseFuture.wait();
    w.body = r.path;
  }, settings);
  std::vector<tcp::socket> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(connect());
    send(busy.back(), "GET /block HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  for (int i = 0; i < 500 && (ran.load() < 1 || server->queuedRequests() < 2); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server->queuedRequests(), 2u);
  for (const char* foreign : {"Host: evil.example\r\n", "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n",
                              "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n"}) {
    SCOPED_TRACE(foreign);
    auto s = connect();
    send(s, std::string("GET /block HTTP/1.1\r\n") + foreign + "\r\n");
    auto reply = std::async(std::launch::async, [&] { return readReply(s); });
    const bool answered = reply.wait_for(10s) == std::future_status::ready;
    if (!answered) s.shutdown(tcp::socket::shutdown_both);
    ASSERT_TRUE(answered) << "the refused request waited for a worker";
    const auto got = reply.get();
    EXPECT_EQ(got.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << got;
    EXPECT_EQ(got.substr(got.size() - 10), "forbidden\n");
  }
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(server->queuedRequests(), 2u);
  releaseWorkers.now();
  for (auto& b : busy) EXPECT_NE(readReply(b).find("/block"), std::string::npos);
  // A request's line is written once its reply has been written, which the client may see first: on a
  // loaded machine the last line can come a moment after the reply was read.
  const auto refusedLines = [&] {
    std::size_t n = 0;
    for (const auto& line : reports.linesNow())
      if (line.rfind("GET /block 127.0.0.1:", 0) == 0 && line.find(" 403 ") != std::string::npos) ++n;
    return n;
  };
  for (int i = 0; i < 500 && refusedLines() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(refusedLines(), 3u) << "each refused request has its line in the request log";
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace

namespace {

// A client that sends `Expect: 100-continue` (curl for larger bodies, .NET Framework and Windows
// PowerShell 5.1 for every POST) waits for the interim reply before it sends its body: it must come at
// once, before the body, to a request whose body will be read, and never to one that has none, is
// refused with its head, or comes from an HTTP/1.0 client.
TEST_F(serverFixture, AnInterimContinueComesBeforeTheBodyOnlyWhenAskedAndTheBodyWillBeRead) {
  haldo::httpServerSettings settings;
  settings.bodyLimit = 1024;
  start(echoPath(), settings);
  const std::string host = "Host: 127.0.0.1\r\nConnection: close\r\n";
  // Asked, with a body to come: the head alone gets "100 Continue" (waited for up to 5 s; the body is
  // sent then anyway, as curl does after its wait, so that a missing interim reply fails rather than hangs).
  for (const auto& [head, body] : std::vector<std::pair<std::string, std::string>>{
           {"POST /p HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 4\r\n\r\n", "body"},
           {"POST /p HTTP/1.1\r\n" + host + "expect: 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n",
            "4\r\nbody\r\n0\r\n\r\n"}}) {
    SCOPED_TRACE(head);
    auto s = connect();
    send(s, head);
    asio::streambuf buf;
    auto interim = std::async(std::launch::async, [&] {
      boost::system::error_code ec;
      asio::read_until(s, buf, "\r\n\r\n", ec);
      return std::string(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    });
    const bool early = interim.wait_for(5s) == std::future_status::ready;
    send(s, body);
    const std::string first = interim.get();
    EXPECT_TRUE(early) << "no interim reply before the body was sent";
    EXPECT_EQ(first.substr(0, first.find("\r\n\r\n") + 4), "HTTP/1.1 100 Continue\r\n\r\n");
    const std::string rest = first.substr(first.find("\r\n\r\n") + 4) + readToClose(s);
    EXPECT_EQ(rest.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << rest;
    EXPECT_EQ(rest.substr(rest.size() - 13), "POST /p  body");
  }
  // Not asked, nothing to read, or refused with the head: the final reply alone.
  struct {
    std::string request;
    const char* status;
  } cases[] = {
      {"POST /p HTTP/1.1\r\n" + host + "Content-Length: 4\r\n\r\nbody", "HTTP/1.1 200 OK\r\n"},
      {"POST /p HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      {"GET /p HTTP/1.1\r\n" + host + "Expect: 100-continue\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      {"POST /p HTTP/1.0\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nbody",
       "HTTP/1.0 200 OK\r\n"},
      {"POST /p HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 4096\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large\r\n"},
      {"POST /p HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string got = exchange(c.request);
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << got;
    EXPECT_EQ(got.find("100 Continue"), std::string::npos) << got;
  }
}

// Only the server's own origin passes the local gate, and no Upgrade does: a WebSocket handshake from a
// page on a loopback dev server (what Chromium sends: an Origin, no Sec-Fetch-Site) is refused before
// its handler runs.
TEST_F(serverFixture, OnlyTheOwnOriginPassesAndAWebSocketHandshakeIsRefused) {
  std::atomic<int> ran{0};
  start([&](haldo::httpResponse& w, const haldo::httpRequest&) {
    ++ran;
    w.body = "ran";
  }, {}, [](const haldo::httpRequest&) { return haldo::workLane::none; });
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  const std::string ws = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct {
    std::string headers;
    const char* status;
  } cases[] = {
      {"Origin: " + own + "\r\n", "HTTP/1.1 200 OK\r\n"},
      {"", "HTTP/1.1 200 OK\r\n"},
      {ws + "Origin: http://localhost:8000\r\n", "HTTP/1.1 403 Forbidden\r\n"},
      {ws + "Origin: " + own + "\r\n", "HTTP/1.1 403 Forbidden\r\n"},
      {ws, "HTTP/1.1 403 Forbidden\r\n"},
      {"Origin: http://localhost:8000\r\n", "HTTP/1.1 403 Forbidden\r\n"},
      {"Origin: http://127.0.0.1:" + std::to_string(port + 1) + "\r\n", "HTTP/1.1 403 Forbidden\r\n"},
      {"Origin: http://localhost:" + std::to_string(port) + "\r\n", "HTTP/1.1 403 Forbidden\r\n"},
  };
  int passed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::string got =
        exchange("GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n" +
                 c.headers + "\r\n");
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << got;
    if (std::string_view(c.status).find("200") != std::string_view::npos) ++passed;
  }
  EXPECT_EQ(ran.load(), passed) << "a refused request reached its handler";
}

}  // namespace
