// The WinHTTP client's policies, pinned through a recording layer between the client and WinHTTP:
// what wine cannot show (no automatic logon, no machine proxy, no revocation checks) is seen as the
// option values the client hands to WinHTTP before it sends anything. Every call but the send goes
// on to the real WinHTTP, so the values must also be ones it accepts.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/http_client_windows.h"

#include "platform/windows/http_client_errors.h"

namespace haldo::platform::win {
namespace {

using namespace std::chrono_literals;

struct optionCall {
  bool session;  // set on the session handle (else on a request)
  DWORD option;
  DWORD value;
};

// What the layer saw, and how it misbehaves; one test at a time.
struct recorder {
  std::mutex mu;
  DWORD openAccess = 0xFFFFFFFF;
  DWORD openFlags = 0xFFFFFFFF;
  HINTERNET session = nullptr;
  std::vector<optionCall> options;   // in call order
  std::size_t optionsAtSend = 0;     // how many had been set when the request was sent
  int sends = 0;
  int inSend = 0;                    // fake sends not yet completed (a send outlives a time-out)
  std::condition_variable sendCv;    // signalled as a send starts and as it completes
  // Options the layer refuses (ERROR_INVALID_PARAMETER); for SECURE_PROTOCOLS, the exact values.
  std::set<DWORD> refusedOptions;
  std::set<DWORD> refusedProtocolValues;
  std::chrono::milliseconds sendTakes{0};  // a slow name resolution and connect
  // The status callback: on which handle, with which notifications, set before the send or not.
  HINTERNET callbackOn = nullptr;
  DWORD callbackFlags = 0;
  bool callbackBeforeSend = false;
  HINTERNET sentOn = nullptr;
  int inReceive = 0;                 // real sends and waits for a reply head not yet completed
  HINTERNET request = nullptr;       // the request handle the real calls were made with
  std::optional<std::chrono::steady_clock::time_point> requestClosedInCall;  // closed while in use
  std::vector<std::thread> completers;  // the fake sends' completions, joined at the end
};
recorder* rec = nullptr;
// Guards `rec` itself: a notification may come after its test (wine closes a request late).
std::mutex recMu;
// The client's own callback, which the layer's callback hands every notification on to.
std::atomic<WINHTTP_STATUS_CALLBACK> clientCallback{nullptr};

HINTERNET WINAPI recOpen(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
  HINTERNET h = WinHttpOpen(agent, access, proxy, bypass, flags);
  std::lock_guard lock(rec->mu);
  rec->openAccess = access;
  rec->openFlags = flags;
  rec->session = h;
  return h;
}

BOOL WINAPI recSetOption(HINTERNET h, DWORD option, LPVOID buffer, DWORD length) {
  {
    std::lock_guard lock(rec->mu);
    const DWORD value = length == sizeof(DWORD) ? *static_cast<DWORD*>(buffer) : 0xFFFFFFFF;
    rec->options.push_back({h == rec->session, option, value});
    if (rec->refusedOptions.count(option) ||
        (option == WINHTTP_OPTION_SECURE_PROTOCOLS && rec->refusedProtocolValues.count(value))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  return WinHttpSetOption(h, option, buffer, length);
}

// Every notification passes here on its way to the client: the end of a real send or wait for the
// reply head is counted, and so is the handle's closing.
void CALLBACK notingCallback(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  {
    std::lock_guard guard(recMu);
    if (rec) {
      std::lock_guard lock(rec->mu);
      const bool ends = status == WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE ||
                        status == WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE ||
                        status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;
      if (h == rec->request && rec->inReceive > 0 && ends) --rec->inReceive;
      if (h == rec->request && status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) rec->inReceive = 0;
      rec->sendCv.notify_all();
    }
  }
  clientCallback.load()(h, context, status, info, length);
}

WINHTTP_STATUS_CALLBACK WINAPI recSetStatusCallback(HINTERNET h, WINHTTP_STATUS_CALLBACK callback, DWORD flags,
                                                    DWORD_PTR reserved) {
  {
    std::lock_guard lock(rec->mu);
    rec->callbackOn = h;
    rec->callbackFlags = flags;
    rec->callbackBeforeSend = rec->sends == 0;
  }
  clientCallback = callback;
  return WinHttpSetStatusCallback(h, notingCallback, flags, reserved);
}

// A fake send that never reaches the network: it "fails to connect" once `sendTakes` has passed,
// through the status callback as an asynchronous send does; at once, and then before the call
// returns, when `sendTakes` is 0 (WinHTTP may complete a step on the calling thread). Closing the
// request ends it first (fakeClose), as closing ends a pending step.
struct fakeStep {
  std::mutex mu;  // held while the completion is delivered, so a close waits for it
  std::condition_variable cv;
  bool cancelled = false;
};
std::map<HINTERNET, std::shared_ptr<fakeStep>>* fakeSteps = nullptr;  // under recorder::mu

void completeFakeSend(HINTERNET h, DWORD_PTR context) {
  WINHTTP_ASYNC_RESULT result{API_SEND_REQUEST, ERROR_WINHTTP_CANNOT_CONNECT};
  clientCallback.load()(h, context, WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, &result, sizeof result);
}

BOOL WINAPI recSend(HINTERNET h, LPCWSTR, DWORD, LPVOID, DWORD, DWORD, DWORD_PTR context) {
  recorder* const r = rec;
  std::chrono::milliseconds takes;
  auto pending = std::make_shared<fakeStep>();
  {
    std::lock_guard lock(r->mu);
    ++r->sends;
    ++r->inSend;
    r->optionsAtSend = r->options.size();
    r->sentOn = h;
    takes = r->sendTakes;
    (*fakeSteps)[h] = pending;
    r->sendCv.notify_all();
  }
  const auto finish = [r] {
    // Signalled under the lock: once it is released the test may end and the recorder go.
    std::lock_guard lock(r->mu);
    --r->inSend;
    r->sendCv.notify_all();
  };
  if (takes.count() == 0) {
    completeFakeSend(h, context);
    finish();
    return TRUE;
  }
  std::lock_guard lock(r->mu);
  r->completers.emplace_back([pending, h, context, takes, finish] {
    std::unique_lock step(pending->mu);
    if (!pending->cv.wait_for(step, takes, [&] { return pending->cancelled; })) completeFakeSend(h, context);
    step.unlock();
    finish();
  });
  return TRUE;
}

// The real send and wait for the reply head, counted from the call until its completion; a close of
// the request handle meanwhile is noted.
BOOL counted(HINTERNET h, const std::function<BOOL()>& call) {
  {
    std::lock_guard lock(rec->mu);
    ++rec->inReceive;
    rec->request = h;
  }
  const BOOL ok = call();
  const DWORD code = GetLastError();
  if (!ok) {
    std::lock_guard lock(rec->mu);
    --rec->inReceive;
    rec->sendCv.notify_all();
  }
  SetLastError(code);
  return ok;
}

BOOL WINAPI countedReceive(HINTERNET h, LPVOID reserved) {
  return counted(h, [&] { return WinHttpReceiveResponse(h, reserved); });
}

BOOL WINAPI countedSend(HINTERNET h, LPCWSTR hd, DWORD hl, LPVOID b, DWORD bl, DWORD tl, DWORD_PTR ctx) {
  return counted(h, [&] { return WinHttpSendRequest(h, hd, hl, b, bl, tl, ctx); });
}

BOOL WINAPI notedClose(HINTERNET h) {
  std::shared_ptr<fakeStep> pending;
  // The session may be closed with the last notification of its last request, after the test.
  if (std::lock_guard guard(recMu); rec) {
    std::lock_guard lock(rec->mu);
    if (h == rec->request && rec->inReceive > 0 && !rec->requestClosedInCall)
      rec->requestClosedInCall = std::chrono::steady_clock::now();
    if (const auto it = fakeSteps->find(h); it != fakeSteps->end()) {
      pending = it->second;
      fakeSteps->erase(it);
    }
  }
  if (pending) {
    // A fake step still pending ends before the handle goes, as WinHTTP ends its own.
    std::lock_guard step(pending->mu);
    pending->cancelled = true;
    pending->cv.notify_all();
  }
  return WinHttpCloseHandle(h);
}

// Wine's WinHTTP goes on with a request's step in progress after its handle was closed, so closing
// the handle does not end the step there; Windows ends it.
bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// A Web UI on 127.0.0.1 that answers each connection with a status line and then one header line
// every `every`, never ending the head, until the client goes (or `lasts` has passed).
class tricklingWebUI {
 public:
  explicit tricklingWebUI(std::chrono::milliseconds every, std::chrono::seconds lasts = 8s) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    worker_ = std::thread([this, every, lasts] { serve(every, lasts); });
  }
  ~tricklingWebUI() {
    closesocket(listener_);
    worker_.join();
    WSACleanup();
  }
  int port() const { return port_; }
  // When the client closed the connection; nullopt while it is open (or never came).
  std::optional<std::chrono::steady_clock::time_point> clientLeftAt() {
    std::lock_guard lock(mu_);
    return left_;
  }

 private:
  void serve(std::chrono::milliseconds every, std::chrono::seconds lasts) {
    SOCKET c = accept(listener_, nullptr, nullptr);
    if (c == INVALID_SOCKET) return;
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const std::string line = "X-Pad: " + std::string(64, 'x') + "\r\n";
    bool open = send(c, status.data(), static_cast<int>(status.size()), 0) > 0;
    const auto end = std::chrono::steady_clock::now() + lasts;
    char buf[4096];
    while (open && std::chrono::steady_clock::now() < end) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(c, &readable);
      timeval tv{0, static_cast<long>(std::chrono::microseconds(every).count())};
      const int n = select(0, &readable, nullptr, nullptr, &tv);
      if (n > 0 && recv(c, buf, sizeof buf, 0) <= 0) open = false;  // the request itself is read here too
      else if (send(c, line.data(), static_cast<int>(line.size()), 0) <= 0) open = false;
    }
    if (!open) {
      std::lock_guard lock(mu_);
      left_ = std::chrono::steady_clock::now();
    }
    closesocket(c);
  }

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread worker_;
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> left_;
};

class WinhttpPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard guard(recMu);
    rec = &r;
    fakeSteps = &steps;
  }
  // A fake send that outlived its request's deadline may still be pending; the recorder must
  // outlive it.
  void TearDown() override {
    std::unique_lock lock(r.mu);
    r.sendCv.wait_for(lock, 60s, [&] { return r.inSend == 0 && r.inReceive == 0; });
    std::vector<std::thread> completers = std::move(r.completers);
    lock.unlock();
    for (auto& t : completers) t.join();
    std::lock_guard guard(recMu);
    rec = nullptr;
  }

