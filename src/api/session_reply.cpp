// How a session sends a reply: its head, its body held in the replies' half of the byte budget when
// large, within the write limit, and the request log told what the client got; and the plain
// refusals of the HTTP layer.
#include <array>

#include "api/http_session.h"
#include "api/reply_head.h"
#include "base/time_text.h"

namespace haldo {

namespace {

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

}  // namespace

void httpSession::finish(link& l, std::string_view undelivered) {
  if (!l.pending.tell(undelivered) && !undelivered.empty()) {
    log("http request from " + l.remote + ": " + std::string(undelivered));
  }
}

asio::awaitable<bool> httpSession::reply(link& l, requestParser& parser, handled& h) {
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

void httpSession::releaseRequestRoom(link& l) {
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

asio::awaitable<bool> httpSession::holdReplyBody(link& l, httpResponse& w, budgetShare& share) {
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

asio::awaitable<bool> httpSession::writeReply(link& l, const httpResponse& w, bool withBody,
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

asio::awaitable<void> httpSession::writeRaw(beast::tcp_stream& stream, std::string text) {
  stream.expires_after(settings.writeTimeout);
  co_await asio::async_write(stream, asio::buffer(text), asTuple);
}

asio::awaitable<void> httpSession::refuse(beast::tcp_stream& stream, const beast::error_code& ec) {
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

}  // namespace haldo
