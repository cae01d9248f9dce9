// The parts of the HTTP client that do not depend on the library underneath: URL scheme checks,
// password redaction and the shape of request errors.
#include "platform/http_client.h"

#include <algorithm>
#include <chrono>

#include "base/ascii.h"
#include "base/uri_text.h"

namespace haldo::platform {

std::string redactURL(std::string_view url) {
  const std::string_view scheme = urlScheme(url);
  std::size_t start = scheme.empty() ? 0 : scheme.size() + 1;
  if (url.substr(start, 2) != "//") return std::string(url);
  start += 2;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string_view authority = url.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

error requestError(std::string_view method, std::string_view url, const error& cause) {
  std::string prefix(method);
  prefix += " \"";
  prefix += redactURL(url);
  prefix += "\": ";
  return error::wrap(std::move(prefix), cause);
}

std::chrono::milliseconds requestTimeLeft(const httpClientRequest& request, std::chrono::milliseconds timeout) {
  if (!request.deadline) return timeout;
  // Rounded up, so 0.4 ms left counts as 1 ms and not as none; a deadline already passed gives
  // zero or less.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*request.deadline - std::chrono::steady_clock::now());
  return std::min(left, timeout);
}

error deadlinePassedError() { return error("the operation timed out before the request was sent"); }

error bodyLimitError(std::size_t limit) {
  return error("the reply body is longer than the limit of " + std::to_string(limit) + " bytes");
}

replyBodyReceiver::verdict replyBodyReceiver::take(std::string_view piece) {
  // Comparing with the room left avoids a sum that could overflow. With a limit of 10 and 8
  // received, a piece of 2 passes and one of 3 is refused before it is counted or delivered.
  if (piece.size() > req_.bodyLimit - received_) return verdict::tooLong;
  received_ += piece.size();
  if (!req_.onBody) {
    body_.append(piece);
    return verdict::more;
  }
  // The callback ends the transfer early by returning false.
  return req_.onBody(piece) ? verdict::more : verdict::enough;
}

error checkHttpScheme(std::string_view url) {
  const std::string_view scheme = urlScheme(url);
  if (equalsIgnoringAsciiCase(scheme, "http") || equalsIgnoringAsciiCase(scheme, "https")) return {};
  return error("unsupported protocol scheme \"" + std::string(scheme) + "\"");
}

}  // namespace haldo::platform
