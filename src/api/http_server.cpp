#include "api/http_server.h"

#include <boost/asio.hpp>
#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "api/byte_budget.h"
#include "api/connection_table.h"
#include "api/http_session.h"
#include "api/local_request.h"
#include "platform/system.h"

namespace haldo {

using namespace std::chrono_literals;

struct httpServer::impl {
  httpServerSettings settings;
  routeFunc routes;
  // The byte budget in two halves: one taken by large bodies and grown read buffers, the other by
  // large replies, so that clients holding bodies open never refuse a companion's reply and replies
  // nobody reads never hold bodies back. Declared before the I/O contexts: connections that end with
  // them give their shares back.
  byteBudget budget;
  byteBudget replyBudget;
  // One I/O context per I/O thread. A connection lives on the one it was handed at its accept, so
  // everything it does runs on one thread and needs no strand; the acceptor lives on the first.
  // Each context is kept running while the server accepts, even with no connection of its own.
  struct ioLane {
    asio::io_context ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> keep{ioc.get_executor()};
  };
  std::vector<std::unique_ptr<ioLane>> lanes;
  std::size_t nextLane = 0;
  tcp::acceptor acceptor;
  workerPool localPool;
  workerPool mediaPool;
  workerPool networkPool;
  connectionTable table;
  using connection = connectionTable::connection;

  mutable std::mutex mu;  // guards `bound`
  std::string bound;
  // The agent's own origin, from the address bound (set by listen, before any connection exists): the
  // one Origin the local gate lets through.
  std::string origin;
  // Every connection's request loop; declared last, over the parts above.
  httpSession sessions{settings, routes, budget, replyBudget, table, localPool, mediaPool, networkPool, origin};

  impl(httpServerSettings s, routeFunc f)
      : settings(std::move(s)),
        routes(std::move(f)),
        budget(settings.byteBudget - settings.byteBudget / 2),
        replyBudget(settings.byteBudget / 2),
        lanes(makeLanes(settings.ioThreads)),
        acceptor(lanes.front()->ioc),
        localPool(workerPoolSettings{settings.maxWorkers, std::chrono::seconds(30), releaseFreeMemoryOnce,
                                     settings.log}),
        mediaPool(workerPoolSettings{settings.maxMediaWorkers, std::chrono::seconds(30), releaseFreeMemoryOnce,
                                     settings.log}),
        networkPool(workerPoolSettings{settings.maxNetworkWorkers, std::chrono::seconds(30), releaseFreeMemoryOnce,
                                       settings.log}),
        table(settings.maxConnections, platform::openFileLimit()) {}

  static std::vector<std::unique_ptr<ioLane>> makeLanes(int threads) {
    if (threads <= 0)
      threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, defaultIOThreadsAtMost));
    std::vector<std::unique_ptr<ioLane>> out;
    for (int i = 0; i < threads; ++i) out.push_back(std::make_unique<ioLane>());
    return out;
  }

  // Lets each I/O thread end once its connections have.
  void releaseLanes() {
    for (auto& lane : lanes) lane->keep.reset();
  }

  void log(std::string_view line) const { logLine(settings.log, line); }

  bool stopping() const { return table.stopping(); }

  // An accept that failed because the process or the system is out of descriptors, buffers or memory.
  // The connection stays queued and the next accept fails the same way until something is freed.
  static bool outOfRoom(const beast::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec == std::errc::too_many_files_open_in_system;
  }

  // After this many failed accepts in a row of any other kind, a loop pauses as it does for a lack of
  // room: a failure that would repeat for ever then costs a few system calls per pause, not a core.
  static constexpr int failuresBeforePause = 256;

  asio::awaitable<void> acceptLoop() {
    int failures = 0;
    while (true) {
      auto& lane = *lanes[nextLane++ % lanes.size()];
      // The peer's address comes with the accept (on Windows from AcceptEx's own buffer), not from a
      // call of its own.
      tcp::endpoint peer;
      auto [ec, socket] = co_await acceptor.async_accept(lane.ioc, peer, asTuple);
      if (ec) {
        if (stopping() || !acceptor.is_open()) co_return;
        // A connection reset or aborted before its accept (wine reports a reset that way, as an
        // "unexpected network error") is that connection's failure alone: the next accept goes on at
        // once, so a burst of them never holds up the clients queued behind. Out of descriptors, it
        // waits a moment and closes the connections oldest in an unfinished request or idle.
        const bool starved = outOfRoom(ec);
        if (starved || ++failures >= failuresBeforePause) {
          failures = 0;
          if (starved) table.makeRoom(true);
          asio::steady_timer t(acceptor.get_executor(), 10ms);
          co_await t.async_wait(asTuple);
        }
        continue;
      }
      failures = 0;
      if (!table.makeRoom()) {
        beast::error_code ignored;
        socket.close(ignored);
        continue;
      }
      auto ex = socket.get_executor();
      asio::co_spawn(ex, sessions.run(std::move(socket), peer), [this](std::exception_ptr e) { logEscaped(e, "connection"); });
    }
  }

  // A coroutine that ended with an exception the code above did not catch (which it should not do).
  void logEscaped(const std::exception_ptr& e, std::string_view what) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log("http " + std::string(what) + " ended by an error: " + ex.what());
    } catch (...) {
      log("http " + std::string(what) + " ended by an unknown error");
    }
  }

  // Accepts waiting at once on the listening socket. One at a time, a flood of connections that
  // arrive faster than the system hands them over fills the listen queue, and a new client waits
  // behind all of them: wine hands over about a thousand a second with one accept outstanding. Several
  // outstanding accepts are how Windows itself is meant to be served (one AcceptEx each); on Linux
  // they simply take turns.
  static constexpr int acceptsAtOnce = 16;
  int acceptLoops = 0;  // running now; changed only on the acceptor's thread

  void startAccepting() {
    asio::post(acceptor.get_executor(), [this] {
      for (int i = 0; i < acceptsAtOnce; ++i) startAcceptLoop();
    });
  }

  void startAcceptLoop() {
    ++acceptLoops;
    asio::co_spawn(acceptor.get_executor(), acceptLoop(), [this](std::exception_ptr e) {
      --acceptLoops;
      logEscaped(e, "accept loop");
      if (e && !stopping()) {
        startAcceptLoop();
      } else if (acceptLoops == 0) {
        releaseLanes();
      }
    });
  }

  // Runs the I/O loop until it runs out of work; an exception that escapes a handler is logged and
  // the loop goes on.
  void runIO(asio::io_context& ioc) {
    while (true) {
      try {
        ioc.run();
        return;
      } catch (...) {
        logEscaped(std::current_exception(), "I/O loop");
      }
    }
  }
};

