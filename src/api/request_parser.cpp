#include "api/request_parser.h"

#include <algorithm>

#include <boost/beast/http/error.hpp>

namespace haldo {

namespace http = boost::beast::http;

namespace {

std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The room a connection may keep between requests: the body's, the fields' (each string and the
// list), and the path's and query's.
constexpr std::size_t keptBodyRoom = 16 * 1024;
constexpr std::size_t keptFieldRoom = 8 * 1024;
constexpr std::size_t keptFields = 32;
constexpr std::size_t keptTextRoom = 1024;

void releaseIfLarge(std::string& s, std::size_t room) {
  if (s.capacity() > room) std::string().swap(s);
}

}  // namespace

requestParser::requestParser(httpRequest& into, std::size_t headLimit, std::size_t bodyLimit)
    : r_(into), headLeft_(headLimit), bodyLeft_(bodyLimit) {
  r_.body.clear();
  header_limit(static_cast<std::uint32_t>(headLimit));
  body_limit(bodyLimit);
}

std::string_view requestParser::refusal() const {
  if (hosts_ > 1) return "400 Bad Request";
  if (version_ >= 11 && (hosts_ == 0 || emptyHost_)) return "400 Bad Request";
  if (codings_ > 1 || (codings_ == 1 && !plainChunked_)) return "501 Not Implemented";
  return "";
}

bool requestParser::chargeHead(std::size_t n, errorCode& ec) {
  if (n > headLeft_) {
    ec = http::error::header_limit;
    return false;
  }
  headLeft_ -= n;
  return true;
}

bool requestParser::chargeBody(std::size_t n, errorCode& ec) {
  if (n > bodyLeft_) {
    ec = http::error::body_limit;
    return false;
  }
  bodyLeft_ -= n;
  return true;
}

void requestParser::on_request_impl(http::verb, text method, text target, int version, errorCode& ec) {
  // "METHOD SP target SP HTTP/1.1 CRLF"
  if (!chargeHead(method.size() + target.size() + 12, ec)) return;
  version_ = static_cast<unsigned>(version);
  r_.method.assign(view(method));
  target_.assign(view(target));
}

void requestParser::on_field_impl(http::field name, text nameText, text value, errorCode& ec) {
  // "name: value CRLF": a field of no length still costs its line.
  if (!chargeHead(nameText.size() + value.size() + 4, ec)) return;
  // Trailer fields are counted and dropped: nothing reads them, and what they say must not change the
  // checks made on the header.
  if (inTrailer_) return;
  if (name == http::field::host) {
    ++hosts_;
    if (trimmed(view(value)).empty()) emptyHost_ = true;
  }
  if (name == http::field::transfer_encoding) {
    ++codings_;
    plainChunked_ = boost::beast::iequals(trimmed(view(value)), "chunked");
  }
  auto& headers = r_.headers;
  if (fields_ < headers.size()) {
    headers[fields_].first.assign(view(nameText));
    headers[fields_].second.assign(view(value));
  } else {
    headers.emplace_back(view(nameText), view(value));
  }
  ++fields_;
}

void requestParser::on_header_impl(errorCode&) {
  r_.headers.resize(fields_);
  inTrailer_ = true;
}

void requestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, errorCode&) {
  // The body limit was checked against the length before this call. Nothing is reserved for the
  // declared length: a client may declare a megabyte and never send it, so the body's room grows
  // with the bytes that came, never past what may still come.
  if (length) bodyLeft_ = std::min<std::size_t>(bodyLeft_, static_cast<std::size_t>(*length));
}

// Appends body bytes already charged, growing the room by doubling but never past the most the body
// can still reach (its declared length, or the body limit).
void requestParser::appendBody(text body) {
  const std::size_t need = r_.body.size() + body.size();
  if (need > r_.body.capacity()) {
    // reserve() on a string that holds room rounds up to twice that room; a new string gets what it asks.
    std::string grown;
    grown.reserve(std::min(std::max(need, 2 * r_.body.capacity()), need + bodyLeft_));
    grown.append(r_.body);
    r_.body.swap(grown);
  }
  r_.body.append(body.data(), body.size());
}

std::size_t requestParser::on_body_impl(text body, errorCode& ec) {
  if (!chargeBody(body.size(), ec)) return 0;
  appendBody(body);
  return body.size();
}

void requestParser::on_chunk_header_impl(std::uint64_t, text extensions, errorCode& ec) {
  chargeHead(extensions.size(), ec);
}

std::size_t requestParser::on_chunk_body_impl(std::uint64_t, text body, errorCode& ec) {
  if (!chargeBody(body.size(), ec)) return 0;
  appendBody(body);
  return body.size();
}

void releaseLargeRoom(httpRequest& r) {
  releaseIfLarge(r.body, keptBodyRoom);
  releaseIfLarge(r.method, keptTextRoom);
  releaseIfLarge(r.path, keptTextRoom);
  releaseIfLarge(r.rawQuery, keptTextRoom);
  std::size_t room = 0;
  for (const auto& [name, value] : r.headers) room += name.capacity() + value.capacity();
  if (r.headers.capacity() > keptFields || room > keptFieldRoom) headerList().swap(r.headers);
}

}  // namespace haldo
