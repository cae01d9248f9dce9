// The HTTP client on WinHTTP. One session handle per client: WinHTTP keeps the cookies replies set
// per session, so each client starts with an empty store and drops it when the session closes.
//
// What every request is held to, and why (the agent runs as LocalSystem):
// - No proxy: the Web UI is on this computer or the LAN, and a proxy set by policy or
//   `netsh winhttp` would otherwise receive the login form with its password in clear text.
// - Automatic logon "high": the service's default credentials are the computer account, which
//   WinHTTP's default policy would offer (NTLM over plain HTTP, relayable) to any host it takes for
//   an intranet name, such as `localhost` or a dotless LAN name answering 401.
// - Redirects never followed: the default policy would send a login form on to whatever host a 3xx
//   names.
// - https: TLS 1.2 or newer only, and the certificate's revocation is checked.
// A request whose policy cannot be set is not sent.
//
// WinHTTP has no deadline for a whole request, only time-outs per phase (resolve, connect, send,
// wait for the headers, each read), and a peer that trickles its reply head a line at a time never
// trips the per-read time-out. So the phases up to the status line (resolving a dotless name can
// fall back to LLMNR and NetBIOS) run on a helper thread; at the deadline the caller stops waiting
// and closes the request handle, which on Windows ends a send or a wait for the headers in
// progress, so the helper ends and the connection goes with it (wine's WinHTTP keeps the request
// alive until its call returns by itself). The reply head is also capped, so a head that never
// ends cannot grow without limit. The body is read on the caller's thread, each read bounded by
// what is left.
#include "platform/windows/http_client_winhttp.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/threads.h"
#include "platform/windows/http_client_errors.h"
#include "platform/windows/wide.h"

namespace haldo::platform::win {

namespace {

using clock = std::chrono::steady_clock;

class internetHandle {
 public:
  internetHandle(const winhttpCalls& calls, HINTERNET h) : calls_(calls), h_(h) {}
  ~internetHandle() {
    if (h_) calls_.closeHandle(h_);
  }
  internetHandle(const internetHandle&) = delete;
  internetHandle& operator=(const internetHandle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  winhttpCalls calls_;
  HINTERNET h_;
};

// Milliseconds left until `deadline`, at least 1 (0 would mean "no time-out" to WinHTTP).
int msLeft(clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
  return left < 1 ? 1 : static_cast<int>(left);
}

bool expired(clock::time_point deadline) { return clock::now() >= deadline; }

bool setNumber(const winhttpCalls& calls, HINTERNET h, DWORD option, DWORD value) {
  return calls.setOption(h, option, &value, sizeof value) != FALSE;
}

error policyError(const char* what, DWORD code) {
  return error::wrap(std::string("the ") + what + " cannot be set: ", winhttpError(code));
}

// The most of the body read in one call; the body goes on from there piece by piece.
constexpr std::size_t maxPiece = std::size_t{64} << 10;

// The longest reply head taken (a Web UI's is well under 2 KiB), and the most of a reply's body
// WinHTTP reads and drops on its own (an authentication challenge's). Both set explicitly, so a
// head that never ends is refused at the cap and not buffered without end.
constexpr DWORD maxReplyHead = DWORD{64} << 10;
constexpr DWORD maxReplyDrain = DWORD{64} << 10;

// One request from sending to its status line, shared between the caller and the helper thread
// that runs it; whoever lets go last closes the handles (the request's before the session's).
//
// The request handle is owned under `mu`. The helper makes each call with it marked `inCall`; at
// the deadline the caller marks the phase `cancelled` and, when a call is in progress, closes the
// handle itself to end that call (WinHTTP's way to end a request in progress); the helper then
// never touches the handle again. Between calls the helper sees `cancelled` and stops.
struct headPhase {
  winhttpCalls calls;
  std::shared_ptr<internetHandle> session;
  std::unique_ptr<internetHandle> connection;
  HINTERNET request = nullptr;  // closed by whoever ends the phase, see above
  std::wstring headers;
  std::string body;

