// The request and reply as handlers see them: plain values, no sockets. The server fills an
// httpRequest from the wire and writes the httpResponse back; tests build both by hand.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace haldo {

using headerList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive ASCII comparison of header names.
bool headerNameEquals(std::string_view a, std::string_view b);

struct httpRequest;
struct httpResponse;

// A request handler.
using handlerFunc = std::function<void(httpResponse&, const httpRequest&)>;

// A handler that finishes its reply on another thread, so that waiting holds no worker: it calls
// `send` exactly once, from any thread (its own included, before it returns), once it has filled the
// reply. The request and the reply stay valid until then.
using laterHandlerFunc = std::function<void(httpResponse&, const httpRequest&, std::function<void()> send)>;

// Where the part of a request that may block runs: work that waits only on this computer (a folder, a
// file, the host's figures) and work that waits on the network (the qBittorrent Web UI) have worker
// lanes of their own, so that slow peers can never hold the workers local requests need.
enum class workLane { none, local, media, network };

// Where a request goes once its route is known: nowhere (neither handler: its reply, a refusal or a
// redirect, is already made) or to its handler, run where the server reads (lane none: it answers
// from memory) or on a worker of its lane; a `later` handler runs on a worker and sends its reply
// from where it finishes. The handlers live as long as the route table.
struct routeStep {
  const handlerFunc* handler = nullptr;
  workLane lane = workLane::none;
  const laterHandlerFunc* later = nullptr;

  bool found() const { return handler || later; }
};

// Finds a request's route and makes the checks that need nothing but memory.
using routeFunc = std::function<routeStep(httpResponse&, const httpRequest&)>;

struct httpRequest {
  std::string method;      // as received, case kept
  std::string path;        // decoded path, without the query
  std::string rawQuery;    // text after '?', still encoded
  std::string remoteAddr;  // peer "ip:port"
  headerList headers;
  std::string body;
  // Set by the server for each connection: true once the client has gone (its socket closed or reset).
  // Empty for a request built by hand, whose client counts as present. May block for a moment.
  std::function<bool()> clientGone;
  // Set by the server: when the request's header had been read. The epoch for a request built by hand.
  std::chrono::steady_clock::time_point receivedAt{};

  // First value of a header, "" when absent.
  std::string header(std::string_view name) const;
};

struct httpResponse {
  int status = 200;  // the status last set; 200 when the handler never sets one
  headerList headers;
  std::string body;
  // The status of a reply that is not to be sent: its handler found the client gone before it changed
  // anything. The server then sends nothing and closes the connection.
  static constexpr int noReply = 0;

  // Replaces every earlier value of the header.
  void setHeader(std::string_view name, std::string value);
  void removeHeader(std::string_view name);
  std::string header(std::string_view name) const;
};

}  // namespace haldo
