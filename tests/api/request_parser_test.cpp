#include "api/request_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <string>

namespace {

// Feeds `head` and then `sent` bytes of body, in pieces of `piece` as a socket would hand them on.
std::size_t feed(haldo::requestParser& p, const std::string& head, std::size_t sent, std::size_t piece) {
  boost::beast::error_code ec;
  std::size_t used = p.put(boost::asio::buffer(head), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(used, head.size());
  const std::string body(piece, 'b');
  std::size_t fed = 0;
  while (fed < sent && !ec) {
    const std::size_t n = std::min(piece, sent - fed);
    fed += p.put(boost::asio::buffer(body.data(), n), ec);
  }
  EXPECT_FALSE(ec) << ec.message();
  return fed;
}

}  // namespace

// A body's room follows the bytes that came, not the length the head declares: a client that declares
// a megabyte and sends a few bytes (or none) makes the server hold a few bytes, and a body sent whole
// never gets more room than its declared length.
TEST(requestParserTest, TheBodysRoomFollowsTheBytesThatCame) {
  struct bodyCase {
    std::size_t declared;
    std::size_t sent;
    std::size_t piece;
  };
  for (const bodyCase c : {bodyCase{1 << 20, 0, 4096}, bodyCase{1 << 20, 100, 100}, bodyCase{1 << 20, 5000, 1000},
                           bodyCase{1 << 20, 300000, 4096}, bodyCase{100000, 100000, 4096},
                           bodyCase{1 << 20, 1 << 20, 65536}, bodyCase{3000, 3000, 3000}}) {
    SCOPED_TRACE(std::to_string(c.declared) + " declared, " + std::to_string(c.sent) + " sent");
    haldo::httpRequest r;
    haldo::requestParser p(r, 8192, 1 << 20);
    const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(c.declared) + "\r\n\r\n";
    EXPECT_EQ(feed(p, head, c.sent, c.piece), c.sent);
    EXPECT_EQ(r.body.size(), c.sent);
    EXPECT_LE(r.body.capacity(), std::max<std::size_t>(2 * c.sent, 64)) << "room reserved ahead of the bytes";
    EXPECT_LE(r.body.capacity(), std::max<std::size_t>(c.declared, 64)) << "room past the declared length";
    EXPECT_EQ(p.is_done(), c.sent == c.declared);
  }
}

// A chunked body has no declared length: its room grows with its chunks and stops at the body limit.
TEST(requestParserTest, AChunkedBodysRoomStopsAtTheBodyLimit) {
  haldo::httpRequest r;
  constexpr std::size_t limit = 50000;
  haldo::requestParser p(r, 8192, limit);
  std::string text = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 12; ++i) text += "1000\r\n" + std::string(0x1000, 'c') + "\r\n";  // 48 KiB
  text += "0\r\n\r\n";
  boost::beast::error_code ec;
  std::size_t at = 0;
  while (at < text.size() && !ec) {
    const std::size_t n = p.put(boost::asio::buffer(text.data() + at, text.size() - at), ec);
    if (n == 0) break;
    at += n;
  }
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(p.is_done());
  EXPECT_EQ(r.body.size(), 12u * 0x1000);
  EXPECT_LE(r.body.capacity(), limit);
}
