#include "api/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "api/byte_budget.h"
#include "api/client_probe.h"
#include "api/connection_table.h"
#include "api/local_request.h"
#include "api/reply.h"
#include "api/reply_head.h"
#include "api/request_log.h"
#include "api/request_parser.h"
#include "api/request_target.h"
#include "base/ascii.h"
#include "base/time_text.h"
#include "platform/system.h"

namespace haldo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

// The Date header, formatted once per second per thread.
const std::string& httpDate() {
  thread_local std::int64_t cachedSecond = -1;
  thread_local std::string cached;
  const auto now = std::chrono::system_clock::now();
  const auto second = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (second != cachedSecond) {
    cached = httpDateText(now);
    cachedSecond = second;
  }
  return cached;
}

// The reply for a request the HTTP layer itself refuses; the connection closes after it.
std::string plainRefusal(std::string_view statusLine) {
  std::string text(statusLine);
  return "HTTP/1.1 " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + text;
}

// The read buffer a connection has of its own: the first read of a request asks for firstReadRoom, and
// the buffer grows up to ownReadRoom as the request comes. Past that, each step of growth (up to the
// head limit and one read) is a share of the server's byte budget, given back when the request is done.
// Between requests a connection keeps at most ownReadRoom of buffer and keptHeadRoom of reply header.
constexpr std::size_t firstReadRoom = 2048;
constexpr std::size_t ownReadRoom = 4 * 1024;
constexpr std::size_t readGrowthStep = 16 * 1024;
constexpr std::size_t keptHeadRoom = 4 * 1024;
// A reply body whose buffer is up to this size is the connection's own; a larger one takes its buffer's
// size from the replies' half of the byte budget until it has been written. Every connection may hold
// one reply its client does not read: at the connection cap, 4,096 of these own ones hold 16 MiB.
constexpr std::size_t ownReplyRoom = 4 * 1024;
// A request body up to this size is the connection's own too: the agent's own requests (pairing,
// settings) carry a few hundred bytes, and need no room in a budget that other clients' bodies may hold.
constexpr std::size_t ownBodyRoom = 4 * 1024;

bool asksToContinue(const httpRequest& r) {
  for (const auto& [name, value] : r.headers)
    if (headerNameEquals(name, "Expect") && equalsIgnoringAsciiCase(value, "100-continue")) return true;
  return false;
}

