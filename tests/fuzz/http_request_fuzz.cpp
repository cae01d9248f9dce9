// Whole HTTP requests, as bytes on a connection, through Beast's request parser, the request log and
// the route table into the agent's real handlers.
//
// The input is what a client sends on one connection: any number of requests one after another. Each
// input gets a fresh agent (program) on a paired state, the default configuration and a small media
// folder, in a folder of its own on a memory file system. Requests are read as the server reads
// them: a fresh parser per request with the server's header and body limits; a read error or a
// malformed target ends the connection, as it does on the wire.
//
// Invariants, for every request that reaches the handlers:
// - one log line per request, and that line holds no control character but its final line feed;
// - a status in 100..599, and no CR, LF or NUL in any header the agent sends;
// - a JSON reply is one JSON document (or empty, for a float that cannot be written);
// - a redirect leads to the canonical form of the path with the query kept, and following it never
//   redirects again;
// - state.json and config.json change only through a successful pairing approval or qBittorrent
//   settings request, and always hold a whole record.
//
// Network: the qBittorrent test and summary make outbound requests to the configured address.
// scripts/fuzz.sh runs this target in a network namespace of its own, where every such request fails
// at once; when it cannot, it sets HALDO_FUZZ_OFFLINE=0 and those two routes are left out.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "api/request_target.h"
#include "api/router.h"
#include "fuzz_check.h"
#include "shell/log_sink.h"
#include "shell/program.h"
#include "store/config_file.h"
#include "json/json_read.h"
#include "store/state_file.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using namespace haldo;
using haldo::fuzz::check;

constexpr std::size_t headerLimit = 16 * 1024;  // the server's limits
constexpr std::size_t bodyLimit = 1 << 20;
constexpr int maxRequestsPerInput = 16;

const std::string pairedState =
    "{\n  \"agent_id\": \"AAAAAAAAAAAAAAAAAAAAAA\",\n  \"paired\": true,\n  \"paired_at\": \"2024-05-01T08:30:00Z\"\n}\n";

struct sandbox {
  fs::path root;
  std::string dataDir;

