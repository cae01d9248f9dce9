#include "api/request_log.h"

#include <chrono>
#include <memory>

#include "base/time_text.h"
#include "base/utf8.h"

namespace haldo {

namespace {

bool mustEscape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void escapeBytes(std::string& out, std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\x";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
}

// True when every byte is printable ASCII: such a field is logged as it is.
bool plainText(std::string_view field) {
  for (unsigned char c : field)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

std::string escapeLogField(std::string_view field) {
  std::size_t cut = 0;
  if (field.size() > logFieldLimit) {
    std::size_t keep = logFieldLimit;
    // Back off to the start of a character, so the kept part does not end in half of one.
    for (int i = 0; i < 3 && keep > 0 && (static_cast<unsigned char>(field[keep]) & 0xC0) == 0x80; ++i) --keep;
    cut = field.size() - keep;
    field = field.substr(0, keep);
  }
  std::string out;
  out.reserve(field.size() + 32);
  while (!field.empty()) {
    char32_t cp = 0;
    const std::size_t n = decodeUtf8(field, 0, cp);
    const std::size_t take = n == 0 ? 1 : n;
    if (n == 0 || mustEscape(cp)) {
      escapeBytes(out, field.substr(0, take));
    } else {
      out.append(field.substr(0, take));
    }
    field.remove_prefix(take);
  }
  if (cut > 0) out += "...[" + std::to_string(cut) + " bytes cut]";
  return out;
}

namespace {

// Appends the field as escapeLogField shows it, without a copy for the usual plain field.
void appendEscaped(std::string& out, std::string_view field) {
  if (field.size() <= logFieldLimit && plainText(field)) {
    out.append(field);
    return;
  }
  out.append(escapeLogField(field));
}

}  // namespace

requestReport startRequestLine(const httpRequest& r, logLineFn log) {
  const auto start = std::chrono::steady_clock::now();
  // The line is written when the server is done with the reply, with what the client got.
  std::string line;
  line.reserve(r.method.size() + r.path.size() + r.remoteAddr.size() + 48);
  appendEscaped(line, r.method);
  line.push_back(' ');
  appendEscaped(line, r.path);
  line.push_back(' ');
  appendEscaped(line, r.remoteAddr);
  return [log = std::move(log), start, line = std::move(line)](int status, std::string_view undelivered) mutable {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    if (!log) return;
    if (undelivered.empty()) {
      line.push_back(' ');
      line.append(std::to_string(status));
      line.push_back(' ');
      line.append(durationText(elapsed));
    } else {
      line.append(" - " + durationText(elapsed) + " no reply: " + escapeLogField(undelivered) +
                  " (handler status " + std::to_string(status) + ")");
    }
    log(line);
  };
}

}  // namespace haldo