bool isQuietClose(const beast::error_code& ec) {
  return ec == beast::error::timeout || ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::bad_descriptor || ec == asio::error::connection_aborted || ec == asio::error::broken_pipe;
}

}  // namespace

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

  void log(std::string_view line) {
    logLine(settings.log, line);
  }

  bool stopping() const { return table.stopping(); }

  // Reads the request header (or, with `whole`, the rest of the request) into the parser. When the
  // read buffer is full, it grows by a step taken from the byte budget, up to the head limit and one
  // read; the error that ends the read otherwise (no_buffer_space when the budget stayed full up to
  // the deadline).
  asio::awaitable<beast::error_code> readPart(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                              requestParser& parser, budgetShare& share, bool whole,
                                              std::chrono::steady_clock::time_point deadline) {
    const std::size_t hardMax = settings.headerLimit + settings.readRoom;
    while (true) {
      beast::error_code ec;
      if (whole) {
        auto [e, n] = co_await http::async_read(stream, buffer, parser, asTuple);
        ec = e;
      } else {
        auto [e, n] = co_await http::async_read_header(stream, buffer, parser, asTuple);
        ec = e;
      }
      if (ec != http::error::buffer_overflow || buffer.max_size() >= hardMax) co_return ec;
      const std::size_t step = std::min(readGrowthStep, hardMax - buffer.max_size());
      if (!co_await budget.take(step, deadline)) co_return beast::error_code(asio::error::no_buffer_space);
      share.add(budget, step);
      buffer.max_size(buffer.max_size() + step);
    }
  }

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
  asio::awaitable<void> runOnWorker(handled& h, const handlerFunc& handler, workLane lane, const httpRequest& r,
                                    std::chrono::steady_clock::time_point deadline) {
    workerPool& pool = lane == workLane::network ? networkPool
                       : lane == workLane::media ? mediaPool
                                                 : localPool;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&h, &handler, &r, &pool, deadline](auto completion) {
          // The worker queue holds copyable tasks; the completion handler is move-only.
          auto shared = std::make_shared<decltype(completion)>(std::move(completion));
          auto waited = std::make_shared<std::atomic<bool>>(false);
          const bool queued = pool.post([&h, &handler, &r, shared, waited, deadline] {
            if (waited->load()) {
              if (std::chrono::steady_clock::now() >= deadline) {
                h.dropped = "the write time limit passed before a worker was free";
              } else if (r.clientGone && r.clientGone()) {
                h.dropped = "the client left before a worker was free";
              }
            }
            if (!h.dropped) guarded(h, [&] { handler(h.w, r); });
            auto send = [shared] {
              auto ex = asio::get_associated_executor(*shared);
              asio::post(ex, [shared]() mutable { std::move (*shared)(); });
            };
            // A handler that finishes its reply on another thread frees this worker now; the
            // connection stays suspended until that thread sends.
            if (!h.dropped && h.fault.empty() && h.w.later) {
              auto later = std::move(h.w.later);
              h.w.later = nullptr;
              later(std::move(send));
              return;
            }
            send();
          });
          if (queued) waited->store(true);
        },
        asio::use_awaitable);
  }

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

  // One connection, from its accept (which told its peer's address) to its close.
  asio::awaitable<void> session(tcp::socket socket, tcp::endpoint peer) {
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    std::weak_ptr<beast::tcp_stream> weak = stream;
    const auto ex = stream->get_executor();
    auto& conn = table.add([weak, ex] {
      asio::post(ex, [weak] {
        if (auto s = weak.lock()) {
          beast::error_code ignored;
          s->socket().shutdown(tcp::socket::shutdown_both, ignored);
          s->socket().close(ignored);
        }
      });
    });

    const std::string remote = peer.address().to_string() + ":" + std::to_string(peer.port());

    pendingReport pending;
    std::string fault;
    try {
      co_await serve(*stream, remote, conn, pending);
    } catch (const std::exception& e) {
      fault = e.what();
    } catch (...) {
      fault = "unknown exception";
    }
    if (!fault.empty()) {
      if (!pending.tell("server error: " + fault)) {
        log("http connection from " + remote + " closed after a server error: " + fault);
      }
    }

    beast::error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream->socket().close(ignored);
    table.remove(conn);
  }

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
                              pendingReport& pending) {
    link l(stream, remote, conn, pending);
    while (co_await awaitRequest(l)) {
      requestParser parser(l.r, settings.headerLimit, settings.bodyLimit);
      if (!co_await readHead(l, parser) || !co_await readBody(l, parser)) break;
      if (!connectionTable::setRequestRead(l.conn)) break;  // closed to make room while it came
      handled h;
      const admission a = co_await admit(l, parser, h);
      if (a == admission::close) break;
      if (a == admission::pass && !co_await dispatch(l, h)) break;
      if (!co_await reply(l, parser, h)) break;
    }
  }

  std::chrono::steady_clock::time_point headDeadline(const link& l) const {
    return l.requestStart + std::min(settings.readTimeout, settings.readHeaderTimeout);
  }

  // Waits for the first bytes of the next request and marks the connection busy; false when it is to
  // close. A new connection has the read limits from its start; a kept-alive one waits up to the idle
  // limit for its next request, and the read limits count from its first bytes.
  asio::awaitable<bool> awaitRequest(link& l) {
    l.requestStart = std::chrono::steady_clock::now();
    if (!table.setIdle(l.conn, true, l.requestStart)) co_return false;
    if (l.buffer.size() == 0) {
      if (l.first) {
        l.stream.expires_at(headDeadline(l));
      } else {
        l.stream.expires_after(settings.idleTimeout);
      }
      auto [ec, n] = co_await l.stream.async_read_some(l.buffer.prepare(firstReadRoom), asTuple);
      if (ec) co_return false;
      l.buffer.commit(n);
      if (!l.first) l.requestStart = std::chrono::steady_clock::now();
    }
    l.first = false;
    co_return connectionTable::setReading(l.conn, l.requestStart);
  }

  // The request header, within the head limits; one the server will not take is refused and closes
  // the connection.
  asio::awaitable<bool> readHead(link& l, requestParser& parser) {
    l.stream.expires_at(headDeadline(l));
    const auto ec = co_await readPart(l.stream, l.buffer, parser, l.share, false, headDeadline(l));
    if (ec) {
      if (!isQuietClose(ec)) co_await refuse(l.stream, ec);
      co_return false;
    }
    if (auto refusal = parser.refusal(); !refusal.empty()) {
      co_await writeRaw(l.stream, plainRefusal(refusal));
      co_return false;
    }
    l.headerDone = std::chrono::steady_clock::now();
    l.r.receivedAt = l.headerDone;
    l.r.mayReplyLater = true;
    co_return true;
  }

  // The body, if any, whole. A small one is the connection's own, as a small reply is (the head limit,
  // the body room and the connection cap bound what they hold); a larger or chunked one first takes
  // its most from the byte budget, waiting for room up to the read limit (then 503).
  asio::awaitable<bool> readBody(link& l, requestParser& parser) {
    if (parser.is_done()) co_return true;
    const auto deadline = l.requestStart + settings.readTimeout;
    const auto length = parser.content_length();
    const std::size_t want = length ? std::min<std::size_t>(*length, settings.bodyLimit) : settings.bodyLimit;
    if (!length || want > ownBodyRoom) {
      if (!co_await budget.take(want, deadline)) {
        co_await writeRaw(l.stream, plainRefusal("503 Service Unavailable"));
        co_return false;
      }
      l.share.add(budget, want);
    }
    // A client that asked to be told before it sends its body (Expect: 100-continue: curl for larger
    // bodies, .NET Framework and Windows PowerShell for every POST) is told now, once the body is
    // certain to be read: a body over the limit got its 413 with the head, one that found no room its
    // 503 above. Without it such a client waits a second or more before it sends. An HTTP/1.0 client
    // cannot be sent an interim reply.
    if (parser.version() >= 11 && asksToContinue(l.r)) {
      l.stream.expires_at(deadline);
      auto [wec, n] = co_await asio::async_write(l.stream, asio::buffer(continueReply), asTuple);
      if (wec) co_return false;
    }
    l.stream.expires_at(deadline);
    const auto ec = co_await readPart(l.stream, l.buffer, parser, l.share, true, deadline);
    if (ec) {
      if (!isQuietClose(ec)) co_await refuse(l.stream, ec);
      co_return false;
    }
    co_return true;
  }

  // The request target and the local gate, once for every request, before it runs or waits for a
  // worker: a request the gate refuses gets its 403 from here, with its line in the request log, and
  // never reaches a handler or a queue.
  asio::awaitable<admission> admit(link& l, requestParser& parser, handled& h) {
    auto target = parseRequestTarget(parser.target());
    const localVerdict verdict = target ? checkLocalRequest(l.r, *target, origin) : localVerdict::foreignTarget;
    if (verdict == localVerdict::foreignTarget) {
      co_await writeRaw(l.stream, plainRefusal("400 Bad Request"));
      co_return admission::close;
    }
    l.r.path = std::move(target->path);
    l.r.rawQuery = std::move(target->rawQuery);
    l.probe.version = parser.version();
    l.probe.askedPresent = false;
    if (verdict == localVerdict::forbidden) {
      h.report = settings.requestLog ? settings.requestLog(l.r) : startRequestLine(l.r, settings.log);
      writeError(h.w, "forbidden", 403);
      co_return admission::refused;
    }
    co_return admission::pass;
  }

  // Finds the request's route, whose checks from memory (method, pairing) run here, before anything
  // waits for a worker; then runs its handler here or, if it may block, on a worker of its lane.
  // False when the request was dropped: never run, or its client left before it took effect.
  asio::awaitable<bool> dispatch(link& l, handled& h) {
    if (settings.requestLog) h.report = settings.requestLog(l.r);
    routeStep step;
    guarded(h, [&] { step = routes(h.w, l.r); });
    if (h.fault.empty() && step.handler) {
      if (step.lane == workLane::none) {
        guarded(h, [&] { (*step.handler)(h.w, l.r); });
      } else {
        co_await runOnWorker(h, *step.handler, step.lane, l.r, l.headerDone + settings.writeTimeout);
      }
    }
    if (!h.dropped && h.w.status != httpResponse::noReply) co_return true;
    log(escapeLogField(l.r.method) + " " + escapeLogField(l.r.path) + " " + l.remote + " dropped: " +
        (h.dropped ? h.dropped : "the client left before the request took effect"));
    co_return false;
  }

  // Tells the request log, once, what the client got.
  void finish(link& l, std::string_view undelivered) {
    if (!l.pending.tell(undelivered) && !undelivered.empty()) {
      log("http request from " + l.remote + ": " + std::string(undelivered));
    }
  }

  // Sends the reply within the write limit, counted from the end of the header read; true when the
  // connection goes on to its next request.
  asio::awaitable<bool> reply(link& l, requestParser& parser, handled& h) {
    httpResponse& w = h.w;
    // The report owns what it needs, so that the connection's error path can still make it.
    l.pending = pendingReport{std::move(h.report), w.status};
    if (!h.fault.empty()) {
      finish(l, h.fault);
      co_return false;
    }
    releaseRequestRoom(l);
    const bool keepAlive = parser.keep_alive() && !stopping();
    l.head.clear();
    if (!appendReplyHead(l.head, w, parser.version(), keepAlive, httpDate())) {
      finish(l, "server error: the reply's status or a header of it cannot be sent");
      co_return false;
    }
    // A handler that used the whole write limit gets its connection closed instead of a late reply.
    const auto writeDeadline = l.headerDone + settings.writeTimeout;
    if (std::chrono::steady_clock::now() >= writeDeadline) {
      finish(l, "the write time limit passed before the reply was ready");
      co_return false;
    }
    const bool withBody = l.r.method != "HEAD";
    budgetShare replyShare;
    if (withBody && !co_await holdReplyBody(l, w, replyShare)) co_return false;
    if (!co_await writeReply(l, w, withBody, writeDeadline) || !keepAlive) co_return false;
    // What a large request left behind goes; a kept-alive connection holds a few KiB between requests.
    releaseLargeRoom(l.r);
    if (l.head.capacity() > keptHeadRoom) std::string().swap(l.head);
    co_return true;
  }

  // The request has served its purpose: what it took past the connection's own room and its share of
  // the budget go now, not when the connection next reads (bytes of a next request already read keep
  // theirs until they are parsed).
  void releaseRequestRoom(link& l) {
    if (!l.share.budget || l.buffer.size() > ownReadRoom) return;
    releaseLargeRoom(l.r);
    if (l.buffer.capacity() > ownReadRoom) l.buffer.shrink_to_fit();
    l.buffer.max_size(ownReadRoom);
    const bool large = l.share.bytes > readGrowthStep;
    l.share.release();
    // The allocator keeps freed blocks of this size for reuse; once no large request is left in
    // flight, what a burst of them took goes back to the system, even while its connections stay.
    if (large && budget.taken() == 0 && replyBudget.taken() == 0) releaseFreeMemoryOnce();
  }

  // A large reply is held until the client has read it: it takes its size from the replies' half of
  // the byte budget, so clients that never read cannot make the server hold more than that half, and
  // clients holding bodies open cannot refuse anyone's reply. One that does
  // not fit is dropped at once (it is already built: waiting would hold it all the same) and the
  // client gets 503; false then.
  asio::awaitable<bool> holdReplyBody(link& l, httpResponse& w, budgetShare& share) {
    if (w.body.capacity() <= ownReplyRoom) co_return true;
    // What is held is the buffer, not the reply: one grown well past its reply (by doubling, or a
    // reserve) is cut to the reply's size first.
    if (w.body.capacity() - w.body.size() > w.body.size() / 8) w.body.shrink_to_fit();
    const std::size_t held = w.body.capacity();
    if (held <= ownReplyRoom) co_return true;
    if (replyBudget.tryTake(held)) {
      share.add(replyBudget, held);
      co_return true;
    }
    std::string().swap(w.body);
    l.pending.status = 503;
    co_await writeRaw(l.stream, plainRefusal("503 Service Unavailable"));
    finish(l, "");
    co_return false;
  }

  // Writes the reply's head and body; false when it could not be written whole.
  asio::awaitable<bool> writeReply(link& l, const httpResponse& w, bool withBody,
                                   std::chrono::steady_clock::time_point deadline) {
    l.stream.expires_at(deadline);
    const std::array<asio::const_buffer, 2> parts{asio::buffer(l.head),
                                                  asio::buffer(w.body.data(), withBody ? w.body.size() : 0)};
    auto [ec, n] = co_await asio::async_write(l.stream, parts, asTuple);
    if (ec == beast::error::timeout) {
      finish(l, "write time-out");
    } else if (ec) {
      finish(l, "write error: " + ec.message());
    } else {
      finish(l, "");
    }
    co_return !ec;
  }

  asio::awaitable<void> writeRaw(beast::tcp_stream& stream, std::string text) {
    stream.expires_after(settings.writeTimeout);
    co_await asio::async_write(stream, asio::buffer(text), asTuple);
  }

  asio::awaitable<void> refuse(beast::tcp_stream& stream, const beast::error_code& ec) {
    if (ec == http::error::header_limit) {
      co_await writeRaw(stream, plainRefusal("431 Request Header Fields Too Large"));
    } else if (ec == http::error::body_limit) {
      co_await writeRaw(stream, plainRefusal("413 Request Entity Too Large"));
    } else if (ec == asio::error::no_buffer_space) {
      co_await writeRaw(stream, plainRefusal("503 Service Unavailable"));
    } else {
      co_await writeRaw(stream, plainRefusal("400 Bad Request"));
    }
  }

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
      asio::co_spawn(ex, session(std::move(socket), peer), [this](std::exception_ptr e) { logEscaped(e, "connection"); });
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
