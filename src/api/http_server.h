// The agent's HTTP/1.1 server on Boost.Asio with Beast's parser: one coroutine per connection, each
// connection on one I/O thread for its whole life, handlers that may block on a bounded set of worker
// threads so a slow handler never holds up other clients, the server's time-outs, and a graceful
// shutdown with a deadline. No exception from a connection, a handler or a worker ends the process:
// it is logged as one line and that connection is closed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "api/http_types.h"
#include "api/worker_pool.h"
#include "base/log_line.h"
#include "platform/error.h"

namespace haldo {

struct httpServerSettings {
  std::string address = "127.0.0.1";
  unsigned short port = 19422;
  std::chrono::milliseconds readTimeout{5000};        // whole request, header and body
  std::chrono::milliseconds readHeaderTimeout{5000};  // request header
  std::chrono::milliseconds writeTimeout{10000};      // end of the header read to the end of the reply
  std::chrono::milliseconds idleTimeout{60000};       // keep-alive wait for the next request
  // The whole request header, request line included. The HTTP parser keeps field sizes in 16 bits
  // and fails hard on a value of 65,534 bytes or more; companions send a few hundred bytes, browsers
  // a few KiB. Above it the request gets 431.
  std::size_t headerLimit = 16 * 1024;
  std::size_t bodyLimit = 1 << 20;
  // Handlers that may block run on at most this many worker threads; later ones wait their turn.
  int maxWorkers = defaultMaxWorkers;
  // I/O threads, each with its own queue and its own connections (handed out in turn as they are
  // accepted); 0 means one per core. Handlers that may block run on workers, not on these.
  int ioThreads = 0;
  // Where the server writes its own lines (a request dropped before it ran, a fault it contained).
  logLineFn log;
};

class httpServer {
 public:
  // `mayBlock` tells which requests must run off the I/O threads (disk or network waits).
  httpServer(httpServerSettings settings, handlerFunc handler,
             std::function<bool(const httpRequest&)> mayBlock = nullptr);
  ~httpServer();
  httpServer(const httpServer&) = delete;
  httpServer& operator=(const httpServer&) = delete;

  // Binds and serves until shut down. Returns the bind or serving error; an empty error after a
  // shutdown.
  error listenAndServe();

  // The address actually bound (useful when the port was 0); "" before the bind.
  std::string boundAddress() const;

  // Stops accepting, closes idle connections and waits for the busy ones to finish, at most `limit`.
  // Returns an error when the limit passed first.
  error shutdown(std::chrono::milliseconds limit);

  // Requests waiting for a worker thread now.
  std::size_t queuedRequests() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace haldo
