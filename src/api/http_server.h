// The agent's HTTP/1.1 server on Boost.Asio with Beast's parser, and its lifecycle (listen, serve, shut
// down): one coroutine per connection (api/http_session.h), each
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
#include "api/request_log.h"
#include "api/worker_pool.h"
#include "base/log_line.h"
#include "base/error.h"

namespace haldo {

// The I/O threads only parse requests and write replies, for the few programs of this computer that
// are its clients. With many threads each holds a connection or two, and instead of taking several
// ready connections per wake it sleeps and wakes for each request, which costs more than the request:
// past eight, /health answered fewer requests a second, not more (docs/benchmarks.md has the run).
inline constexpr unsigned defaultIOThreadsAtMost = 8;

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
  // The read buffer of a connection holds at most the header limit and one read of this size (the
  // HTTP layer reads at most 64 KiB at a time): a line that never ends (a chunk size, a chunk
  // extension, a trailer field) is refused once it passes that, whatever comes after.
  std::size_t readRoom = 64 * 1024;
  // What connections hold past a few KiB each comes out of one budget for the whole server: a body
  // past 4 KiB (held whole until its handler has run), a read buffer grown past its own 4 KiB and a
  // reply body past 16 KiB (held until the client has read it) take shares of it, given back when
  // their request is done; a large reply that finds the budget full is not kept: the client gets 503
  // at once. A request that would pass it waits, its bytes left in the socket, until others are done
  // (at most until its read limit, then 503); waiting costs the I/O threads nothing. With the connection
  // cap this bounds what any flood can make the server hold: 4,096 connections of a few KiB each and
  // this budget. It is cut in two equal halves: bodies and grown read buffers take from one, large
  // replies from the other, so neither can hold the other back. The agent's own clients send requests
  // of a few hundred bytes; 32 MiB lets 16 bodies of the largest size, or 1,000 full request heads, be
  // read at once, besides 16 MiB of replies.
  std::size_t byteBudget = 32 << 20;
  // Handlers that may block run on at most this many worker threads per lane; later ones wait their
  // turn in their own lane. Work that waits on the network (the qBittorrent peer, up to 8 s per
  // request) has its own, smaller lane: a peer that stalls holds at most those workers and never one
  // of those local requests (host, pairing, settings) need. Folder listings, which can take seconds
  // on a large folder and wait for each other's readings, have a lane of their own for the same
  // reason; four of them, since each may build a page of a megabyte or more at once.
  int maxWorkers = defaultMaxWorkers;
  int maxMediaWorkers = 4;
  int maxNetworkWorkers = 8;
  // Open connections at most. The agent's clients are programs on this computer: a companion holds a
  // handful, a browser six per host. 4,096 leaves room for many of them at once, while a flood of idle
  // connections costs a few KiB each (docs/benchmarks.md has the figure) and stays inside the open-file limit
  // (lower where the limit is lower). At the cap, room is made for a new connection by closing those
  // that have spent longest reading an unfinished request (head or body), then those idle for
  // longest, so a client that sends its request at once is served; when every connection is busy
  // with a request, the new connection is closed at once.
  std::size_t maxConnections = 4096;
  // I/O threads, each with its own queue and its own connections (handed out in turn as they are
  // accepted); 0 means one per core, at most defaultIOThreadsAtMost. Handlers that may block run on
  // workers, not on these.
  int ioThreads = 0;
  // Where the server writes its own lines (a request dropped before it ran, a fault it contained).
  logLineFn log;
  // The request log: called as each request is given to its route, its report made once the server
  // is done with the reply. Without it, only a request the local gate refuses has a line, in `log`.
  std::function<requestReport(const httpRequest&)> requestLog;
};

class httpServer {
 public:
  // `routes` finds each request's handler and its lane; the server runs it there. Every request is first checked to come from a program on this computer (api/local_request.h);
  // one that does not never reaches the handler: it gets 403 "forbidden" at once, and its request-log
  // line goes to settings.log.
  httpServer(httpServerSettings settings, routeFunc routes);
  ~httpServer();
  httpServer(const httpServer&) = delete;
  httpServer& operator=(const httpServer&) = delete;

  // Binds the listening socket. A failure leaves nothing open, so listen() can be called again
  // (the listener does, every few seconds, while another program holds the port).
  error listen();

  // Serves on the bound socket until shut down; an empty error after a shutdown.
  error serve();

  // listen(), then serve().
  error listenAndServe();

  // The address actually bound (useful when the port was 0); "" before the bind.
  std::string boundAddress() const;

  // Stops accepting, closes idle connections and waits for the busy ones to finish, at most `limit`.
  // Returns an error when the limit passed first.
  error shutdown(std::chrono::milliseconds limit);

  // Requests waiting for a worker thread now, in both lanes.
  std::size_t queuedRequests() const;

  // Connections open now, and the cap in force (the setting, lowered to fit the open-file limit).
  std::size_t openConnections() const;
  std::size_t connectionCap() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace haldo