  // Waits (up to `limit`) until `n` sends have begun; the send of a request that timed out may
  // begin after the caller has stopped waiting for it.
  int sendsReach(int n, std::chrono::milliseconds limit = 60s) {
    std::unique_lock lock(r.mu);
    r.sendCv.wait_for(lock, limit, [&] { return r.sends >= n; });
    return r.sends;
  }

  // The fake send fails at once, so the budget only bounds a test that goes wrong; it is generous
  // for a loaded machine.
  error send(const std::string& url, std::chrono::milliseconds timeout = 60s) {
    winhttpCalls calls;
    calls.open = recOpen;
    calls.setOption = recSetOption;
    calls.sendRequest = recSend;
    calls.setStatusCallback = recSetStatusCallback;
    calls.closeHandle = notedClose;
    auto client = newWinhttpClient(timeout, calls);
    httpClientRequest req;
    req.method = "POST";
    req.url = url;
    req.body = "password=p&username=u";
    auto res = client->send(req);
    return res.ok() ? error() : res.err();
  }

  // The value of the last call that set `option` (on the session or on the request) before the send.
  std::optional<DWORD> setBeforeSend(DWORD option, bool session) {
    std::optional<DWORD> v;
    for (std::size_t i = 0; i < r.optionsAtSend; ++i)
      if (r.options[i].option == option && r.options[i].session == session) v = r.options[i].value;
    return v;
  }

