// A small stand-in for the qBittorrent Web UI: a blocking HTTP/1.1 server on 127.0.0.1 that runs on
// its own thread, answers each request with what the test's responder returns, closes the
// connection after every reply, and records every request exactly as it arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/agent_config.h"

namespace haldo::testing {

struct fakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Every value of the header (name compared without regard to case).
  std::vector<std::string> headerValues(const std::string& name) const;
};

struct fakeReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delayBeforeReply{0};  // wait before the status line
  std::size_t bodyBytesBeforeStall = 0;           // with stallAfterPart: send this much of the body...
  std::chrono::milliseconds stallAfterPart{0};    // ...then wait this long before the rest
  bool endless = false;  // a chunked body that repeats `body` without end, until the client goes
};

class fakeWebUI {
 public:
  using responder = std::function<fakeReply(const fakeRequest&)>;

  explicit fakeWebUI(responder respond);
  ~fakeWebUI();  // cuts every pending wait short
  fakeWebUI(const fakeWebUI&) = delete;
  fakeWebUI& operator=(const fakeWebUI&) = delete;

  unsigned short port() const { return port_; }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<fakeRequest> requests() const;
  // Replies written to the end so far.
  int repliesSent() const;

 private:
  struct impl;
  void serve();
  bool pause(std::chrono::milliseconds d);  // false when stopping

  responder respond_;
  std::unique_ptr<impl> impl_;
  unsigned short port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::vector<fakeRequest> requests_;
  int replies_ = 0;
  std::thread thread_;
};

// A loopback port with nothing listening on it (bound once, then released).
unsigned short closedPort();

// A qBittorrent-like responder (4.x): "Ok." and a session cookie for the right user and password,
// 200 "Fails." otherwise on login; the given replies for transfer info and the torrent list, but
// only with the session cookie (403 without it).
fakeWebUI::responder webUIResponder(std::string user, std::string password, std::string transferBody,
                                    std::string torrentsBody);

// What sets a Web UI of qBittorrent 5.2 and later apart: a login answered 204 (401 for a wrong
// account) with the cookie QBT_SID_<port>, and an API key taken as "Authorization: Bearer <key>".
struct webUIFlavour {
  bool answers204 = false;
  std::string apiKey;  // "" when no key is set
};
// The same responder in that flavour; a logout (POST, with the session) answers 200 or 204.
fakeWebUI::responder webUIResponder(webUIFlavour flavour, std::string user, std::string password,
                                    std::string transferBody, std::string torrentsBody);

// The account the fake Web UI tests log in with, and settings that point at a fake.
inline constexpr const char* webUIUser = "agent";
inline constexpr const char* webUIPassword = "secret pass&=1";
inline qbConfig webUISettings(const std::string& baseURL) { return qbConfig{true, baseURL, webUIUser, webUIPassword, ""}; }

}  // namespace haldo::testing
