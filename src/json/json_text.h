// A small JSON value model for replies and files, and the one encoder that writes the agent's exact
// JSON text: records keep their field order, maps are sorted by key (byte order), two-space indentation,
// HTML-safe string escapes, shortest round-trip floats.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace haldo::json {

class value;
using member = std::pair<std::string, value>;

class value {
 public:
  enum class kind { null, boolean, integer, uinteger, floating, string, array, object };

  value() = default;  // null
  value(std::nullptr_t) {}  // NOLINT
  value(bool b) : kind_(kind::boolean), bool_(b) {}  // NOLINT
  template <std::signed_integral I>
    requires(!std::same_as<I, bool>)
  value(I i) : kind_(kind::integer), int_(static_cast<std::int64_t>(i)) {}  // NOLINT
  template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>)
  value(U u) : kind_(kind::uinteger), uint_(static_cast<std::uint64_t>(u)) {}  // NOLINT
  value(double d) : kind_(kind::floating), double_(d) {}  // NOLINT
  value(std::string s) : kind_(kind::string), string_(std::move(s)) {}  // NOLINT
  value(std::string_view s) : kind_(kind::string), string_(s) {}  // NOLINT
  value(const char* s) : kind_(kind::string), string_(s) {}  // NOLINT

  // An object whose members are written in the given order (a record).
  static value record(std::vector<member> members);
  // An object whose members are written sorted by key, byte by byte (a map).
  static value map(std::vector<member> members);
  // An array. A list that was never created is a null value instead.
  static value array(std::vector<value> elements);
  // A list of strings; absent (nullopt) becomes null, an empty list [].
  static value strings(const std::optional<std::vector<std::string>>& list);
  static value strings(const std::vector<std::string>& list);
  // An optional number; absent becomes null.
  static value optional(const std::optional<double>& d) { return d ? value(*d) : value(); }

  kind type() const { return kind_; }
  bool asBool() const { return bool_; }
  std::int64_t asInt() const { return int_; }
  std::uint64_t asUint() const { return uint_; }
  double asDouble() const { return double_; }
  const std::string& asString() const { return string_; }
  const std::vector<value>& elements() const { return elements_; }
  const std::vector<member>& members() const { return members_; }

 private:
  kind kind_ = kind::null;
  bool bool_ = false;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double double_ = 0;
  std::string string_;
  std::vector<value> elements_;
  std::vector<member> members_;
};

// The indented JSON text of `v`, without a final line feed; nullopt when a float is NaN or infinite.
std::optional<std::string> encodeIndented(const value& v);

// Appends the quoted, escaped form of `s` (invalid UTF-8 bytes become \ufffd).
void appendQuoted(std::string& out, std::string_view s);

// The shortest text that reads back as `d`, in the agent's plain/exponent forms; nullopt for NaN/Inf.
std::optional<std::string> formatFloat(double d);

}  // namespace haldo::json