  recorder r;
  std::map<HINTERNET, std::shared_ptr<fakeStep>> steps;
};

TEST_F(WinhttpPolicy, EveryRequestIsHeldToThePoliciesBeforeItIsSent) {
  const struct {
    const char* url;
    bool secure;
  } cases[] = {
      {"http://localhost:9999/api/v2/auth/login", false},
      {"http://webui:8080/api/v2/auth/login", false},
      {"https://127.0.0.1:8443/api/v2/auth/login", true},
  };
  for (const auto& c : cases) {
    r.options.clear();
    r.sends = 0;
    const error err = send(c.url);
    EXPECT_EQ(r.sends, 1) << c.url;
    EXPECT_TRUE(err) << c.url;  // the layer never connects
    // No proxy at all: neither the machine's WinHTTP proxy nor one set by policy.
    EXPECT_EQ(r.openAccess, static_cast<DWORD>(WINHTTP_ACCESS_TYPE_NO_PROXY)) << c.url;
    // Asynchronous, so that the deadline can end a step in progress by closing the request
    // ("WinHttpCloseHandle function": the documented way to end an asynchronous request), with the
    // request's callback set before it is sent, told of every completion and of the handle's
    // closing (after which its context may go).
    EXPECT_EQ(r.openFlags, static_cast<DWORD>(WINHTTP_FLAG_ASYNC)) << c.url;
    EXPECT_EQ(r.callbackOn, r.sentOn) << c.url;
    EXPECT_TRUE(r.callbackBeforeSend) << c.url;
    EXPECT_EQ(r.callbackFlags & (WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES),
              static_cast<DWORD>(WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES))
        << c.url;
    // Default credentials are never offered, to any host.
    EXPECT_EQ(setBeforeSend(WINHTTP_OPTION_AUTOLOGON_POLICY, false),
              std::optional<DWORD>(WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH)) << c.url;
    EXPECT_EQ(setBeforeSend(WINHTTP_OPTION_REDIRECT_POLICY, false),
              std::optional<DWORD>(WINHTTP_OPTION_REDIRECT_POLICY_NEVER)) << c.url;
    // TLS 1.2 and newer only (1.3 where the system has it), on the session.
    EXPECT_EQ(setBeforeSend(WINHTTP_OPTION_SECURE_PROTOCOLS, true),
              std::optional<DWORD>(WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | secureProtocolTls13)) << c.url;
    // The certificate's revocation is checked toward https.
    EXPECT_EQ(setBeforeSend(WINHTTP_OPTION_ENABLE_FEATURE, false),
              c.secure ? std::optional<DWORD>(WINHTTP_ENABLE_SSL_REVOCATION) : std::nullopt) << c.url;
    // A reply head that never ends is refused at 64 KiB, and WinHTTP drops at most 64 KiB of a
    // body on its own.
    EXPECT_EQ(setBeforeSend(WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, false), std::optional<DWORD>(64u << 10))
        << c.url;
    EXPECT_EQ(setBeforeSend(WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE, false), std::optional<DWORD>(64u << 10))
        << c.url;
  }
}

