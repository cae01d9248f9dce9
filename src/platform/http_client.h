// Outbound HTTP of the platform layer: a client that sends one request at a time and reads the whole
// reply. Each client has its own cookie store, empty when it is made, that keeps the cookies replies
// set and sends them back on later requests (RFC 6265 rules); it is dropped with the client. Only
// "http" and "https" URLs are sent; an https server's certificate is checked against the system's
// trusted roots. Redirects, proxies and connection reuse are left to the underlying library.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace haldo::platform {

struct httpClientRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // added to the library's own ones
  std::string body;                                          // sent only with POST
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
// `timeout`.
std::unique_ptr<httpClient> newHttpClient(std::chrono::milliseconds timeout);

// The URL with the password of its user information replaced by "***" ("http://u:***@host/").
std::string redactURL(std::string_view url);

// The URL's scheme as written ("" when it has none).
std::string urlScheme(std::string_view url);

// The error for a request that failed before any status arrived: `METHOD "url": cause`, the URL
// redacted. `cause` becomes the wrapped cause so that its system code stays readable.
error requestError(std::string_view method, std::string_view url, const error& cause);

// Rejects every scheme but "http" and "https" (letter case ignored) before anything is sent.
error checkHttpScheme(std::string_view url);

}  // namespace haldo::platform
