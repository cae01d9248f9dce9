// The request and reply as handlers see them: plain values, no sockets. The server fills an
// httpRequest from the wire and writes the httpResponse back; tests build both by hand.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace haldo {

using headerList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive ASCII comparison of header names.
bool headerNameEquals(std::string_view a, std::string_view b);

struct httpRequest {
  std::string method;      // as received, case kept
  std::string path;        // decoded path, without the query
  std::string rawQuery;    // text after '?', still encoded
  std::string remoteAddr;  // peer "ip:port"
  headerList headers;
  std::string body;

  // First value of a header, "" when absent.
  std::string header(std::string_view name) const;
};

struct httpResponse {
  int status = 200;  // the status last set; 200 when the handler never sets one
  headerList headers;
  std::string body;
  // Set by the request log; the server calls it once it is done with the reply, with the status and
  // "" when the whole reply was written, otherwise with what kept it from the client (a write
  // time-out, a write error, a handler that failed): the client then got no reply or a cut one.
  std::function<void(int status, std::string_view undelivered)> whenDone;

  // Replaces every earlier value of the header.
  void setHeader(std::string_view name, std::string value);
  void removeHeader(std::string_view name);
  std::string header(std::string_view name) const;
};

// A request handler.
using handlerFunc = std::function<void(httpResponse&, const httpRequest&)>;

}  // namespace haldo
