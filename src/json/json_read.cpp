#include "json/json_read.h"

#include <algorithm>

#include <boost/json/basic_parser_impl.hpp>

#include "base/ascii.h"
#include "base/utf8.h"

namespace haldo::json {

namespace {

namespace bj = boost::json;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
// Nesting limit handed to the parser; containers nested deeper make the parse fail.
constexpr std::size_t maxDepth = 256;

// The four characters JSON allows as white space; std::isspace would also accept others, such as
// the vertical tab.
bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives text.size() when only white space remains, which the callers compare against to detect an
// empty or fully read text.
std::size_t skipSpace(std::string_view text, std::size_t i) {
  while (i < text.size() && isJsonSpace(text[i])) ++i;
  return i;
}

// Builds a json::value from the parser's events. Unlike Boost's own DOM, objects keep every member
// in input order, duplicates included, so the binder can let the later of two members win.
class treeBuilder {
 public:
  explicit treeBuilder(badUtf8 rule) : rule_(rule) {}

  // The parser takes these four limits from its handler; the largest size_t means no limit, which
  // leaves nesting depth as the bound.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) {
    frames_.push_back(frame{true, {}, {}, {}});
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    frame f = std::move(frames_.back());
    frames_.pop_back();
    return put(value::record(std::move(f.members)));
  }
  bool on_array_begin(bj::error_code&) {
    frames_.push_back(frame{false, {}, {}, {}});
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) {
    frame f = std::move(frames_.back());
    frames_.pop_back();
    return put(value::array(std::move(f.elements)));
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
    text_.append(s.data(), s.size());
    if (!takeText(ec)) return false;
    frames_.back().key = validUtf8(text_);
    text_.clear();
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code& ec) {
    text_.append(s.data(), s.size());
    if (!takeText(ec)) return false;
    std::string str = validUtf8(text_);
    text_.clear();
    return put(value(std::move(str)));
  }
  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) { return put(value(i)); }
  bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) { return put(value(u)); }
  bool on_double(double d, bj::string_view, bj::error_code&) { return put(value(d)); }
  bool on_bool(bool b, bj::error_code&) { return put(value(b)); }
  bool on_null(bj::error_code&) { return put(value()); }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

  value take() { return std::move(root_); }
  // The text was refused for a string or key that is not valid UTF-8.
  bool badText() const { return badText_; }

 private:
  struct frame {
    bool object;
    std::string key;
    std::vector<member> members;
    std::vector<value> elements;
  };

  // Stores a finished value: as the root when no container is open, under the pending key in an
  // object, or as the next element of an array. Members are appended without a lookup, which is
  // what keeps duplicates.
  bool put(value v) {
    if (frames_.empty()) {
      root_ = std::move(v);
    } else if (frame& f = frames_.back(); f.object) {
      f.members.emplace_back(std::move(f.key), std::move(v));
    } else {
      f.elements.push_back(std::move(v));
    }
    return true;
  }

  // False, with the parse failed, for a string or key that is not valid UTF-8 under badUtf8::refuse.
  bool takeText(bj::error_code& ec) {
    if (rule_ == badUtf8::replace || isValidUtf8(text_)) return true;
    badText_ = true;
    ec = bj::error::syntax;
    return false;
  }

  badUtf8 rule_;
  bool badText_ = false;
  // The containers still open, outermost first; an object's frame holds the member's key until its
  // value is complete.
  std::vector<frame> frames_;
  std::string text_;
  value root_;
};

// fileError looks for this same prefix to cut the offset out of a message.
constexpr std::string_view atOffset = "invalid JSON at offset ";

error parseError(std::string_view message, std::size_t offset) {
  return error(std::string(atOffset) + std::to_string(offset) + ": " + std::string(message));
}

// Parses the first value of `text`; `end` receives the offset just past it, `faultAt` the offset of a
// fault in the text.
result<value> parseFirst(std::string_view text, badUtf8 rule, std::size_t& end, std::size_t& faultAt) {
  if (text.substr(0, byteOrderMark.size()) == byteOrderMark)
    return error("invalid JSON: the text starts with a byte-order mark");
  if (skipSpace(text, 0) == text.size()) return error("invalid JSON: no value (empty input)");
  bj::parse_options opt;
  opt.max_depth = maxDepth;
  // Strings are checked by the builder instead, by the one UTF-8 rule of base/utf8.h: refused, or
  // with each stray byte read as U+FFFD.
  opt.allow_invalid_utf8 = true;
  try {
    bj::basic_parser<treeBuilder> p(opt, rule);
    bj::error_code ec;
    // With more=false the buffer is the whole input; the parser stops after the first complete value.
    const std::size_t used = p.write_some(false, text.data(), text.size(), ec);
    if (ec) {
      faultAt = used;
      return parseError(p.handler().badText() ? "a string is not valid UTF-8" : ec.message(), used);
    }
    end = used;
    return p.handler().take();
  } catch (const std::exception& e) {  // allocation failure
    return error(std::string("invalid JSON: ") + e.what());
  }
}

