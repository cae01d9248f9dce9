#include "api/reply.h"

namespace haldo {

void writeJSON(httpResponse& w, int status, const json::value& payload) {
  w.setHeader("Content-Type", "application/json");
  w.status = status;
  auto text = json::encodeIndented(payload);
  if (!text) {
    w.body.clear();
    return;
  }
  w.body = std::move(*text);
  w.body.push_back('\n');
}

void writeError(httpResponse& w, std::string_view message, int status) {
  // A length set earlier for another body would not match this message.
  w.removeHeader("Content-Length");
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.status = status;
  w.body.assign(message);
  w.body.push_back('\n');
}

bool allowMethod(httpResponse& w, const httpRequest& r, std::string_view method) {
  if (r.method == method) return true;
  writeError(w, "method not allowed", 405);
  // RFC 9110 (15.5.6): a 405 names the methods the target does accept; each path accepts one.
  w.setHeader("Allow", std::string(method));
  return false;
}

bool requirePaired(httpResponse& w, bool paired) {
  if (paired) return true;
  writeError(w, "pairing required", 403);
  return false;
}

}  // namespace haldo
