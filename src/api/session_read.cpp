// How a session reads a request: the wait for its first bytes, its head and its body, each within
// its time limit, the read buffer growing by shares of the byte budget.
#include <algorithm>

#include "api/http_session.h"
#include "api/reply_head.h"
#include "base/ascii.h"

namespace haldo {

namespace {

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

asio::awaitable<beast::error_code> httpSession::readPart(beast::tcp_stream& stream, beast::flat_buffer& buffer,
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

std::chrono::steady_clock::time_point httpSession::headDeadline(const link& l) const {
  return l.requestStart + std::min(settings.readTimeout, settings.readHeaderTimeout);
}

asio::awaitable<bool> httpSession::awaitRequest(link& l) {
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

asio::awaitable<bool> httpSession::readHead(link& l, requestParser& parser) {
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
  co_return true;
}

asio::awaitable<bool> httpSession::readBody(link& l, requestParser& parser) {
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

}  // namespace haldo