TEST_F(WinhttpPolicy, RequestIsNotSentWhenAPolicyCannotBeSet) {
  const struct {
    DWORD option;
    const char* url;
    const char* text;
  } cases[] = {
      {WINHTTP_OPTION_AUTOLOGON_POLICY, "http://localhost:9999/x", "the automatic logon policy cannot be set"},
      {WINHTTP_OPTION_AUTOLOGON_POLICY, "https://webui/x", "the automatic logon policy cannot be set"},
      {WINHTTP_OPTION_REDIRECT_POLICY, "http://127.0.0.1:8080/x", "the redirect policy cannot be set"},
      {WINHTTP_OPTION_ENABLE_FEATURE, "https://webui/x", "the certificate revocation check cannot be set"},
      {WINHTTP_OPTION_SECURE_PROTOCOLS, "https://webui/x", "the TLS protocol policy cannot be set"},
      {WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, "http://127.0.0.1:8080/x", "the reply head limit cannot be set"},
      {WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE, "http://127.0.0.1:8080/x", "the reply drain limit cannot be set"},
  };
  for (const auto& c : cases) {
    r.refusedOptions = {c.option};
    r.sends = 0;
    const error err = send(c.url);
    EXPECT_EQ(r.sends, 0) << c.text;
    EXPECT_NE(err.text().find(c.text), std::string::npos) << err.text();
    EXPECT_EQ(err.text().rfind(std::string("POST \"") + c.url + "\": ", 0), 0u) << err.text();
  }
  // Without TLS settings plain http still goes out; it has no use for them.
  r.refusedOptions = {WINHTTP_OPTION_SECURE_PROTOCOLS};
  r.sends = 0;
  (void)send("http://127.0.0.1:8080/x");
  EXPECT_EQ(r.sends, 1);
}