std::string kindName(const value& v) {
  switch (v.type()) {
    case value::kind::null: return "null";
    case value::kind::boolean: return "a boolean";
    case value::kind::integer:
    case value::kind::uinteger: return "an integer";
    case value::kind::floating: return "a number";
    case value::kind::string: return "a string";
    case value::kind::array: return "an array";
    case value::kind::object: return "an object";
  }
  return "a value";
}

// Gives texts such as: cannot decode JSON: field "a.b": expected a string, found an integer. An
// empty path, the top-level value, drops the field part.
error typeError(const std::string& path, std::string_view expected, const value& found) {
  std::string text = "cannot decode JSON: ";
  if (!path.empty()) text += "field \"" + path + "\": ";
  text += "expected ";
  text += expected;
  text += ", found " + kindName(found);
  return error(std::move(text));
}

// ASCII letters folded to lower case, plus the two non-ASCII letters that fold onto ASCII ones: the
// Kelvin sign (k) and the long s (s). Field keys are ASCII, so this is all the folding they need.
std::u32string foldKey(std::string_view key) {
  std::u32string out;
  for (std::size_t i = 0; i < key.size();) {
    char32_t c;
    std::size_t n = decodeUtf8(key, i, c);
    if (n == 0) n = 1;
    i += n;
    if (c < 0x80) c = static_cast<unsigned char>(lowerAscii(static_cast<char>(c)));
    else if (c == 0x212A) c = 'k';
    else if (c == 0x017F) c = 's';
    out.push_back(c);
  }
  return out;
}

// The key is spelled as in the input, not as registered: path "web" and key "Port" give
// "web.Port".
std::string childPath(const std::string& parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return parent + "." + std::string(key);
}

using kind = value::kind;

bool isNull(const value& v) { return v.type() == kind::null; }

// Needs an array, which setStringList checks first. A bad element leaves `out` partly filled.
error stringList(const value& v, const std::string& path, std::vector<std::string>& out) {
  out.clear();
  out.reserve(v.elements().size());
  for (std::size_t i = 0; i < v.elements().size(); ++i) {
    const value& e = v.elements()[i];
    if (isNull(e)) {
      out.emplace_back();  // null leaves the element as it is: empty
      continue;
    }
    if (e.type() != kind::string) return typeError(path + "[" + std::to_string(i) + "]", "a string", e);
    out.push_back(e.asString());
  }
  return {};
}

// Sets an optional or plain string list: null makes it absent (or empty), an array replaces it.
template <class List>
error setStringList(const value& v, const std::string& path, List& target) {
  if (isNull(v)) {
    target = List{};
    return {};
  }
  if (v.type() != kind::array) return typeError(path, "an array of strings", v);
  // Collected aside so that a bad element leaves target unchanged. The assignment below also makes
  // an optional list present, even for an empty array.
  std::vector<std::string> out;
  if (auto err = stringList(v, path, out)) return err;
  target = std::move(out);
  return {};
}

}  // namespace

result<value> parseDocument(std::string_view text, std::size_t& faultAt) {
  faultAt = std::string_view::npos;
  std::size_t end = 0;
  auto v = parseFirst(text, badUtf8::replace, end, faultAt);
  if (!v.ok()) return v;
  const std::size_t rest = skipSpace(text, end);
  if (rest != text.size()) {
    faultAt = rest;
    return parseError("text after the value", rest);
  }
  return v;
}

result<value> parseDocument(std::string_view text) {
  std::size_t faultAt;
  return parseDocument(text, faultAt);
}

result<value> parseFirstValue(std::string_view text, badUtf8 rule) {
  std::size_t end = 0, faultAt;
  return parseFirst(text, rule, end, faultAt);
}

textPosition positionOf(std::string_view text, std::size_t offset) {
  textPosition at;
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((c & 0xC0) != 0x80) {  // not a continuation byte: a new character
      ++at.column;
    }
  }
  return at;
}

