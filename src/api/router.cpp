#include "api/router.h"

#include <condition_variable>
#include <mutex>

#include "api/reply.h"
#include "api/request_target.h"

namespace haldo {

void router::setGates(routeGates gates) { gates_ = std::move(gates); }

void router::add(route r) {
  std::string path = r.path;
  routes_[std::move(path)] = std::move(r);
}

void router::add(std::vector<route> table) {
  for (auto& r : table) add(std::move(r));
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

routeStep router::find(httpResponse& w, const httpRequest& r) const {
  const std::string canonical = cleanPath(r.path);
  if (canonical != r.path) {
    std::string location = escapePath(canonical);
    if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
    writeRedirect(w, r, location, 301);
    return {};
  }
  const auto it = routes_.find(r.path);
  if (it == routes_.end()) {
    writeNotFound(w);
    return {};
  }
  const route& rt = it->second;
  // The agent's own request coming back is refused first, whatever it asks: an address that leads
  // back here can then never chain requests.
  if (rt.refusesOwn && !gates_.ownUserAgent.empty() && r.header("User-Agent") == gates_.ownUserAgent) {
    writeError(w, "loop detected", 508);
    return {};
  }
  if (!allowMethod(w, r, rt.method)) return {};
  if (rt.paired && !requirePaired(w, gates_.isPaired && gates_.isPaired())) return {};
  if (rt.later) return {nullptr, rt.lane, &rt.later};
  return {&rt.handler, rt.lane};
}

void router::serve(httpResponse& w, const httpRequest& r) const {
  const routeStep step = find(w, r);
  if (step.handler) (*step.handler)(w, r);
  if (!step.later) return;
  std::mutex mu;
  std::condition_variable cv;
  bool sent = false;
  (*step.later)(w, r, [&] {
    std::lock_guard lock(mu);
    sent = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return sent; });
}

}  // namespace haldo
