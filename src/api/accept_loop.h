// The server's listener side: the I/O contexts connections are handed to, and the accept loops on
// the listening socket that hand them out in turn, make room at the connection cap and start each
// connection's session.
#pragma once

#include <boost/asio.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "api/connection_table.h"
#include "api/http_session.h"
#include "base/log_line.h"

namespace haldo {

// One I/O context per I/O thread. A connection lives on the one it was handed at its accept, so
// everything it does runs on one thread and needs no strand; the acceptor lives on the first. Each
// context is kept running while the server accepts, even with no connection of its own.
struct ioLane {
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep{ioc.get_executor()};
};

// A coroutine that ended with an exception the code under it did not catch (which it should not do):
// one line in `log`.
void logEscaped(const logLineFn& log, const std::exception_ptr& e, std::string_view what);

class acceptLoops {
 public:
  // `allEnded` is called once the last loop has ended with the server's shutdown. Everything given
  // outlives the loops.
  acceptLoops(tcp::acceptor& acceptor, std::vector<std::unique_ptr<ioLane>>& lanes, connectionTable& table,
              httpSession& sessions, logLineFn log, std::function<void()> allEnded);

  // Starts the accepts that wait at once on the listening socket. One at a time, a flood of
  // connections that arrive faster than the system hands them over fills the listen queue, and a new
  // client waits behind all of them: wine hands over about a thousand a second with one accept
  // outstanding. Several outstanding accepts are how Windows itself is meant to be served (one
  // AcceptEx each); on Linux they simply take turns.
  void start();

 private:
  static constexpr int acceptsAtOnce = 16;
  // After this many failed accepts in a row of any other kind than a lack of room, a loop pauses as it
  // does for one: a failure that would repeat for ever then costs a few system calls per pause, not a
  // core.
  static constexpr int failuresBeforePause = 256;

  // An accept that failed because the process or the system is out of descriptors, buffers or memory.
  // The connection stays queued and the next accept fails the same way until something is freed.
  static bool outOfRoom(const beast::error_code& ec);

  void startOne();
  asio::awaitable<void> loop();

  tcp::acceptor& acceptor_;
  std::vector<std::unique_ptr<ioLane>>& lanes_;
  connectionTable& table_;
  httpSession& sessions_;
  logLineFn log_;
  std::function<void()> allEnded_;
  std::size_t nextLane_ = 0;  // changed only on the acceptor's thread
  int running_ = 0;           // loops running now; changed only on the acceptor's thread
};

}  // namespace haldo