error fileError(std::string_view fileName, std::string_view text, const error& err, std::size_t faultAt) {
  std::string out(fileName);
  std::string_view message = err.text();
  if (faultAt == std::string_view::npos) return error(out + ": " + std::string(message));
  // The offset in the parser's own text gives way to the line and column.
  if (message.substr(0, atOffset.size()) == atOffset) {
    // The prefix has no colon in it, so the first match ends the offset: "invalid JSON at offset
    // 9: syntax error" becomes "syntax error".
    const std::size_t colon = message.find(": ");
    if (colon != std::string_view::npos) message.remove_prefix(colon + 2);
  }
  const textPosition at = positionOf(text, faultAt);
  return error(out + " line " + std::to_string(at.line) + " column " + std::to_string(at.column) + ": " +
               std::string(message));
}

// Registration order matters only when several fields match a key in the same pass of find; the
// earliest wins.
objectBinder& objectBinder::add(std::string_view key, setter set) {
  fields_.emplace_back(std::string(key), std::move(set));
  return *this;
}

objectBinder& objectBinder::field(std::string_view key, std::string& target) {
  return add(key, [&target](const value& v, const std::string& path) -> error {
    // Tested before the type, so null keeps the present value instead of failing as a wrong type.
    if (isNull(v)) return {};
    if (v.type() != kind::string) return typeError(path, "a string", v);
    target = v.asString();
    return {};
  });
}

objectBinder& objectBinder::field(std::string_view key, bool& target) {
  return add(key, [&target](const value& v, const std::string& path) -> error {
    if (isNull(v)) return {};
    if (v.type() != kind::boolean) return typeError(path, "a boolean", v);
    target = v.asBool();
    return {};
  });
}

objectBinder& objectBinder::field(std::string_view key, std::int64_t& target) {
  return add(key, [&target](const value& v, const std::string& path) -> error {
    if (isNull(v)) return {};
    // The parser gives a signed integer only for a number without fraction or exponent that fits;
    // larger integers arrive as unsigned or floating values, and so do 8.0 and 1e2.
    if (v.type() == kind::integer) {
      target = v.asInt();
      return {};
    }
    // typeError would not do here: kindName words both integer kinds alike, so an unsigned value
    // would read "expected an integer, found an integer".
    if (v.type() == kind::uinteger || v.type() == kind::floating)
      return error("cannot decode JSON: field \"" + path +
                   "\": expected an integer without fraction or exponent within the signed 64-bit range");
    return typeError(path, "an integer", v);
  });
}

objectBinder& objectBinder::field(std::string_view key, double& target) {
  return add(key, [&target](const value& v, const std::string& path) -> error {
    switch (v.type()) {
      case kind::null: return {};
      // Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 becomes
      // 9007199254740992.
      case kind::integer: target = static_cast<double>(v.asInt()); return {};
      case kind::uinteger: target = static_cast<double>(v.asUint()); return {};
      case kind::floating: target = v.asDouble(); return {};
      default: return typeError(path, "a number", v);
    }
  });
}

objectBinder& objectBinder::field(std::string_view key, std::vector<std::string>& target) {
  return add(key, [&target](const value& v, const std::string& path) { return setStringList(v, path, target); });
}

objectBinder& objectBinder::field(std::string_view key, std::optional<std::vector<std::string>>& target) {
  return add(key, [&target](const value& v, const std::string& path) { return setStringList(v, path, target); });
}

// An exact match anywhere beats a folded one: with fields "id" and "ID" in that order, the key
// "ID" finds the second and "Id" the first. The pointer refers into fields_, so adding a field may
// invalidate it.
const objectBinder::setter* objectBinder::find(std::string_view key) const {
  for (const auto& f : fields_)
    if (f.first == key) return &f.second;
  const std::u32string folded = foldKey(key);
  for (const auto& f : fields_)
    if (foldKey(f.first) == folded) return &f.second;
  return nullptr;
}

// Members bound before a failing one keep their new values; bindObjectList avoids this for its
// target by filling a separate list.
error objectBinder::bind(const value& v, const std::string& path) const {
  if (isNull(v)) return {};
  if (v.type() != kind::object) return typeError(path, "an object", v);
  for (const auto& [key, member] : v.members()) {
    const setter* set = find(key);
    if (!set) continue;  // a key that matches no field is ignored
    if (auto err = (*set)(member, childPath(path, key))) return err;
  }
  return {};
}

error bindArray(const value& v, const std::string& path,
                const std::function<error(const value&, const std::string&)>& element) {
  if (isNull(v)) return {};
  if (v.type() != kind::array) return typeError(path, "an array", v);
  for (std::size_t i = 0; i < v.elements().size(); ++i) {
    // With an empty path the third element is named "[2]", and its member "name" becomes
    // "[2].name" through childPath.
    if (auto err = element(v.elements()[i], path + "[" + std::to_string(i) + "]")) return err;
  }
  return {};
}

}  // namespace haldo::json
