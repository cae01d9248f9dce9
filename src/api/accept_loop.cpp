#include "api/accept_loop.h"

#include <string>

namespace haldo {

using namespace std::chrono_literals;

void logEscaped(const logLineFn& log, const std::exception_ptr& e, std::string_view what) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    logLine(log, "http " + std::string(what) + " ended by an error: " + ex.what());
  } catch (...) {
    logLine(log, "http " + std::string(what) + " ended by an unknown error");
  }
}

acceptLoops::acceptLoops(tcp::acceptor& acceptor, std::vector<std::unique_ptr<ioLane>>& lanes,
                         connectionTable& table, httpSession& sessions, logLineFn log,
                         std::function<void()> allEnded)
    : acceptor_(acceptor),
      lanes_(lanes),
      table_(table),
      sessions_(sessions),
      log_(std::move(log)),
      allEnded_(std::move(allEnded)) {}

bool acceptLoops::outOfRoom(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == std::errc::too_many_files_open_in_system;
}

void acceptLoops::start() {
  asio::post(acceptor_.get_executor(), [this] {
    for (int i = 0; i < acceptsAtOnce; ++i) startOne();
  });
}

void acceptLoops::startOne() {
  ++running_;
  asio::co_spawn(acceptor_.get_executor(), loop(), [this](std::exception_ptr e) {
    --running_;
    logEscaped(log_, e, "accept loop");
    if (e && !table_.stopping()) {
      startOne();
    } else if (running_ == 0) {
      allEnded_();
    }
  });
}

asio::awaitable<void> acceptLoops::loop() {
  int failures = 0;
  while (true) {
    auto& lane = *lanes_[nextLane_++ % lanes_.size()];
    // The peer's address comes with the accept (on Windows from AcceptEx's own buffer), not from a
    // call of its own.
    tcp::endpoint peer;
    auto [ec, socket] = co_await acceptor_.async_accept(lane.ioc, peer, asTuple);
    if (ec) {
      if (table_.stopping() || !acceptor_.is_open()) co_return;
      // A connection reset or aborted before its accept (wine reports a reset that way, as an
      // "unexpected network error") is that connection's failure alone: the next accept goes on at
      // once, so a burst of them never holds up the clients queued behind. Out of descriptors, it
      // waits a moment and closes the connections oldest in an unfinished request or idle.
      const bool starved = outOfRoom(ec);
      if (starved || ++failures >= failuresBeforePause) {
        failures = 0;
        if (starved) table_.makeRoom(true);
        asio::steady_timer t(acceptor_.get_executor(), 10ms);
        co_await t.async_wait(asTuple);
      }
      continue;
    }
    failures = 0;
    if (!table_.makeRoom()) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto ex = socket.get_executor();
    asio::co_spawn(ex, sessions_.run(std::move(socket), peer),
                   [log = log_](std::exception_ptr e) { logEscaped(log, e, "connection"); });
  }
}

}  // namespace haldo
