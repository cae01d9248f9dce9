// The JSON reader on arbitrary bytes, through every way the agent uses it: the two parse forms, the
// state and configuration files, a qBittorrent settings body and the qBittorrent replies.
//
// Invariants:
// - a text that parses as a whole document also parses as a first value, to the same value;
// - the agent's encoder writes every parsed value (finite numbers) as text that reads back as the
//   same value and encodes to the same text again;
// - a state or configuration record read from any text, once written the way the stores write it,
//   reads back field for field, and normalising a configuration twice changes nothing more.
#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "json/json_text.h"
#include "fuzz_check.h"
#include "qb/qb_queries.h"
#include "store/config_file.h"
#include "store/config_store.h"
#include "json/json_read.h"
#include "store/state_file.h"

namespace {

using namespace haldo;
using json::value;
using haldo::fuzz::check;

bool isNumber(value::kind k) {
  return k == value::kind::integer || k == value::kind::uinteger || k == value::kind::floating;
}

// Numbers compare by value: the encoder may write a float with no fraction as an integer.
bool sameNumber(const value& a, const value& b) {
  const auto wide = [](const value& v) -> __int128 {
    return v.type() == value::kind::integer ? __int128(v.asInt()) : __int128(v.asUint());
  };
  if (a.type() != value::kind::floating && b.type() != value::kind::floating) return wide(a) == wide(b);
  const auto asDouble = [](const value& v) {
    switch (v.type()) {
      case value::kind::integer: return static_cast<double>(v.asInt());
      case value::kind::uinteger: return static_cast<double>(v.asUint());
      default: return v.asDouble();
    }
  };
  // The JSON library reads "0e701" as 0 times an overflowed power of ten, NaN: a NaN agrees with a NaN.
  const double x = asDouble(a), y = asDouble(b);
  return x == y || (std::isnan(x) && std::isnan(y));
}

bool same(const value& a, const value& b) {
  if (isNumber(a.type()) && isNumber(b.type())) return sameNumber(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case value::kind::null: return true;
    case value::kind::boolean: return a.asBool() == b.asBool();
    case value::kind::string: return a.asString() == b.asString();
    case value::kind::array:
      if (a.elements().size() != b.elements().size()) return false;
      for (std::size_t i = 0; i < a.elements().size(); ++i)
        if (!same(a.elements()[i], b.elements()[i])) return false;
      return true;
    case value::kind::object:
      if (a.members().size() != b.members().size()) return false;
      for (std::size_t i = 0; i < a.members().size(); ++i)
        if (a.members()[i].first != b.members()[i].first || !same(a.members()[i].second, b.members()[i].second))
          return false;
      return true;
    default: return false;
  }
}

bool operator==(const configScan& a, const configScan& b) {
  return a.MaxDepth == b.MaxDepth && a.IncludeExtensions == b.IncludeExtensions && a.ExcludeDirs == b.ExcludeDirs &&
         a.FollowSymlinks == b.FollowSymlinks;
}
bool operator==(const qbConfig& a, const qbConfig& b) {
  return a.Enabled == b.Enabled && a.BaseURL == b.BaseURL && a.Username == b.Username && a.Password == b.Password;
}
bool operator==(const agentConfig& a, const agentConfig& b) {
  return a.MediaRoot == b.MediaRoot && a.Scan == b.Scan && a.QBittorrent == b.QBittorrent;
}

bool hasFloat(const value& v) {
  if (v.type() == value::kind::floating) return true;
  for (const auto& e : v.elements())
    if (hasFloat(e)) return true;
  for (const auto& m : v.members())
    if (hasFloat(m.second)) return true;
  return false;
}

// Every float's text reads back (exactly, with strtod) as the same double.
void checkFloatTexts(const value& v) {
  if (v.type() == value::kind::floating) {
    const auto t = json::formatFloat(v.asDouble());
    check(t && std::strtod(t->c_str(), nullptr) == v.asDouble(), "a float's text reads back as the same double",
          t.value_or("<none>"));
  }
  for (const auto& e : v.elements()) checkFloatTexts(e);
  for (const auto& m : v.members()) checkFloatTexts(m.second);
}

void checkValueRoundTrip(const value& v) {
  const auto text = json::encodeIndented(v);
  if (!text) return;  // a float out of range read as infinity: the encoder refuses it by design
  if (hasFloat(v)) {
    // The agent reads no floats, and the JSON library's own float reading is not always correctly
    // rounded (5.555555555555555e+49 comes back one unit off); what matters is the text written.
    checkFloatTexts(v);
    return;
  }
  auto again = json::parseDocument(*text);
  check(again.ok(), "encoded text reads back", *text);
  check(same(v, *again), "encoded text reads back as the same value", *text);
  const auto text2 = json::encodeIndented(*again);
  check(text2 && *text2 == *text, "encoding is stable", *text);
}

void checkStateFile(std::string_view text) {
  agentState s;
  if (json::decodeDocument(text, s, describeState)) return;
  const auto written = json::encodeIndented(stateJSON(s));
  check(written.has_value(), "a state record always encodes");
  agentState back;
  check(!json::decodeDocument(*written, back, describeState), "written state reads back", *written);
  check(back.AgentID == s.AgentID && back.Paired == s.Paired && back.PairedAt == s.PairedAt,
        "written state reads back unchanged", *written);
}

void checkConfigFile(std::string_view text) {
  agentConfig c;  // as the store reads it: into an empty record, then normalised
  if (json::decodeDocument(text, c, describeConfig)) return;
  normalizeConfig(c);
  agentConfig twice = c;
  normalizeConfig(twice);
  check(twice == c, "normalising a configuration twice changes nothing more");
  const auto written = json::encodeIndented(configJSON(c));
  check(written.has_value(), "a configuration always encodes");
  agentConfig back;
  check(!json::decodeDocument(*written, back, describeConfig), "written configuration reads back", *written);
  check(back == c, "written configuration reads back unchanged", *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto doc = json::parseDocument(text);
  // Files read stray bytes as U+FFFD; a value read over the wire refuses them.
  auto first = json::parseFirstValue(text, json::badUtf8::replace);
  auto strict = json::parseFirstValue(text);
  if (doc.ok()) {
    check(first.ok(), "a whole document also reads as a first value");
    check(same(*doc, *first), "document and first value agree");
    checkValueRoundTrip(*doc);
  }
  if (first.ok()) checkValueRoundTrip(*first);
  if (strict.ok()) {
    check(first.ok() && same(*strict, *first), "a value taken strictly reads the same with replacement");
  } else if (first.ok()) {
    check(!isValidUtf8(text), "only bytes that are not UTF-8 make the strict reading refuse");
  }

  checkStateFile(text);
  checkConfigFile(text);

  qbConfig q;
  (void)json::decodeFirstValue(text, q, describeQBConfig);
  (void)decodeTransferInfo(text);
  // The streaming torrent count reads a text as the shared reader does.
  std::vector<std::string> states;
  const bool listReads =
      !json::decodeFirstValueList(text, states, [](json::objectBinder& b, std::string& s) { b.field("state", s); });
  auto counted = countTorrentList(text);
  check(counted.ok() == listReads, "the torrent count and the shared reader agree on whether the list reads");
  if (counted.ok() && listReads) {
    check(counted->Total == static_cast<std::int64_t>(states.size()), "same number of torrents");
    check(counted->Paused == std::count_if(states.begin(), states.end(), isPausedState), "same number paused");
  }
  return 0;
}