  std::mutex mu;
  std::condition_variable doneCv;
  bool done = false;
  bool inCall = false;
  bool cancelled = false;
  DWORD failure = 0;  // the failed call's error, 0 when the status arrived
  DWORD status = 0;

  ~headPhase() {
    if (request) calls.closeHandle(request);
    connection.reset();
  }

  // Ends the phase at the deadline (the caller, under `mu`). Returns the request handle for the
  // caller to close once it has let go of `mu` when a call on it is in progress, else nullptr (the
  // helper stops at its next call and the handle is closed with the phase).
  HINTERNET cancel() {
    cancelled = true;
    if (!inCall) return nullptr;
    return std::exchange(request, nullptr);
  }

  // Runs one call on the request handle unless the phase was cancelled; false when the call failed
  // or did not run (then `code` holds why).
  template <class Call>
  bool step(DWORD& code, Call call) {
    HINTERNET h;
    {
      std::lock_guard lock(mu);
      if (cancelled) {
        code = ERROR_WINHTTP_OPERATION_CANCELLED;
        return false;
      }
      inCall = true;
      h = request;
    }
    const bool ok = call(h);
    if (!ok) code = GetLastError();
    std::lock_guard lock(mu);
    inCall = false;
    if (cancelled) {
      code = ERROR_WINHTTP_OPERATION_CANCELLED;
      return false;
    }
    return ok;
  }

  void run() {
    const DWORD size = static_cast<DWORD>(body.size());
    DWORD code = 0, st = 0, stSize = sizeof st;
    const bool ok =
        step(code,
             [&](HINTERNET h) {
               return calls.sendRequest(h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                        static_cast<DWORD>(headers.size()),
                                        size ? body.data() : WINHTTP_NO_REQUEST_DATA, size, size, 0) != FALSE;
             }) &&
        step(code, [&](HINTERNET h) { return calls.receiveResponse(h, nullptr) != FALSE; }) &&
        step(code, [&](HINTERNET h) {
          return calls.queryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                    WINHTTP_HEADER_NAME_BY_INDEX, &st, &stSize, WINHTTP_NO_HEADER_INDEX) != FALSE;
        });
    {
      std::lock_guard lock(mu);
      failure = ok ? 0 : (code ? code : ERROR_WINHTTP_INTERNAL_ERROR);
      status = st;
      done = true;
    }
    doneCv.notify_all();
  }
};

class winhttpClient final : public httpClient {
 public:
  winhttpClient(std::chrono::milliseconds timeout, const winhttpCalls& calls)
      : timeout_(timeout),
        calls_(calls),
        session_(std::make_shared<internetHandle>(
            calls_, calls_.open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0))),
        openErr_(*session_ ? 0 : GetLastError()) {
    if (!*session_) return;
    // TLS 1.3 where the system knows it; systems before it refuse the flag, and then get 1.2 alone.
    if (!setNumber(calls_, session_->get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                   WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | secureProtocolTls13) &&
        !setNumber(calls_, session_->get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2))
      tlsErr_ = policyError("TLS protocol policy", GetLastError());
  }