TEST_F(WinhttpPolicy, SystemWithoutTls13GetsTls12Alone) {
  r.refusedProtocolValues = {WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | secureProtocolTls13};
  (void)send("https://webui/x");
  EXPECT_EQ(r.sends, 1);
  EXPECT_EQ(setBeforeSend(WINHTTP_OPTION_SECURE_PROTOCOLS, true),
            std::optional<DWORD>(WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2));
}

TEST_F(WinhttpPolicy, BudgetIsADeadlineAcrossResolveAndConnect) {
  // Resolving a dotless name (LLMNR, NetBIOS) and connecting take 3 s together; each phase alone
  // stays within its time-out, so only a deadline over the whole request ends it at 400 ms.
  r.sendTakes = 3s;
  const auto begin = std::chrono::steady_clock::now();
  const error err = send("http://webui:8080/api/v2/auth/login", 400ms);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(sendsReach(1), 1);  // the request was sent; on a loaded machine perhaps after the deadline
  EXPECT_NE(err.text().find("timed out"), std::string::npos) << err.text();
  EXPECT_LT(took, 2s);
}

TEST_F(WinhttpPolicy, DeadlineEndsATrickledReplyHeadAndItsConnection) {
  // The Web UI sends a header line every 0.2 s: no read ever times out, so only closing the request
  // at the deadline, while the wait for the head is pending, ends that wait and the connection.
  tricklingWebUI webui(200ms);
  ASSERT_NE(webui.port(), 0);
  winhttpCalls calls;
  calls.sendRequest = countedSend;
  calls.receiveResponse = countedReceive;
  calls.closeHandle = notedClose;
  calls.setStatusCallback = recSetStatusCallback;
  auto client = newWinhttpClient(1s, calls);
  httpClientRequest req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(webui.port()) + "/api/v2/auth/login";
  req.body = "password=p&username=u";
  const auto begin = std::chrono::steady_clock::now();
  auto res = client->send(req);
  const auto returned = std::chrono::steady_clock::now();
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.err().text().find("timed out"), std::string::npos) << res.err().text();
  EXPECT_LT(returned - begin, 5s);
  {
    std::lock_guard lock(r.mu);
    ASSERT_TRUE(r.requestClosedInCall.has_value()) << "the request was not closed while its head was awaited";
    EXPECT_GE(*r.requestClosedInCall - begin, 900ms) << "closed before the deadline";
    EXPECT_LT(*r.requestClosedInCall - begin, 5s);
  }
  if (underWine()) return;  // wine goes on reading until the Web UI stops
  {
    std::unique_lock lock(r.mu);
    EXPECT_TRUE(r.sendCv.wait_for(lock, 5s, [&] { return r.inReceive == 0; }))
        << "the wait for the reply head goes on after the deadline";
  }
  for (int i = 0; i < 50 && !webui.clientLeftAt(); ++i) std::this_thread::sleep_for(100ms);
  const auto left = webui.clientLeftAt();
  ASSERT_TRUE(left.has_value()) << "the connection is still open 5 s after the deadline";
  EXPECT_LT(*left - returned, 5s);
}

TEST_F(WinhttpPolicy, EveryRequestInARowGetsItsAnswer) {
  // The fake send fails at once, its failure delivered before the send call returns (WinHTTP may
  // complete a step on the calling thread): each request must still be sent and answered with the
  // send's own error, never the budget's time-out, and the caller must not be waiting on a lock the
  // notification needs.
  for (int i = 0; i < 300; ++i) {
    const int before = r.sends;
    const error err = send("http://127.0.0.1:8080/x", 10s);
    ASSERT_EQ(r.sends, before + 1) << "request " << i << ": " << err.text();
    ASSERT_EQ(err.text().find("timed out"), std::string::npos) << "request " << i << ": " << err.text();
  }
}

