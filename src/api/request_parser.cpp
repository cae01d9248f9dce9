#include "api/request_parser.h"

namespace haldo {

namespace http = boost::beast::http;

namespace {

std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

requestParser::requestParser(httpRequest& into) : r_(into) { r_.body.clear(); }

std::string_view requestParser::refusal() const {
  if (hosts_ > 1) return "400 Bad Request";
  if (codings_ > 1 || (codings_ == 1 && !plainChunked_)) return "501 Not Implemented";
  return "";
}

void requestParser::on_request_impl(http::verb, text method, text target, int version, errorCode&) {
  version_ = static_cast<unsigned>(version);
  r_.method.assign(view(method));
  target_.assign(view(target));
}

void requestParser::on_field_impl(http::field name, text nameText, text value, errorCode&) {
  if (name == http::field::host) ++hosts_;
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

void requestParser::on_header_impl(errorCode&) { r_.headers.resize(fields_); }

void requestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, errorCode&) {
  // The body limit was checked against the length before this call.
  if (length) r_.body.reserve(static_cast<std::size_t>(*length));
}

std::size_t requestParser::on_body_impl(text body, errorCode&) {
  r_.body.append(body.data(), body.size());
  return body.size();
}

std::size_t requestParser::on_chunk_body_impl(std::uint64_t, text body, errorCode&) {
  r_.body.append(body.data(), body.size());
  return body.size();
}

}  // namespace haldo
