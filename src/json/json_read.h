// The one way the agent reads JSON: its two files, request bodies and the qBittorrent replies.
//
// Parsing comes in two forms. parseDocument takes a whole text that must hold exactly one value
// (white space around it allowed); parseFirstValue reads the first value and ignores whatever follows.
// Both refuse empty input and a leading byte-order mark. The result is the agent's own json::value
// (json/json_text.h), whose objects keep every member in input order, duplicates included.
//
// Binding copies the members of a JSON object into fields, by key. Input members are taken in order;
// a key matches a field exactly, or failing that without regard to letter case; a later duplicate
// overwrites an earlier one; keys that match no field are ignored. JSON null leaves a field, a
// section or the whole record as it is, except that a null list becomes absent (or empty, for a
// plain list). A value of the wrong JSON type is an error, and an integer field takes only a JSON
// integer that fits a signed 64-bit value (8.0 and 1e2 are refused).
//
// Bytes that are not valid UTF-8 in a string or key: a text that came over the wire as one value (a
// request body, a peer's reply object: parseFirstValue, decodeFirstValue) is refused, since a JSON
// text exchanged between programs is UTF-8 and a replacement would keep a value (a password) other
// than the one sent. The agent's own files (parseDocument, decodeDocument, decodeFile) and a peer's
// list (decodeFirstValueList, read as the streaming counter reads it) keep loading, each such byte
// read as U+FFFD: a file edited in another encoding still starts the agent, and one odd name does
// not fail a list.
//
// A record type is described once by a function that names its fields:
//
//   void describe(json::objectBinder& b, agentState& s) {
//     b.field("agent_id", s.AgentID).field("paired", s.Paired).field("paired_at", s.PairedAt);
//   }
//   agentState s;
//   if (auto err = json::decodeDocument(text, s, describe)) ...
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_text.h"
#include "base/error.h"

namespace haldo::json {

// What becomes of bytes that are not valid UTF-8 in a string or key.
enum class badUtf8 { refuse, replace };

// Exactly one JSON value, optionally surrounded by white space.
result<value> parseDocument(std::string_view text);

// The same; on a fault in the text `faultAt` receives its byte offset (npos for a fault that has no
// place: empty input, a byte-order mark). Strings and keys are read as validUtf8 (base/utf8.h) makes
// them: every byte that is not valid UTF-8 becomes U+FFFD.
result<value> parseDocument(std::string_view text, std::size_t& faultAt);

// A place in a text, both counted from 1; the column counts characters (UTF-8 sequences), not bytes.
struct textPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};
textPosition positionOf(std::string_view text, std::size_t offset);

// An error of the reading of the file `fileName` that names it: "config.json line 18 column 3: syntax
// error" for a fault at `faultAt` in `text`, "config.json: ..." for a fault without a place (npos), such
// as a member of the wrong type, whose text names the member.
error fileError(std::string_view fileName, std::string_view text, const error& err, std::size_t faultAt);

// The first JSON value of `text` (leading white space allowed); nothing after it is read. A string or
// key that is not valid UTF-8 is a fault in the text, unless `rule` is badUtf8::replace.
result<value> parseFirstValue(std::string_view text, badUtf8 rule = badUtf8::refuse);

class objectBinder;

// Binds the fields of one record of type T: a callable taking (objectBinder&, T&).
template <class T>
using describeFn = std::function<void(objectBinder&, T&)>;

// Maps the keys of one JSON object to fields. The binder keeps references to the fields, so it must
// not outlive them.
class objectBinder {
 public:
  objectBinder& field(std::string_view key, std::string& target);
  objectBinder& field(std::string_view key, bool& target);
  objectBinder& field(std::string_view key, std::int64_t& target);
  objectBinder& field(std::string_view key, double& target);
  // A plain list: null makes it empty.
  objectBinder& field(std::string_view key, std::vector<std::string>& target);
  // A list that can be absent: null makes it absent, [] leaves it present and empty.
  objectBinder& field(std::string_view key, std::optional<std::vector<std::string>>& target);

