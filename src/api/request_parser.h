// Reads one HTTP/1.1 request straight into an httpRequest that the connection keeps from request to
// request: the method, target, fields and body are copied from the read buffer into strings that
// already hold their room, so a kept-alive connection allocates nothing for requests like the last.
//
// Every byte the parser hands on is charged to one budget per request: the request line, the header
// fields, the trailer fields and the chunk extensions to the head part (the head limit, whatever the
// number of calls they come in), the body to the body part. Past either part the request is refused
// (431 or 413) before anything more is kept.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <string>
#include <string_view>

#include "api/http_types.h"

namespace haldo {

class requestParser : public boost::beast::http::basic_parser<true> {
 public:
  // Fills `into`; what it held before is overwritten (its strings keep their room). `headLimit` bounds
  // the request line, the fields, the trailer fields and the chunk extensions together; `bodyLimit` the
  // body.
  requestParser(httpRequest& into, std::size_t headLimit, std::size_t bodyLimit);

  // The request target as received.
  std::string_view target() const { return target_; }
  // 11 for HTTP/1.1, 10 for HTTP/1.0.
  unsigned version() const { return version_; }

  // The refusal for a request header the server will not take, or "" to go on: more than one Host
  // (which of them would the checks believe?), none or an empty one in HTTP/1.1 (RFC 9112 3.2), or a
  // transfer coding other than plain "chunked" (taken as no body, the rest of the bytes would be read as
  // a request nobody sent).
  std::string_view refusal() const;

 private:
  using text = boost::beast::string_view;
  using errorCode = boost::beast::error_code;
  void on_request_impl(boost::beast::http::verb, text method, text target, int version, errorCode&) override;
  void on_response_impl(int, text, int, errorCode&) override {}
  void on_field_impl(boost::beast::http::field name, text nameText, text value, errorCode&) override;
  void on_header_impl(errorCode&) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, errorCode&) override;
  std::size_t on_body_impl(text body, errorCode&) override;
  void on_chunk_header_impl(std::uint64_t, text extensions, errorCode&) override;
  std::size_t on_chunk_body_impl(std::uint64_t, text body, errorCode&) override;
  void on_finish_impl(errorCode&) override {}

  // Charges `n` bytes to the head part; false (with the error set) past its limit.
  bool chargeHead(std::size_t n, errorCode& ec);
  bool chargeBody(std::size_t n, errorCode& ec);
  void appendBody(text body);

  httpRequest& r_;
  std::string target_;
  std::size_t headLeft_;
  std::size_t bodyLeft_;
  unsigned version_ = 11;
  std::size_t fields_ = 0;
  bool inTrailer_ = false;
  int hosts_ = 0;
  bool emptyHost_ = false;
  int codings_ = 0;
  bool plainChunked_ = false;
};

// What a connection keeps of a request between requests is cut back to a small size when the last one
// left more room than that (a large body, many or long fields): an idle kept-alive connection then
// holds a few KiB, whatever it sent before.
void releaseLargeRoom(httpRequest& r);

}  // namespace haldo
