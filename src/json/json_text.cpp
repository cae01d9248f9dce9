#include "json/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace haldo::json {

value value::record(std::vector<member> members) {
  value v;
  v.kind_ = kind::object;
  v.members_ = std::move(members);
  return v;
}

value value::map(std::vector<member> members) {
  // Keys compare as unsigned bytes, so "Z" comes before "a". Duplicate keys are all kept, and the
  // stable sort leaves them in their given order.
  std::stable_sort(members.begin(), members.end(),
                   [](const member& a, const member& b) { return a.first < b.first; });
  return record(std::move(members));
}

value value::array(std::vector<value> elements) {
  value v;
  v.kind_ = kind::array;
  v.elements_ = std::move(elements);
  return v;
}

value value::strings(const std::vector<std::string>& list) {
  std::vector<value> elements;
  elements.reserve(list.size());
  for (const auto& s : list) elements.emplace_back(s);
  return array(std::move(elements));
}

value value::strings(const std::optional<std::vector<std::string>>& list) {
  return list ? strings(*list) : value();
}

std::optional<std::string> formatFloat(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  char buf[64];
  const double a = std::fabs(d);
  // Zero is excluded because it is below 1e-6 and would otherwise print with an exponent. The
  // limits also keep the fixed form short enough for buf: 1e20 takes 21 characters, while 1e300
  // would need 301.
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, d,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exponent) {
    // "1e-07" -> "1e-7": the exponent keeps no leading zero.
    auto e = s.find('e');
    // Skips the "e" and the sign to reach the first exponent digit. "1e-10" and "1e+21" have no
    // zero there and stay as they are.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0' && e + 3 < s.size())
      s.erase(e + 2, 1);
  }
  return s;
}

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hexDigits[c >> 4]);
            out.push_back(hexDigits[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8Length(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

namespace {

// Appends v to out; depth is the nesting level of v itself, so children are indented at depth + 1
// and the closing bracket at depth. On false, out keeps the partial text, which the caller must
// discard.
bool encode(std::string& out, const value& v, int depth) {
  const auto indent = [&](int d) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(d) * 2, ' ');
  };
  switch (v.type()) {
    case value::kind::null: out += "null"; return true;
    case value::kind::boolean: out += v.asBool() ? "true" : "false"; return true;
    case value::kind::integer: out += std::to_string(v.asInt()); return true;
    case value::kind::uinteger: out += std::to_string(v.asUint()); return true;
    case value::kind::floating: {
      auto f = formatFloat(v.asDouble());
      if (!f) return false;
      out += *f;
      return true;
    }
    case value::kind::string: appendQuoted(out, v.asString()); return true;
    case value::kind::array: {
      // An empty container stays on one line; the general path would put a line break between the
      // brackets.
      if (v.elements().empty()) {
        out += "[]";
        return true;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.elements()) {
        if (!first) out.push_back(',');
        first = false;
        indent(depth + 1);
        if (!encode(out, e, depth + 1)) return false;
      }
      indent(depth);
      out.push_back(']');
      return true;
    }
    case value::kind::object: {
      if (v.members().empty()) {
        out += "{}";
        return true;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, val] : v.members()) {
        if (!first) out.push_back(',');
        first = false;
        indent(depth + 1);
        appendQuoted(out, key);
        out += ": ";
        if (!encode(out, val, depth + 1)) return false;
      }
      indent(depth);
      out.push_back('}');
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> encodeIndented(const value& v) {
  std::string out;
  if (!encode(out, v, 0)) return std::nullopt;
  return out;
}

}  // namespace haldo::json
