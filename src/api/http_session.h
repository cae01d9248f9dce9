// One connection's life on the server, from its accept to its close: its request loop (wait for a
// request, read its head and body, the local gate, the route and its handler, here or on a worker of
// its lane, the reply), owning its socket, its read buffer and its request. Every session lives on
// the one I/O thread its connection was handed at the accept, so none needs a strand; what it shares
// with the others (the byte budget, the connection table, the worker lanes) is the server's.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "api/byte_budget.h"
#include "api/client_probe.h"
#include "api/connection_table.h"
#include "api/http_server.h"
#include "api/http_types.h"
#include "api/request_log.h"
#include "api/request_parser.h"
#include "api/worker_pool.h"

namespace haldo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

inline constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

// The read buffer a connection has of its own: the first read of a request asks for firstReadRoom, and
// the buffer grows up to ownReadRoom as the request comes. Past that, each step of growth (up to the
// head limit and one read) is a share of the server's byte budget, given back when the request is done.
// Between requests a connection keeps at most ownReadRoom of buffer and keptHeadRoom of reply header.
inline constexpr std::size_t firstReadRoom = 2048;
inline constexpr std::size_t ownReadRoom = 4 * 1024;
inline constexpr std::size_t readGrowthStep = 16 * 1024;
inline constexpr std::size_t keptHeadRoom = 4 * 1024;
// A reply body whose buffer is up to this size is the connection's own; a larger one takes its buffer's
// size from the replies' half of the byte budget until it has been written. Every connection may hold
// one reply its client does not read: at the connection cap, 4,096 of these own ones hold 16 MiB.
inline constexpr std::size_t ownReplyRoom = 4 * 1024;
// A request body up to this size is the connection's own too: the agent's own requests (pairing,
// settings) carry a few hundred bytes, and need no room in a budget that other clients' bodies may hold.
inline constexpr std::size_t ownBodyRoom = 4 * 1024;

// The reply for a request the HTTP layer itself refuses; the connection closes after it.
std::string plainRefusal(std::string_view statusLine);

class httpSession {
 public:
  // Everything given lives as long as the server, which outlives its sessions.
  httpSession(const httpServerSettings& settings, const routeFunc& routes, byteBudget& budget,
              byteBudget& replyBudget, connectionTable& table, workerPool& localPool, workerPool& mediaPool,
              workerPool& networkPool, const std::string& origin);

  // One connection, from its accept (which told its peer's address) to its close.
  asio::awaitable<void> run(tcp::socket socket, tcp::endpoint peer);

 private:
  using connection = connectionTable::connection;

  // Reads the request header (or, with `whole`, the rest of the request) into the parser. When the
  // read buffer is full, it grows by a step taken from the byte budget, up to the head limit and one
  // read; the error that ends the read otherwise (no_buffer_space when the budget stayed full up to
  // the deadline).
  asio::awaitable<beast::error_code> readPart(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                              requestParser& parser, budgetShare& share, bool whole,
                                              std::chrono::steady_clock::time_point deadline);

  // What became of a request given to the handler.
  struct handled {
    httpResponse w;
    requestReport report;           // the request log's, made once the reply is done
    std::string fault;              // the handler ended with an exception: this text
    const char* dropped = nullptr;  // never run, for this reason
  };

