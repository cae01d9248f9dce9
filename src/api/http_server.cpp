#include "api/http_server.h"

#include <boost/asio.hpp>
#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "api/byte_budget.h"
#include "api/accept_loop.h"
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
  // The I/O contexts, one per I/O thread (accept_loop.h).
  std::vector<std::unique_ptr<ioLane>> lanes;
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
  acceptLoops accepts{acceptor, lanes, table, sessions, settings.log, [this] { releaseLanes(); }};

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

  bool stopping() const { return table.stopping(); }

  // Runs the I/O loop until it runs out of work; an exception that escapes a handler is logged and
  // the loop goes on.
  void runIO(asio::io_context& ioc) {
    while (true) {
      try {
        ioc.run();
        return;
      } catch (...) {
        logEscaped(settings.log, std::current_exception(), "I/O loop");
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
  s.accepts.start();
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
