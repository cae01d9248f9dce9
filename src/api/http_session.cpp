#include "api/http_session.h"

#include <atomic>
#include <memory>

#include "api/local_request.h"
#include "api/reply.h"
#include "api/request_target.h"

namespace haldo {

std::string plainRefusal(std::string_view statusLine) {
  std::string text(statusLine);
  return "HTTP/1.1 " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + text;
}

httpSession::httpSession(const httpServerSettings& settings, const routeFunc& routes, byteBudget& budget,
                         byteBudget& replyBudget, connectionTable& table, workerPool& localPool,
                         workerPool& mediaPool, workerPool& networkPool, const std::string& origin)
    : settings(settings),
      routes(routes),
      budget(budget),
      replyBudget(replyBudget),
      table(table),
      localPool(localPool),
      mediaPool(mediaPool),
      networkPool(networkPool),
      origin(origin) {}

asio::awaitable<void> httpSession::runOnWorker(handled& h, const routeStep& step, const httpRequest& r,
                                              std::chrono::steady_clock::time_point deadline) {
  workerPool& pool = step.lane == workLane::network ? networkPool
                     : step.lane == workLane::media ? mediaPool
                                                    : localPool;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&h, step, &r, &pool, deadline](auto completion) {
        // The worker queue holds copyable tasks; the completion handler is move-only.
        auto shared = std::make_shared<decltype(completion)>(std::move(completion));
        auto waited = std::make_shared<std::atomic<bool>>(false);
        const bool queued = pool.post([&h, step, &r, shared, waited, deadline] {
          if (waited->load()) {
            if (std::chrono::steady_clock::now() >= deadline) {
              h.dropped = "the write time limit passed before a worker was free";
            } else if (r.clientGone && r.clientGone()) {
              h.dropped = "the client left before a worker was free";
            }
          }
          auto send = [shared] {
            auto ex = asio::get_associated_executor(*shared);
            asio::post(ex, [shared]() mutable { std::move (*shared)(); });
          };
          if (h.dropped) return send();
          if (step.handler) {
            guarded(h, [&] { (*step.handler)(h.w, r); });
            return send();
          }
          // A handler that finishes its reply on another thread frees this worker now; the
          // connection stays suspended until that thread sends. One that failed before it handed
          // its reply over is sent at once, with its fault.
          auto handedOver = std::make_shared<std::atomic<bool>>(false);
          guarded(h, [&] {
            (*step.later)(h.w, r, [send, handedOver] {
              handedOver->store(true);
              send();
            });
          });
          if (!h.fault.empty() && !handedOver->load()) send();
        });
        if (queued) waited->store(true);
      },
      asio::use_awaitable);
}

asio::awaitable<void> httpSession::run(tcp::socket socket, tcp::endpoint peer) {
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

asio::awaitable<void> httpSession::serve(beast::tcp_stream& stream, const std::string& remote, connection& conn,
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

asio::awaitable<httpSession::admission> httpSession::admit(link& l, requestParser& parser, handled& h) {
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

asio::awaitable<bool> httpSession::dispatch(link& l, handled& h) {
  if (settings.requestLog) h.report = settings.requestLog(l.r);
  routeStep step;
  guarded(h, [&] { step = routes(h.w, l.r); });
  if (h.fault.empty() && step.found()) {
    if (step.lane == workLane::none && step.handler) {
      guarded(h, [&] { (*step.handler)(h.w, l.r); });
    } else {
      co_await runOnWorker(h, step, l.r, l.headerDone + settings.writeTimeout);
    }
  }
  if (!h.dropped && h.w.status != httpResponse::noReply) co_return true;
  log(escapeLogField(l.r.method) + " " + escapeLogField(l.r.path) + " " + l.remote + " dropped: " +
      (h.dropped ? h.dropped : "the client left before the request took effect"));
  co_return false;
}

}  // namespace haldo
