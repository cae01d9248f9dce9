/*
 * Turns the text of /proc files into figures and mount entries without opening anything itself.
 * Text is cut into lines and then into blank-separated fields, both as views into the caller's
 * buffer, so that buffer must outlive them; what is returned holds its own copies. The numeric
 * parsers turn a missing or malformed figure into an error naming the file, while the mount parser
 * skips lines it cannot use.
 */
#include "platform/posix/proc_text.h"

#include <charconv>
#include <set>

namespace haldo::platform {

namespace {

// A newline at the end adds no empty last line, but a blank line in between is kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// The whole field must be digits: from_chars stops at the first other character, so "12kB" fails
// the end check, and a value beyond 64 bits fails through ec.
bool parseUint(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// "Key:   1234 kB" lines of /proc/meminfo and /proc/self/status, as bytes.
bool findKilobytes(std::string_view text, std::string_view key, std::uint64_t& bytes) {
  for (std::string_view line : splitLines(text)) {
    // The colon must follow the key directly, so a longer name that merely begins with the key
    // does not match. The first matching line decides the result, even when its figure is
    // malformed.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') continue;
    const std::vector<std::string_view> fields = splitFields(line.substr(key.size() + 1));
    std::uint64_t kb = 0;
    if (fields.empty() || !parseUint(fields[0], kb)) return false;
    if (fields.size() > 1 && fields[1] != "kB") return false;
    bytes = kb * 1024;
    return true;
  }
  return false;
}

// Mount fields escape space, tab, newline and backslash as a backslash and three octal digits.
std::string decodeMountField(std::string_view s) {
  const auto octal = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash without three octal digits after it is copied as it stands. For \040 the digits
    // give (0 << 6) | (4 << 3) | 0 = 32, a space.
    if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

result<std::uint64_t> parseUptimeMillis(std::string_view text) {
  const std::vector<std::string_view> fields = splitFields(text.substr(0, text.find('\n')));
  if (fields.empty()) return error("malformed /proc/uptime");
  const std::string_view figure = fields[0];
  const std::size_t dot = figure.find('.');
  std::uint64_t seconds = 0;
  if (!parseUint(figure.substr(0, dot), seconds)) return error("malformed /proc/uptime");
  std::uint64_t millis = 0;
  if (dot != std::string_view::npos) {
    // The fraction is parsed only to prove it is all digits. "350735.47" has the fraction "47",
    // padded to 470, which gives 350735470 ms; without the padding it would count as 47 ms.
    const std::string_view fraction = figure.substr(dot + 1);
    std::uint64_t ignored = 0;
    if (!parseUint(fraction, ignored)) return error("malformed /proc/uptime");
    // The first three fraction digits are the milliseconds; later ones are dropped (truncation).
    for (std::size_t k = 0; k < 3; ++k) millis = millis * 10 + (k < fraction.size() ? fraction[k] - '0' : 0);
  }
  return seconds * 1000 + millis;
}

result<memoryFigures> parseMemInfo(std::string_view text) {
  memoryFigures m;
  if (!findKilobytes(text, "MemTotal", m.totalBytes)) return error("MemTotal missing from /proc/meminfo");
  if (!findKilobytes(text, "MemAvailable", m.availBytes)) return error("MemAvailable missing from /proc/meminfo");
  return m;
}

result<cpuTimes> parseCpuTimes(std::string_view text) {
  for (std::string_view line : splitLines(text)) {
    const std::vector<std::string_view> fields = splitFields(line);
    // The exact comparison passes over the per-processor lines "cpu0", "cpu1" and so on.
    if (fields.empty() || fields[0] != "cpu") continue;
    // user nice system idle iowait irq softirq steal guest guest_nice; older kernels list fewer.
    std::uint64_t v[8] = {};
    if (fields.size() < 5) return error("malformed cpu line in /proc/stat");
    // Figures an older kernel does not list stay 0 in v, and the guest columns after the eighth
    // are not read, as they would be counted twice.
    for (std::size_t k = 0; k < 8 && k + 1 < fields.size(); ++k)
      if (!parseUint(fields[k + 1], v[k])) return error("malformed cpu line in /proc/stat");
    // Kernel time includes idle time, so kernel plus user is the total. For "cpu 100 5 50 800 20 3
    // 2 0" idle is 820, kernel 50 + 3 + 2 + 0 + 820 = 875 and user 105, together 980, the sum of
    // the columns.
    const std::uint64_t idle = v[3] + v[4];
    return cpuTimes{idle, v[2] + v[5] + v[6] + v[7] + idle, v[0] + v[1]};
  }
  return error("no cpu line in /proc/stat");
}

result<std::uint64_t> parseResidentBytes(std::string_view text) {
  std::uint64_t bytes = 0;
  if (!findKilobytes(text, "VmRSS", bytes)) return error("VmRSS missing from /proc/self/status");
  return bytes;
}

std::vector<mountEntry> parseBlockMounts(std::string_view text) {
  std::vector<mountEntry> mounts;
  std::set<std::string> seen;
  for (std::string_view line : splitLines(text)) {
    const std::vector<std::string_view> fields = splitFields(line);
    if (fields.size() < 3) continue;
    std::string device = decodeMountField(fields[0]);
    if (device.rfind("/dev/", 0) != 0) continue;
    // The set keeps its own copy of the name, so device can still be moved into the entry below.
    if (!seen.insert(device).second) continue;
    mounts.push_back(mountEntry{std::move(device), decodeMountField(fields[1]), std::string(fields[2])});
  }
  return mounts;
}

}  // namespace haldo::platform
