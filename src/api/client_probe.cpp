#include "api/client_probe.h"

#include <boost/asio.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <thread>

#include "api/reply_head.h"

namespace haldo {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// SO_ERROR: the error pending on a socket (a reset that came in), read and cleared.
struct pendingSocketError {
  int value = 0;
  template <class P> int level(const P&) const { return SOL_SOCKET; }
  template <class P> int name(const P&) const { return SO_ERROR; }
  template <class P> int* data(const P&) { return &value; }
  template <class P> const int* data(const P&) const { return &value; }
  template <class P> std::size_t size(const P&) const { return sizeof value; }
  template <class P> void resize(const P&, std::size_t) {}
};

}  // namespace

bool clientGone(clientProbe& p) {
  tcp::socket& socket = *p.socket;
  beast::error_code ec;
  socket.non_blocking(true, ec);
  if (ec) return false;
  const auto answer = [&socket](bool gone) {
    beast::error_code ignored;
    socket.non_blocking(false, ignored);
    return gone;
  };
  bool ended = false;
  while (true) {
    const std::size_t room = p.buffer->max_size() - p.buffer->size();
    if (room == 0) break;  // full: the next request is refused anyway once this one is answered
    const auto n = socket.read_some(p.buffer->prepare(std::min<std::size_t>(room, 4096)), ec);
    p.buffer->commit(n);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec == asio::error::eof) {
      ended = true;
      break;
    }
    if (ec) return answer(true);  // reset or aborted
  }
  if (!ended || p.version < 11 || p.askedPresent) return answer(false);
  socket.send(asio::buffer(continueReply.data(), continueReply.size()), 0, ec);
  if (ec) return answer(true);
  // Linux notes the reset as the socket's pending error; Windows (and wine) report it on the next
  // send, so a second interim reply goes out when the first found no error. On this computer's
  // loopback the reset comes within a millisecond or two of the interim reply.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(1ms);
    pendingSocketError pending;
    socket.get_option(pending, ec);
    if (ec || pending.value != 0) return answer(true);
  }
  socket.send(asio::buffer(continueReply.data(), continueReply.size()), 0, ec);
  if (ec) return answer(true);
  p.askedPresent = true;
  return answer(false);
}

}  // namespace haldo
