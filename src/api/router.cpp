#include "api/router.h"

#include "api/reply.h"
#include "api/request_target.h"

namespace haldo {

void router::handle(std::string path, handlerFunc handler, bool mayBlock) {
  routes_[std::move(path)] = route{std::move(handler), mayBlock};
}

void writeNotFound(httpResponse& w) { writeError(w, "404 page not found", 404); }

void writeRedirect(httpResponse& w, const httpRequest& r, const std::string& location, int status) {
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
    if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
    writeRedirect(w, r, location, 301);
    return;
  }
  const auto it = routes_.find(r.path);
  if (it == routes_.end()) {
    writeNotFound(w);
    return;
  }
  it->second.handler(w, r);
}

bool router::mayBlock(const httpRequest& r) const {
  const auto it = routes_.find(r.path);
  return it != routes_.end() && it->second.mayBlock;
}

}  // namespace haldo