// A Web UI on 127.0.0.1 that answers one request with `reply`, sent in pieces of 16 KiB.
class cannedWebUI {
 public:
  explicit cannedWebUI(std::string reply) : reply_(std::move(reply)) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    worker_ = std::thread([this] { serve(); });
  }
  ~cannedWebUI() {
    closesocket(listener_);
    worker_.join();
    WSACleanup();
  }
  int port() const { return port_; }

 private:
  void serve() {
    SOCKET c = accept(listener_, nullptr, nullptr);
    if (c == INVALID_SOCKET) return;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    for (std::size_t at = 0; at < reply_.size(); at += 16384) {
      const int n = static_cast<int>(std::min<std::size_t>(16384, reply_.size() - at));
      if (::send(c, reply_.data() + at, n, 0) != n) break;
      std::this_thread::sleep_for(2ms);
    }
    shutdown(c, SD_SEND);
    closesocket(c);
  }

  std::string reply_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread worker_;
};

TEST(WinhttpBody, ArrivesWholeThroughTheAsynchronousReadsWithinItsLimit) {
  // 200 KiB: several reads of at most 64 KiB, each count taken from its completion notification.
  std::string big(200 << 10, 'x');
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  const std::string reply =
      "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big;
  const struct {
    const char* name;
    std::size_t limit;
    bool reader;  // through onBody, which wants only the first 100 KiB
    bool ok;
  } cases[] = {
      {"whole body", std::size_t{1} << 20, false, true},
      {"read piece by piece until enough", std::size_t{1} << 20, true, true},
      {"past the limit", std::size_t{100} << 10, false, false},
  };
  for (const auto& c : cases) {
    cannedWebUI webui(reply);
    ASSERT_NE(webui.port(), 0);
    auto client = newWinhttpClient(20s, winhttpCalls{});
    httpClientRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(webui.port()) + "/api/v2/torrents/info";
    req.bodyLimit = c.limit;
    std::string streamed;
    if (c.reader)
      req.onBody = [&](std::string_view piece) {
        streamed.append(piece);
        return streamed.size() < (std::size_t{100} << 10);
      };
    auto res = client->send(req);
    if (!c.ok) {
      ASSERT_FALSE(res.ok()) << c.name;
      EXPECT_NE(res.err().text().find("limit"), std::string::npos) << c.name << ": " << res.err().text();
      continue;
    }
    ASSERT_TRUE(res.ok()) << c.name << ": " << res.err().text();
    EXPECT_EQ(res->status, 200) << c.name;
    EXPECT_FALSE(res->bodyErr) << c.name << ": " << res->bodyErr.text();
    if (c.reader) {
      EXPECT_GE(streamed.size(), std::size_t{100} << 10) << c.name;
      EXPECT_EQ(streamed, big.substr(0, streamed.size())) << c.name;
      EXPECT_TRUE(res->body.empty()) << c.name;
    } else {
      EXPECT_EQ(res->body, big) << c.name;
    }
  }
}

TEST(WinhttpErrorText, WordsThenTheNumber) {
  const struct {
    DWORD code;
    const char* want;
  } cases[] = {
      {ERROR_WINHTTP_TIMEOUT, "the operation timed out (winapi error #12002)"},
      {10060, "the operation timed out (winapi error #10060)"},
      {ERROR_WINHTTP_CANNOT_CONNECT, "a connection with the server could not be established (winapi error #12029)"},
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, "the server name could not be resolved (winapi error #12007)"},
      {0x2ABCDEF1, "winapi error #717020913"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(winhttpError(c.code).text(), c.want);
    EXPECT_EQ(winhttpError(c.code).systemCode(), static_cast<int>(c.code));
  }
  // A code the system has words for: its words, then the number.
  const std::string denied = winhttpError(ERROR_ACCESS_DENIED).text();
  EXPECT_GT(denied.size(), 20u);
  EXPECT_EQ(denied.substr(denied.size() - 18), " (winapi error #5)") << denied;
}

}  // namespace
}  // namespace haldo::platform::win