  // Runs the route's look-up or its handler; an exception becomes the request's fault.
  template <class F>
  static void guarded(handled& h, F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      h.fault = e.what();
    } catch (...) {
      h.fault = "unknown exception";
    }
    if (!h.fault.empty()) h.fault = "the handler failed: " + h.fault;
  }

  // Runs the rest of the handler on a worker of its lane and resumes the connection on its own executor
  // once it is done. A request that had to wait for a worker is dropped when its client has gone in the
  // meantime, or when the reply could no longer be sent within the write limit: a burst of abandoned or
  // stale requests then costs nothing once its turn comes. The connection is suspended meanwhile; the
  // worker alone touches the request, the reply and the socket.
  asio::awaitable<void> runOnWorker(handled& h, const routeStep& step, const httpRequest& r,
                                    std::chrono::steady_clock::time_point deadline);

  // The request log's report for the request in progress, until it has been made.
  struct pendingReport {
    std::function<void(int status, std::string_view undelivered)> report;
    int status = 0;
    // Makes the report; false when there was none to make.
    bool tell(std::string_view undelivered) {
      auto once = std::move(report);
      report = nullptr;
      if (!once) return false;
      once(status, undelivered);
      return true;
    }
  };

  // A connection's request loop and what it keeps from one request to the next: the request, the
  // read buffer (at most its own room, grown by shares of the byte budget up to the head limit and
  // one read) and the reply's header text are reused.
  struct link {
    link(beast::tcp_stream& s, const std::string& peer, connection& c, pendingReport& p)
        : stream(s), remote(peer), conn(c), pending(p), buffer(ownReadRoom), probe{&s.socket(), &buffer, 11} {
      r.remoteAddr = remote;
      r.clientGone = [this] { return clientGone(probe); };
    }
    link(const link&) = delete;
    link& operator=(const link&) = delete;

    beast::tcp_stream& stream;
    const std::string& remote;
    connection& conn;
    pendingReport& pending;
    beast::flat_buffer buffer;
    budgetShare share;  // what the request in progress holds of the byte budget
    httpRequest r;
    clientProbe probe;
    std::string head;
    bool first = true;
    std::chrono::steady_clock::time_point requestStart;  // the read limits count from here
    std::chrono::steady_clock::time_point headerDone;    // the write limit counts from here
  };

  // What the gate made of a request.
  enum class admission { pass, refused, close };

  // The request loop of one connection; returns when the connection is to be closed.
  asio::awaitable<void> serve(beast::tcp_stream& stream, const std::string& remote, connection& conn,
                              pendingReport& pending);

  std::chrono::steady_clock::time_point headDeadline(const link& l) const;

  // Waits for the first bytes of the next request and marks the connection busy; false when it is to
  // close. A new connection has the read limits from its start; a kept-alive one waits up to the idle
  // limit for its next request, and the read limits count from its first bytes.
  asio::awaitable<bool> awaitRequest(link& l);

  // The request header, within the head limits; one the server will not take is refused and closes
  // the connection.
  asio::awaitable<bool> readHead(link& l, requestParser& parser);

  // The body, if any, whole. A small one is the connection's own, as a small reply is (the head limit,
  // the body room and the connection cap bound what they hold); a larger or chunked one first takes
  // its most from the byte budget, waiting for room up to the read limit (then 503).
  asio::awaitable<bool> readBody(link& l, requestParser& parser);

  // The request target and the local gate, once for every request, before it runs or waits for a
  // worker: a request the gate refuses gets its 403 from here, with its line in the request log, and
  // never reaches a handler or a queue.
  asio::awaitable<admission> admit(link& l, requestParser& parser, handled& h);

  // Finds the request's route, whose checks from memory (method, pairing) run here, before anything
  // waits for a worker; then runs its handler here or, if it may block, on a worker of its lane.
  // False when the request was dropped: never run, or its client left before it took effect.
  asio::awaitable<bool> dispatch(link& l, handled& h);

  // Tells the request log, once, what the client got.
  void finish(link& l, std::string_view undelivered);

  // Sends the reply within the write limit, counted from the end of the header read; true when the
  // connection goes on to its next request.
  asio::awaitable<bool> reply(link& l, requestParser& parser, handled& h);

  // The request has served its purpose: what it took past the connection's own room and its share of
  // the budget go now, not when the connection next reads (bytes of a next request already read keep
  // theirs until they are parsed).
  void releaseRequestRoom(link& l);

  // A large reply is held until the client has read it: it takes its size from the replies' half of
  // the byte budget, so clients that never read cannot make the server hold more than that half, and
  // clients holding bodies open cannot refuse anyone's reply. One that does
  // not fit is dropped at once (it is already built: waiting would hold it all the same) and the
  // client gets 503; false then.
  asio::awaitable<bool> holdReplyBody(link& l, httpResponse& w, budgetShare& share);

  // Writes the reply's head and body; false when it could not be written whole.
  asio::awaitable<bool> writeReply(link& l, const httpResponse& w, bool withBody,
                                   std::chrono::steady_clock::time_point deadline);

  asio::awaitable<void> writeRaw(beast::tcp_stream& stream, std::string text);

  asio::awaitable<void> refuse(beast::tcp_stream& stream, const beast::error_code& ec);

  void log(std::string_view line) const { logLine(settings.log, line); }
  bool stopping() const { return table.stopping(); }

  const httpServerSettings& settings;
  const routeFunc& routes;
  // The byte budget in two halves: bodies and grown read buffers take from `budget`, large replies
  // from `replyBudget`.
  byteBudget& budget;
  byteBudget& replyBudget;
  connectionTable& table;
  workerPool& localPool;
  workerPool& mediaPool;
  workerPool& networkPool;
  // The agent's own origin, the one Origin the local gate lets through (set before any connection).
  const std::string& origin;
};

}  // namespace haldo