  // A nested object, bound into `target` by `describe`; null leaves the whole section as it is.
  template <class T, class Describe>
  objectBinder& section(std::string_view key, T& target, Describe describe);

  // An array of objects; null makes the list empty, a null element gives a default element.
  template <class T, class Describe>
  objectBinder& list(std::string_view key, std::vector<T>& target, Describe describe);

  // Applies the object `v` to the fields. Null changes nothing; any other non-object is an error.
  // `path` names the object in error texts ("" for the top level).
  error bind(const value& v, const std::string& path = "") const;

 private:
  // Sets one field from a member value; the second argument is the member's path for error texts.
  using setter = std::function<error(const value&, const std::string&)>;
  objectBinder& add(std::string_view key, setter set);
  // The field for `key`: an exact match first, otherwise one that matches without regard to case.
  const setter* find(std::string_view key) const;

  std::vector<std::pair<std::string, setter>> fields_;
};

// Binds the JSON object `v` into `target`.
template <class T, class Describe>
error bindObject(const value& v, T& target, Describe&& describe, const std::string& path = "") {
  objectBinder b;
  describe(b, target);
  return b.bind(v, path);
}

// Calls `element` for each element of the JSON array `v` with the element and its path; null is an
// empty array, any other non-array an error.
error bindArray(const value& v, const std::string& path,
                const std::function<error(const value&, const std::string&)>& element);

// Binds a JSON array of objects into `target`, replacing its content; null gives an empty list. On
// error `target` is left as it was.
template <class T, class Describe>
error bindObjectList(const value& v, std::vector<T>& target, Describe&& describe,
                     const std::string& path = "") {
  std::vector<T> out;
  error err = bindArray(v, path, [&](const value& e, const std::string& at) {
    out.emplace_back();
    return bindObject(e, out.back(), describe, at);
  });
  if (err) return err;
  target = std::move(out);
  return {};
}

// parseDocument, then bindObject: the reading of the agent's files.
template <class T, class Describe>
error decodeDocument(std::string_view text, T& target, Describe&& describe) {
  auto v = parseDocument(text);
  if (!v.ok()) return v.err();
  return bindObject(*v, target, describe);
}

// decodeDocument for one of the agent's files, with errors that name the file (fileError).
template <class T, class Describe>
error decodeFile(std::string_view fileName, std::string_view text, T& target, Describe&& describe) {
  std::size_t faultAt = std::string_view::npos;
  auto v = parseDocument(text, faultAt);
  if (!v.ok()) return fileError(fileName, text, v.err(), faultAt);
  if (auto err = bindObject(*v, target, describe)) return fileError(fileName, text, err, std::string_view::npos);
  return {};
}

// parseFirstValue, then bindObject: the reading of a request body or a peer's reply object.
template <class T, class Describe>
error decodeFirstValue(std::string_view text, T& target, Describe&& describe) {
  auto v = parseFirstValue(text);
  if (!v.ok()) return v.err();
  return bindObject(*v, target, describe);
}

// parseFirstValue, then bindObjectList: a peer's reply holding an array of objects, its bytes that are
// not valid UTF-8 read as U+FFFD (as the streaming counter reads them).
template <class T, class Describe>
error decodeFirstValueList(std::string_view text, std::vector<T>& target, Describe&& describe) {
  auto v = parseFirstValue(text, badUtf8::replace);
  if (!v.ok()) return v.err();
  return bindObjectList(*v, target, describe);
}

// ---- template members

template <class T, class Describe>
objectBinder& objectBinder::section(std::string_view key, T& target, Describe describe) {
  return add(key, [&target, describe](const value& v, const std::string& path) {
    return bindObject(v, target, describe, path);
  });
}

template <class T, class Describe>
objectBinder& objectBinder::list(std::string_view key, std::vector<T>& target, Describe describe) {
  return add(key, [&target, describe](const value& v, const std::string& path) {
    return bindObjectList(v, target, describe, path);
  });
}

}  // namespace haldo::json
