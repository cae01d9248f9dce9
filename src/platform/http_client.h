// Outbound HTTP of the platform layer: a client that sends one request at a time and reads the whole
// reply. Each client has its own cookie store, empty when it is made, that keeps the cookies replies
// set and sends them back on later requests (RFC 6265 rules); it is dropped with the client. Only
// "http" and "https" URLs are sent; an https server's certificate is checked against the system's
// trusted roots. A redirect is never followed: a 3xx reply is handed back like any other status, so
// nothing of a request (a login form, a cookie) ever reaches a host the caller did not name. Every
// reply body is bounded by the request's limit. Connection reuse is left to the underlying library;
// on Windows no proxy is ever used and the service's credentials are never offered (WinHTTP's
// automatic logon), see windows/http_client_windows.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace haldo::platform {

// The default bound of a reply body: far above any small reply a peer gives (a login answer, a
// status object), low enough that a peer cannot make the agent hold much of what it sends.
inline constexpr std::size_t defaultReplyBodyLimit = std::size_t{1} << 20;  // 1 MiB

// An instant by which a request must end, when it has one.
using requestDeadline = std::optional<std::chrono::steady_clock::time_point>;

struct httpClientRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // added to the library's own ones
  std::string body;                                          // sent only with POST
  // A reply whose body passes this many bytes fails the request (an error from send, as when no
  // answer came); the read stops there, also when the body would never end.
  std::size_t bodyLimit = defaultReplyBodyLimit;
  // When set, the body goes to this function piece by piece as it arrives, instead of into the
  // response's `body`, so that a large reply is never held whole. It returns false when it needs no
  // more of the body, which ends the read without an error. It must not throw.
  std::function<bool(std::string_view piece)> onBody;
  // When set, the request also ends by this instant, as if its time-out had run out then; a request
  // whose deadline has already passed is not sent.
  requestDeadline deadline;
};

struct httpClientResponse {
  int status = 0;
  std::string body;  // as much of the body as was read
  // Set when the status line and headers arrived but reading the body failed (for example the
  // time-out ran out half-way); `body` then holds the part read before the failure.
  error bodyErr;
};

class httpClient {
 public:
  virtual ~httpClient() = default;
  // Sends the request and reads the reply within the client's time-out. An error means that no
  // status arrived: the request could not be made or sent, or no answer came in time. Its text names
  // the method, the URL (any password in it shown as "***") and the cause.
  virtual result<httpClientResponse> send(const httpClientRequest& request) = 0;
};

// A new client whose every request, from connecting to the end of the body, must finish within
// `timeout` (or by its deadline, when that comes first).
std::unique_ptr<httpClient> newHttpClient(std::chrono::milliseconds timeout);

// The time a request may take: `timeout`, shortened to what is left until the request's deadline
// (zero or less when the deadline has passed).
std::chrono::milliseconds requestTimeLeft(const httpClientRequest& request, std::chrono::milliseconds timeout);

// The error for a request whose deadline passed before it was sent.
error deadlinePassedError();

// The error for a reply whose body passed the request's limit.
error bodyLimitError(std::size_t limit);

// Takes the body of one reply as it arrives: counts it against the request's limit, then hands it to
// the request's reader or appends it to `body`.
class replyBodyReceiver {
 public:
  enum class verdict { more, enough, tooLong };
  replyBodyReceiver(const httpClientRequest& request, std::string& body) : req_(request), body_(body) {}
  // `more`: keep reading; `enough`: the reader wants no more; `tooLong`: the piece would pass the
  // limit (and was not taken).
  verdict take(std::string_view piece);

 private:
  const httpClientRequest& req_;
  std::string& body_;
  std::size_t received_ = 0;
};

// The URL with the password of its user information replaced by "***" ("http://u:***@host/").
std::string redactURL(std::string_view url);

// The error for a request that failed before any status arrived: `METHOD "url": cause`, the URL
// redacted. `cause` becomes the wrapped cause so that its system code stays readable.
error requestError(std::string_view method, std::string_view url, const error& cause);

// Rejects every scheme but "http" and "https" (letter case ignored) before anything is sent.
error checkHttpScheme(std::string_view url);

}  // namespace haldo::platform
