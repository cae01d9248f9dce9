#include "json/json_list_count.h"

#include <algorithm>
#include <unordered_map>

#include <boost/json/basic_parser_impl.hpp>

#include "base/utf8.h"
#include "json/json_read.h"

namespace haldo::json {

namespace {

namespace bj = boost::json;

constexpr std::size_t maxDepth = 256;  // the shared reader's nesting limit
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
// A key longer than this cannot name a short field, even with every letter written as a three-byte
// character that folds onto it; such keys are not kept whole.
constexpr std::size_t maxKeyBytes = 64;
constexpr std::size_t maxCachedKeys = 256;

// A value of the given kind, for asking the shared binder what it makes of such a value.
value sampleOf(value::kind k) {
  switch (k) {
    case value::kind::null: return value();
    case value::kind::boolean: return value(false);
    case value::kind::integer: return value(std::int64_t{0});
    case value::kind::uinteger: return value(std::uint64_t{0});
    case value::kind::floating: return value(0.5);
    case value::kind::string: return value(std::string());
    case value::kind::array: return value::array({});
    case value::kind::object: return value::record({});
  }
  return value();
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

struct objectListCounter::impl {
  // ---- Boost.JSON parser events
  struct handler {
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    explicit handler(impl* owner) : c(owner) {}  // the parser builds its handler from this argument
    impl* c;

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code&) {
      c->valueBegins(value::kind::object);
      ++c->depth;
      return true;
    }
    bool on_object_end(std::size_t, bj::error_code&) {
      if (--c->depth == 1 && !c->bindErr && c->elementMatches) ++c->counts.matching;
      return true;
    }
    bool on_array_begin(bj::error_code&) {
      c->valueBegins(value::kind::array);
      ++c->depth;
      return true;
    }
    bool on_array_end(std::size_t, bj::error_code&) {
      --c->depth;
      return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
      c->keep(c->key, c->keyTooLong, s, maxKeyBytes);
      return true;
    }
    bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
      c->keep(c->key, c->keyTooLong, s, maxKeyBytes);
      c->keyEnds();
      return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
      if (c->wantString()) c->keep(c->text, c->textTooLong, s, c->longestValue);
      return true;
    }
    bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
      if (c->wantString()) c->keep(c->text, c->textTooLong, s, c->longestValue);
      c->valueBegins(value::kind::string);
      c->text.clear();
      c->textTooLong = false;
      return true;
    }
    bool on_number_part(bj::string_view, bj::error_code&) { return true; }
    bool on_int64(std::int64_t, bj::string_view, bj::error_code&) { return scalar(value::kind::integer); }
    bool on_uint64(std::uint64_t, bj::string_view, bj::error_code&) { return scalar(value::kind::uinteger); }
    bool on_double(double, bj::string_view, bj::error_code&) { return scalar(value::kind::floating); }
    bool on_bool(bool, bj::error_code&) { return scalar(value::kind::boolean); }
    bool on_null(bj::error_code&) { return scalar(value::kind::null); }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

    bool scalar(value::kind k) {
      c->valueBegins(k);
      return true;
    }
  };

  impl(std::string fieldName, std::vector<std::string> wanted)
      : field(std::move(fieldName)), values(std::move(wanted)), parser(options(), this) {
    for (const auto& v : values) longestValue = std::max(longestValue, v.size());
    describe = [this](objectBinder& b, std::string& target) { b.field(field, target); };
  }

  static bj::parse_options options() {
    bj::parse_options opt;
    opt.max_depth = maxDepth;
    opt.allow_invalid_utf8 = true;  // strings are made valid as the shared reader does
    return opt;
  }

  // Appends `s` to `out` while `out` stays within `limit` bytes; past that only `tooLong` is set.
  static void keep(std::string& out, bool& tooLong, bj::string_view s, std::size_t limit) {
    if (tooLong) return;
    if (s.size() > limit - std::min(limit, out.size())) {
      tooLong = true;
      out.clear();
      return;
    }
    out.append(s.data(), s.size());
  }

  // The string being read is the value of the field in an element.
  bool wantString() const { return !bindErr && depth == 2 && keyNamesField; }

  // Whether `k` names the field under the shared binder's rules; asked of the binder once per key.
  bool namesField(const std::string& k) {
    if (const auto it = keyCache.find(k); it != keyCache.end()) return it->second;
    std::string probe;
    objectBinder b;
    describe(b, probe);
    const bool named = !b.bind(value::record({{k, value(std::string("+"))}})) && probe == "+";
    if (keyCache.size() < maxCachedKeys) keyCache.emplace(k, named);
    return named;
  }