httpServer::httpServer(httpServerSettings settings, routeFunc routes)
    : impl_(std::make_unique<impl>(std::move(settings), std::move(routes))) {}

httpServer::~httpServer() {
  impl_->budget.close();
  impl_->replyBudget.close();
  for (auto& lane : impl_->lanes) lane->ioc.stop();
}

std::string httpServer::boundAddress() const {
  std::lock_guard lock(impl_->mu);
  return impl_->bound;
}

error httpServer::listen() {
  auto& s = *impl_;
  const std::string where = "listen tcp " + s.settings.address + ":" + std::to_string(s.settings.port);
  if (s.stopping()) return {};
  beast::error_code ec;
  const auto address = asio::ip::make_address(s.settings.address, ec);
  if (ec) return error(where + ": " + ec.message());
  const tcp::endpoint endpoint(address, s.settings.port);
  // Whatever step fails, the socket is closed again, so that a later listen() starts afresh.
  const auto failed = [&s, &ec](std::string text) {
    const int code = ec.value();
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return error(std::move(text), code);
  };
  s.acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed(where + ": socket: " + platform::systemErrorText(ec.value()));
  platform::configureListener(static_cast<std::uintptr_t>(s.acceptor.native_handle()));
  s.acceptor.bind(endpoint, ec);
  if (ec) return failed(where + ": bind: " + platform::systemErrorText(ec.value()));
  s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed(where + ": listen: " + platform::systemErrorText(ec.value()));
  std::lock_guard lock(s.mu);
  const auto ep = s.acceptor.local_endpoint(ec);
  s.bound = ep.address().to_string() + ":" + std::to_string(ep.port());
  s.origin = ownOrigin(s.bound);
  return {};
}

error httpServer::serve() {
  auto& s = *impl_;
  if (s.stopping()) return {};
  if (!s.acceptor.is_open()) return error("http server: serve before a successful listen");
  s.startAccepting();
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < s.lanes.size(); ++i) threads.emplace_back([&s, i] { s.runIO(s.lanes[i]->ioc); });
  s.runIO(s.lanes.front()->ioc);
  for (auto& t : threads) t.join();
  return {};
}

error httpServer::listenAndServe() {
  if (impl_->stopping()) return {};
  if (error err = listen()) return err;
  return serve();
}

error httpServer::shutdown(std::chrono::milliseconds limit) {
  auto& s = *impl_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  s.table.beginShutdown();
  s.budget.close();  // requests waiting for room give up now
  asio::post(s.acceptor.get_executor(), [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
  });
  if (!s.table.waitEmpty(deadline)) return error("context deadline exceeded");
  return {};
}

std::size_t httpServer::queuedRequests() const { return impl_->localPool.queued() + impl_->mediaPool.queued() + impl_->networkPool.queued(); }

std::size_t httpServer::openConnections() const { return impl_->table.size(); }

std::size_t httpServer::connectionCap() const { return impl_->table.cap(); }

}  // namespace haldo