  result<httpClientResponse> send(const httpClientRequest& req) override {
    const auto fail = [&](DWORD code) { return requestError(req.method, req.url, winhttpError(code)); };
    const auto refuse = [&](const error& e) { return requestError(req.method, req.url, e); };
    if (!*session_) return fail(openErr_);
    if (error e = checkHttpScheme(req.url)) return refuse(e);
    if (req.method != "GET" && req.method != "POST") return refuse(error("unsupported method"));
    const std::chrono::milliseconds timeLeft = requestTimeLeft(req, timeout_);
    if (timeLeft.count() <= 0) return refuse(deadlinePassedError());
    const auto deadline = clock::now() + timeLeft;

    const std::wstring url = widen(req.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return fail(GetLastError());
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (secure && tlsErr_) return refuse(tlsErr_);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (const auto hash = target.find(L'#'); hash != std::wstring::npos) target.erase(hash);  // never sent
    if (target.empty() || target[0] != L'/') target.insert(0, L"/");

    auto head = std::make_shared<headPhase>();
    head->calls = calls_;
    head->session = session_;
    head->connection = std::make_unique<internetHandle>(calls_, calls_.connect(session_->get(), host.c_str(), parts.nPort, 0));
    if (!*head->connection) return fail(GetLastError());
    const std::wstring method = widen(req.method);
    head->request = calls_.openRequest(head->connection->get(), method.c_str(), target.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (!head->request) return fail(GetLastError());
    const HINTERNET request = head->request;
    if (!setNumber(calls_, request, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER))
      return refuse(policyError("redirect policy", GetLastError()));
    if (!setNumber(calls_, request, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH))
      return refuse(policyError("automatic logon policy", GetLastError()));
    if (secure && !setNumber(calls_, request, WINHTTP_OPTION_ENABLE_FEATURE, WINHTTP_ENABLE_SSL_REVOCATION))
      return refuse(policyError("certificate revocation check", GetLastError()));
    if (!setNumber(calls_, request, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, maxReplyHead))
      return refuse(policyError("reply head limit", GetLastError()));
    if (!setNumber(calls_, request, WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE, maxReplyDrain))
      return refuse(policyError("reply drain limit", GetLastError()));

    for (const auto& [name, value] : req.headers) head->headers += widen(name + ": " + value + "\r\n");
    if (req.method == "POST") head->body = req.body;

    // Each phase may take what is left; the helper thread's wait below is what makes the sum a
    // deadline. Wine reads the receive-response option only when the request is sent, Windows
    // also later.
    const int left = msLeft(deadline);
    calls_.setTimeouts(request, left, left, left, left);
    setNumber(calls_, request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(left));

    // Not a detached std::thread: under the toolchain's threads library, once a helper had ended
    // before the caller detached it (a send that fails at once), a later helper now and then never
    // ran, and its caller waited out the whole budget.
    try {
      if (error e = startDetachedThread([head] { head->run(); })) return refuse(e);
    } catch (...) {
      return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    {
      std::unique_lock lock(head->mu);
      if (!head->doneCv.wait_until(lock, deadline, [&] { return head->done; })) {
        const HINTERNET inUse = head->cancel();
        lock.unlock();
        if (inUse) calls_.closeHandle(inUse);  // ends the call in progress; the helper drops the rest
        return fail(ERROR_WINHTTP_TIMEOUT);
      }
      if (head->failure) return fail(head->failure);
    }

    httpClientResponse resp;
    resp.status = static_cast<int>(head->status);
    replyBodyReceiver receiver(req, resp.body);
    std::string piece;
    for (;;) {
      if (expired(deadline)) {
        resp.bodyErr = winhttpError(ERROR_WINHTTP_TIMEOUT);
        break;
      }
      setNumber(calls_, request, WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(msLeft(deadline)));
      DWORD available = 0;
      if (!calls_.queryDataAvailable(request, &available)) {
        resp.bodyErr = winhttpError(GetLastError());
        break;
      }
      if (available == 0) break;
      piece.resize(std::min<std::size_t>(available, maxPiece));
      DWORD got = 0;
      if (!calls_.readData(request, piece.data(), static_cast<DWORD>(piece.size()), &got)) {
        resp.bodyErr = winhttpError(GetLastError());
        break;
      }
      if (got == 0) break;
      const auto verdict = receiver.take(std::string_view(piece.data(), got));
      if (verdict == replyBodyReceiver::verdict::tooLong) return refuse(bodyLimitError(req.bodyLimit));
      if (verdict == replyBodyReceiver::verdict::enough) break;
    }
    return resp;
  }

 private:
  std::chrono::milliseconds timeout_;
  winhttpCalls calls_;
  std::shared_ptr<internetHandle> session_;
  DWORD openErr_;
  error tlsErr_;
};

}  // namespace

std::unique_ptr<httpClient> newWinhttpClient(std::chrono::milliseconds timeout, const winhttpCalls& calls) {
  return std::make_unique<winhttpClient>(timeout, calls);
}

}  // namespace haldo::platform::win

namespace haldo::platform {

std::unique_ptr<httpClient> newHttpClient(std::chrono::milliseconds timeout) {
  return win::newWinhttpClient(timeout, win::winhttpCalls{});
}

}  // namespace haldo::platform