  void keyEnds() {
    keyNamesField = false;
    if (depth == 2 && !bindErr && !keyTooLong) {
      memberKey = validUtf8(key);
      keyNamesField = namesField(memberKey);
    }
    key.clear();
    keyTooLong = false;
  }

  // A value of kind `k` begins (a container) or has been read (anything else), at `depth`.
  void valueBegins(value::kind k) {
    if (bindErr) return;
    if (depth == 0) {
      // The whole value: an array is read on, null is an empty list, anything else is refused.
      if (k != value::kind::array && k != value::kind::null) {
        std::vector<std::string> none;
        bindErr = bindObjectList(sampleOf(k), none, describe);
      }
      return;
    }
    if (depth == 1) {
      const std::string path = "[" + std::to_string(counts.elements) + "]";
      if (k != value::kind::object && k != value::kind::null) {
        std::string none;
        bindErr = bindObject(sampleOf(k), none, describe, path);
        return;
      }
      ++counts.elements;
      elementMatches = false;
      return;
    }
    if (depth != 2 || !keyNamesField) return;
    keyNamesField = false;
    if (k == value::kind::null) return;  // leaves the field as it is
    if (k != value::kind::string) {
      std::string none;
      const std::string path = "[" + std::to_string(counts.elements - 1) + "]";
      bindErr = bindObject(value::record({{memberKey, sampleOf(k)}}), none, describe, path);
      return;
    }
    elementMatches =
        !textTooLong && std::find(values.begin(), values.end(), validUtf8(text)) != values.end();
  }

  bool feedParser(std::string_view piece) {
    if (piece.empty()) return true;
    for (const char ch : piece)
      if (!isJsonSpace(ch)) {
        sawValue = true;
        break;
      }
    bj::error_code ec;
    std::size_t used = 0;
    try {
      used = parser.write_some(true, piece.data(), piece.size(), ec);
    } catch (const std::exception& e) {  // allocation failure
      parseErr = error(std::string("invalid JSON: ") + e.what());
      return false;
    }
    fed += used;
    if (ec) {
      parseErr = error("invalid JSON before offset " + std::to_string(fed) + ": " + ec.message());
      return false;
    }
    return !parser.done();
  }

  std::string field;
  std::vector<std::string> values;
  std::size_t longestValue = 0;
  std::function<void(objectBinder&, std::string&)> describe;
  bj::basic_parser<handler> parser;

  std::string head;    // the first bytes, held until it is known whether they are a byte-order mark
  bool headDone = false;
  bool sawValue = false;  // a byte other than white space arrived
  bool stopped = false;
  std::size_t fed = 0;
  error parseErr;
  error bindErr;  // the first type error; a parse error found later still wins over it

  listCount counts;
  std::size_t depth = 0;
  bool elementMatches = false;
  std::string key;        // the key being read, while it is short enough to name the field
  bool keyTooLong = false;
  std::string memberKey;  // the last key of an element's member, as the shared reader takes it
  bool keyNamesField = false;
  std::string text;
  bool textTooLong = false;
  std::unordered_map<std::string, bool> keyCache;
};

objectListCounter::objectListCounter(std::string field, std::vector<std::string> values)
    : p_(std::make_unique<impl>(std::move(field), std::move(values))) {}

objectListCounter::~objectListCounter() = default;

bool objectListCounter::feed(std::string_view piece) {
  impl& s = *p_;
  if (s.stopped) return false;
  if (!s.headDone) {
    const std::size_t take = std::min(piece.size(), byteOrderMark.size() - s.head.size());
    s.head.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (s.head.size() < byteOrderMark.size()) return true;
    s.headDone = true;
    if (s.head == byteOrderMark) {
      s.parseErr = parseFirstValue(s.head).err();
      s.stopped = true;
      return false;
    }
    if (!s.feedParser(s.head)) {
      s.stopped = true;
      return false;
    }
  }
  if (!s.feedParser(piece)) s.stopped = true;
  return !s.stopped;
}

result<listCount> objectListCounter::finish() {
  impl& s = *p_;
  if (!s.headDone && !s.stopped) {
    s.headDone = true;
    s.stopped = !s.feedParser(s.head);
  }
  if (s.parseErr) return s.parseErr;
  // A text of white space only: the shared reader's own words for it.
  if (!s.sawValue) return parseFirstValue("").err();
  if (!s.parser.done()) {
    bj::error_code ec;
    try {
      s.parser.write_some(false, nullptr, 0, ec);
    } catch (const std::exception& e) {
      return error(std::string("invalid JSON: ") + e.what());
    }
    if (ec) return error("invalid JSON before offset " + std::to_string(s.fed) + ": " + ec.message());
  }
  if (s.bindErr) return s.bindErr;
  return s.counts;
}

}  // namespace haldo::json