  sandbox() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    root = base / ("haldo-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data");
    const fs::path media = root / "media";
    for (const char* dir : {"Movies/Sub", "Shows", "$RECYCLE.BIN", "Music"}) fs::create_directories(media / dir);
    for (const char* file : {"Movies/a.mkv", "Movies/Sub/b.mp4", "Shows/c.avi", "notes.txt", "d.mp4", "E.MKV"})
      std::ofstream(media / file) << "x";
    dataDir = (root / "data").string();
    ::setenv("HALDO_MEDIA_ROOT", media.c_str(), 1);
  }
  ~sandbox() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  std::string read(const char* name) const {
    std::ifstream f(root / "data" / name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  void write(const char* name, const std::string& text) const {
    std::ofstream(root / "data" / name, std::ios::binary | std::ios::trunc) << text;
  }
};

sandbox& box() {
  static sandbox s;
  return s;
}

bool networkIsolated() {
  const char* v = std::getenv("HALDO_FUZZ_OFFLINE");
  return !v || std::string_view(v) != "0";
}

// The route table the server builds at start; without a closed port to aim at, the two routes that
// would reach out to qBittorrent answer as if they did not exist.
void addRoutes(router& rt, program& p) {
  p.addRoutes(rt);
  if (!networkIsolated()) {
    rt.add({"/integrations/qb/test", "POST", workLane::none, false, false,
            [](httpResponse& w, const httpRequest&) { writeNotFound(w); }});
    rt.add({"/integrations/qb/summary", "GET", workLane::none, false, false,
            [](httpResponse& w, const httpRequest&) { writeNotFound(w); }});
  }
}

bool cleanHeaderText(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void checkLogLine(const std::string& line) {
  check(!line.empty() && line.back() == '\n', "a log line ends with a line feed", line);
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    check(c >= 0x20 && c != 0x7F, "no control character inside a log line", line);
  }
}

void checkRedirect(const httpRequest& r, const httpResponse& w) {
  const std::string location = w.header("Location");
  const auto target = parseRequestTarget(location);
  check(target.has_value(), "a redirect's Location is a valid target", location);
  check(target->path == cleanPath(r.path), "a redirect leads to the canonical path", location);
  check(cleanPath(target->path) == target->path, "following a redirect never redirects again", location);
  check(target->rawQuery == r.rawQuery, "a redirect keeps the query", location);
}

void checkReply(const httpRequest& r, const httpResponse& w) {
  check(w.status >= 100 && w.status <= 599, "a status in 100..599", std::to_string(w.status));
  for (const auto& [k, v] : w.headers) {
    check(cleanHeaderText(k) && cleanHeaderText(v), "no CR, LF or NUL in a reply header", k + ": " + v);
  }
  if (w.header("Content-Type") == "application/json" && !w.body.empty())
    check(json::parseDocument(w.body).ok(), "a JSON reply is one JSON document", w.body);
  if (w.status == 301) checkRedirect(r, w);
}

// Whether this request may rewrite a file when it succeeds.
bool maySave(const httpRequest& r) {
  return r.method == "POST" && (r.path == "/pair/approve" || r.path == "/integrations/qb/config");
}

void checkFiles(const std::string& state, const std::string& config) {
  agentState s;
  check(!json::decodeDocument(state, s, describeState) && !s.AgentID.empty(), "state.json holds a record", state);
  agentConfig c;
  check(!json::decodeDocument(config, c, describeConfig) && !c.MediaRoot.empty(), "config.json holds a record",
        config);
}

// The request as the server hands it to the handlers; false when the server would refuse the target.
bool toRequest(http::request<http::string_body>& req, httpRequest& r) {
  r.method = std::string(req.method_string());
  auto target = parseRequestTarget(std::string_view(req.target().data(), req.target().size()));
  if (!target) return false;
  r.path = std::move(target->path);
  r.rawQuery = std::move(target->rawQuery);
  r.remoteAddr = "127.0.0.1:50000";
  for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.body = std::move(req.body());
  return true;
}

// The reply as the server writes it: every header the handler set, then the length and the body.
void serialize(const httpResponse& w, unsigned version, bool keepAlive) {
  http::response<http::string_body> res;
  res.version(version);
  res.result(static_cast<unsigned>(w.status));
  for (const auto& [k, v] : w.headers) res.insert(k, v);
  res.keep_alive(keepAlive);
  res.content_length(w.body.size());
  res.body() = w.body;
  http::response_serializer<http::string_body> sr{res};
  beast::error_code ec;
  std::size_t written = 0;
  while (!sr.is_done() && !ec) {
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      const std::size_t n = beast::buffer_bytes(buffers);
      written += n;
      sr.consume(n);
    });
  }
  check(!ec, "a reply serialises", ec.message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sandbox& sb = box();
  sb.write("state.json", pairedState);
  std::error_code ignored;
  fs::remove(fs::path(sb.dataDir) / "config.json", ignored);

  programOptions o;
  o.dataDir = sb.dataDir;
  program p(o);
  auto log = std::make_shared<memoryLogSink>();
  p.useLogger(log);
  check(!p.ensureState() && !p.ensureConfig(), "the agent loads its files");

  auto routes = std::make_shared<router>();
  addRoutes(*routes, p);

  beast::flat_buffer buffer;
  if (size > 0) {
    auto space = buffer.prepare(size);
    std::memcpy(space.data(), data, size);
    buffer.commit(size);
  }

  std::string state = sb.read("state.json"), config = sb.read("config.json");
  std::size_t logged = 0;
  for (int n = 0; n < maxRequestsPerInput; ++n) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(headerLimit));
    parser.body_limit(bodyLimit);
    beast::error_code ec;
    while (!parser.is_done() && !ec) {
      if (buffer.size() == 0) {
        parser.put_eof(ec);
        break;
      }
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) {
        if (buffer.size() == 0) {
          ec = {};
          parser.put_eof(ec);
          break;
        }
        ec = {};
        if (used == 0) break;  // the parser wants more than is left: the connection would wait
      }
    }
    if (ec || !parser.is_done()) break;
    auto req = parser.release();

    httpRequest r;
    if (!toRequest(req, r)) break;
    httpResponse w;
    // As the server does: the request's line begun, the route and its handler run (a worker's part
    // where it is called), then the reply reported written.
    const requestReport report = p.startRequestLine(r);
    routes->serve(w, r);
    report(w.status, "");

    const auto lines = log->lines();
    // Only a failed qBittorrent test or summary logs a line of its own, before the request line.
    const bool handlerLogs = r.path == "/integrations/qb/test" || r.path == "/integrations/qb/summary";
    const std::size_t added = lines.size() - logged;
    check(added == 1 || (handlerLogs && added == 2), "one log line per request", std::to_string(added));
    for (std::size_t i = logged; i < lines.size(); ++i) checkLogLine(lines[i]);
    check(lines.back().find(" " + r.remoteAddr + " " + std::to_string(w.status) + " ") != std::string::npos,
          "the request line names the peer and the status", lines.back());
    logged = lines.size();

    checkReply(r, w);
    serialize(w, req.version(), req.keep_alive());

    const std::string stateNow = sb.read("state.json"), configNow = sb.read("config.json");
    if (stateNow != state || configNow != config) {
      check(maySave(r) && w.status == 200, "files change only through a successful save", r.method + " " + r.path);
      checkFiles(stateNow, configNow);
      state = stateNow;
      config = configNow;
    }
    if (!req.keep_alive()) break;
  }
  p.stopScan();
  return 0;
}
