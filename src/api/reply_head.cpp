/*
 * Builds the head of a reply in one pass over the handler's headers, appending as it goes. The
 * server's own fields follow the handler's, and Content-Length is taken from the body as it
 * stands, so the body must not change between this call and sending.
 */
#include "api/reply_head.h"

#include <charconv>
#include <ostream>  // Beast's string view needs the whole of it

#include <boost/beast/http/status.hpp>

namespace haldo {

namespace {

void appendNumber(std::string& out, std::uint64_t n) {
  // Room for the 20 digits of the largest 64-bit value, so to_chars can't run out.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

bool appendReplyHead(std::string& out, const httpResponse& w, unsigned version, bool keepAlive, std::string_view date) {
  if (w.status < 100 || w.status > 999) return false;
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(w.status));
  out.append("HTTP/");
  appendNumber(out, version / 10);
  out.push_back('.');
  appendNumber(out, version % 10);
  out.push_back(' ');
  appendNumber(out, static_cast<std::uint64_t>(w.status));
  out.push_back(' ');
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  bool dated = false;
  for (const auto& [name, value] : w.headers) {
    if (name.size() > replyFieldLimit || value.size() > replyFieldLimit) return false;
    // Both are written below from the server's own values; a handler's copy would repeat or
    // contradict them.
    if (headerNameEquals(name, "Content-Length") || headerNameEquals(name, "Connection")) continue;
    dated = dated || headerNameEquals(name, "Date");
    appendField(out, name, value);
  }
  if (!dated) appendField(out, "Date", date);
  // HTTP/1.1 connections persist by default and HTTP/1.0 ones close, so only a departure from that
  // is stated.
  if (version >= 11 && !keepAlive) appendField(out, "Connection", "close");
  if (version < 11 && keepAlive) appendField(out, "Connection", "keep-alive");
  out.append("Content-Length: ");
  appendNumber(out, w.body.size());
  out.append("\r\n\r\n");
  return true;
}

}  // namespace haldo
