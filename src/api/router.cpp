/*
 * Dispatches a request by its exact path, after redirecting any path that cleanPath would change.
 * Routes without a lane are answered within serve; for the others serve runs only the gate and
 * leaves the lane and a pointer to the handler in the response.
 */
#include "api/router.h"

#include "api/reply.h"
#include "api/request_target.h"

namespace haldo {

void router::handle(std::string path, handlerFunc handler, workLane lane, gateFunc gate) {
  routes_[std::move(path)] = route{std::move(handler), lane, std::move(gate)};
}

void writeNotFound(httpResponse& w) { writeError(w, "404 page not found", 404); }

void writeRedirect(httpResponse& w, const httpRequest& r, const std::string& location, int status) {
  // Read before any header is set below: a content type chosen by the caller suppresses both the
  // default type and the HTML body.
  const bool hadContentType = !w.header("Content-Type").empty();
  w.setHeader("Location", location);
  if (!hadContentType && (r.method == "GET" || r.method == "HEAD"))
    w.setHeader("Content-Type", "text/html; charset=utf-8");
  w.status = status;
  if (!hadContentType && r.method == "GET")
    w.body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
}

void router::serve(httpResponse& w, const httpRequest& r) const {
  const std::string canonical = cleanPath(r.path);
  if (canonical != r.path) {
    std::string location = escapePath(canonical);
    // The raw query was never decoded, so it is appended without escaping.
    if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
    writeRedirect(w, r, location, 301);
    return;
  }
  const auto it = routes_.find(r.path);
  if (it == routes_.end()) {
    writeNotFound(w);
    return;
  }
  const route& rt = it->second;
  if (rt.lane == workLane::none) {
    rt.handler(w, r);
    return;
  }
  if (rt.gate && !rt.gate(w, r)) return;
  // The routes live as long as the router, which outlives the server.
  w.lane = rt.lane;
  // This points into the stored route, so registering the same path again would replace the
  // handler behind it.
  w.rest = &rt.handler;
}

}  // namespace haldo
