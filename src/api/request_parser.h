// Reads one HTTP/1.1 request straight into an httpRequest that the connection keeps from request to
// request: the method, target, fields and body are copied from the read buffer into strings that
// already hold their room, so a kept-alive connection allocates nothing for requests like the last.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <string>
#include <string_view>

#include "api/http_types.h"

namespace haldo {

class requestParser : public boost::beast::http::basic_parser<true> {
 public:
  // Fills `into`; what it held before is overwritten (its strings keep their room).
  explicit requestParser(httpRequest& into);

  // The request target as received.
  std::string_view target() const { return target_; }
  // 11 for HTTP/1.1, 10 for HTTP/1.0.
  unsigned version() const { return version_; }

  // The refusal for a request header the server will not take, or "" to go on: more than one Host
  // (which of them would the checks believe?), or a transfer coding other than plain "chunked" (taken
  // as no body, the rest of the bytes would be read as a request nobody sent).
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
  void on_chunk_header_impl(std::uint64_t, text, errorCode&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, text body, errorCode&) override;
  void on_finish_impl(errorCode&) override {}

  httpRequest& r_;
  std::string target_;
  unsigned version_ = 11;
  std::size_t fields_ = 0;
  int hosts_ = 0;
  int codings_ = 0;
  bool plainChunked_ = false;
};

}  // namespace haldo
