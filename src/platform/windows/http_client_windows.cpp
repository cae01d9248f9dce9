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
// trips the per-read time-out. So the session is asynchronous (WINHTTP_FLAG_ASYNC): each call on the
// request only starts its step, which completes through the status callback, and the caller waits
// for each completion until the deadline. At the deadline it closes the request handle, which is
// the documented way to end an asynchronous request in progress ("WinHttpCloseHandle function":
// closing the request handle terminates it; the handle's context must stay valid until the
// WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING notification, the last one made). No thread of the
// agent's waits on the request after that; WinHTTP ends the step and drops the connection. The
// reply head is also capped, so a head that never ends cannot grow without limit. The body is read
// the same way, each read bounded by what is left; it is handed on on the caller's thread only.
#include "platform/windows/http_client_windows.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/windows/http_client_errors.h"
#include "platform/windows/wide.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform::win {

namespace {

using clock = std::chrono::steady_clock;

// A session, connection or request handle, closed with the table's WinHttpCloseHandle. A request's
// is closed once: at the end of the request, or at the deadline to end the step in progress.
using internetHandle = ownedHandle<HINTERNET>;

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

// The WinHTTP status notifications the request's callback is told of: the completion of each
// step, its failure, and the closing of the handle ("WinHttpSetStatusCallback function").
constexpr DWORD notifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES;

// What one request shares with its status callback. WinHTTP holds a reference (the anchor, the
// request handle's context value) from when the callback is set until the handle-closing
// notification, so whatever a step in progress writes to (the body sent, the read buffer) lives at
// least as long as the request does inside WinHTTP, also after the caller gave up on it.
// Only memory is let go with it: no handle is ever closed from a notification (the session and the
// connection are closed on the caller's side; WinHTTP keeps what a closing request still needs).
struct asyncRequest {
  std::wstring headers;
  std::string body;   // sent from here
  std::string piece;  // read into here

  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;  // the caller closed the handle: later notifications change nothing
  bool completed = false;  // the step in progress completed
  DWORD failure = 0;       // its error, 0 when it succeeded
  DWORD count = 0;         // bytes available (DATA_AVAILABLE) or read (READ_COMPLETE)
};

using requestAnchor = std::shared_ptr<asyncRequest>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
  if (!context) return;
  auto* anchor = reinterpret_cast<requestAnchor*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete anchor;  // the last notification of the handle
    return;
  }
  DWORD failure = 0, count = 0;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      count = info && infoLength >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      count = infoLength;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      failure = info ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError : 0;
      if (!failure) failure = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    default:
      return;
  }
  asyncRequest& r = **anchor;
  {
    std::lock_guard lock(r.mu);
    if (r.cancelled) return;
    r.completed = true;
    r.failure = failure;
    r.count = count;
  }
  r.cv.notify_all();
}

constexpr DWORD stepTimedOut = ERROR_WINHTTP_TIMEOUT;

// Starts one step on the request (`start` returns the error of a step that could not start, 0
// when it started) and waits for its completion until `deadline`. Returns the step's error, 0 on
// success; at the deadline the request is closed, which ends the step, and stepTimedOut is
// returned. The lock is never held while WinHTTP is called: a step may complete on the calling
// thread before its call returns.
template <class Start>
DWORD step(asyncRequest& r, internetHandle& request, clock::time_point deadline, Start start) {
  {
    std::lock_guard lock(r.mu);
    r.completed = false;
    r.failure = 0;
    r.count = 0;
  }
  if (const DWORD code = start()) return code;
  {
    std::unique_lock lock(r.mu);
    if (r.cv.wait_until(lock, deadline, [&] { return r.completed; })) return r.failure;
    r.cancelled = true;
  }
  request.reset();
  return stepTimedOut;
}

class winhttpClient final : public httpClient {
 public:
  winhttpClient(std::chrono::milliseconds timeout, const winhttpCalls& calls)
      : timeout_(timeout),
        calls_(calls),
        session_(std::make_shared<internetHandle>(
            calls_.open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                        WINHTTP_FLAG_ASYNC),
            calls_.closeHandle)),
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

    auto state = std::make_shared<asyncRequest>();
    // Declared before the request: closed after it.
    internetHandle connection(calls_.connect(session_->get(), host.c_str(), parts.nPort, 0), calls_.closeHandle);
    if (!connection) return fail(GetLastError());
    const std::wstring method = widen(req.method);
    internetHandle request(calls_.openRequest(connection.get(), method.c_str(), target.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              secure ? WINHTTP_FLAG_SECURE : 0),
                           calls_.closeHandle);
    if (!request) return fail(GetLastError());

    // The context first, then the callback: from the moment the callback is set, WinHTTP owns the
    // anchor and lets it go with the handle-closing notification.
    auto anchor = std::make_unique<requestAnchor>(state);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(anchor.get());
    if (!calls_.setOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
      return refuse(policyError("request context", GetLastError()));
    if (calls_.setStatusCallback(request.get(), onStatus, notifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
      return refuse(policyError("status callback", GetLastError()));
    (void)anchor.release();

    if (!setNumber(calls_, request.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER))
      return refuse(policyError("redirect policy", GetLastError()));
    if (!setNumber(calls_, request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH))
      return refuse(policyError("automatic logon policy", GetLastError()));
    if (secure && !setNumber(calls_, request.get(), WINHTTP_OPTION_ENABLE_FEATURE, WINHTTP_ENABLE_SSL_REVOCATION))
      return refuse(policyError("certificate revocation check", GetLastError()));
    if (!setNumber(calls_, request.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, maxReplyHead))
      return refuse(policyError("reply head limit", GetLastError()));
    if (!setNumber(calls_, request.get(), WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE, maxReplyDrain))
      return refuse(policyError("reply drain limit", GetLastError()));

    for (const auto& [name, value] : req.headers) state->headers += widen(name + ": " + value + "\r\n");
    if (req.method == "POST") state->body = req.body;

    // Each phase may take what is left; the waits below are what make the sum a deadline. Wine
    // reads the receive-response option only when the request is sent, Windows also later.
    const int left = msLeft(deadline);
    calls_.setTimeouts(request.get(), left, left, left, left);
    setNumber(calls_, request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(left));

    const auto lastError = [](BOOL ok) -> DWORD {
      if (ok) return 0;
      const DWORD code = GetLastError();
      return code ? code : ERROR_WINHTTP_INTERNAL_ERROR;
    };
    asyncRequest& r = *state;
    const DWORD size = static_cast<DWORD>(r.body.size());
    DWORD code = step(r, request, deadline, [&] {
      return lastError(calls_.sendRequest(request.get(),
                                          r.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : r.headers.c_str(),
                                          static_cast<DWORD>(r.headers.size()),
                                          size ? r.body.data() : WINHTTP_NO_REQUEST_DATA, size, size, context));
    });
    if (!code) code = step(r, request, deadline, [&] { return lastError(calls_.receiveResponse(request.get(), nullptr)); });
    if (code) return fail(code);
    DWORD status = 0, statusSize = sizeof status;
    if (!calls_.queryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX))
      return fail(lastError(FALSE));

    httpClientResponse resp;
    resp.status = static_cast<int>(status);
    replyBodyReceiver receiver(req, resp.body);
    for (;;) {
      if (expired(deadline)) {
        resp.bodyErr = winhttpError(ERROR_WINHTTP_TIMEOUT);
        break;
      }
      setNumber(calls_, request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(msLeft(deadline)));
      // Asynchronous calls report the counts through the callback only, never through a pointer.
      code = step(r, request, deadline, [&] { return lastError(calls_.queryDataAvailable(request.get(), nullptr)); });
      if (code) {
        resp.bodyErr = winhttpError(code);
        break;
      }
      const DWORD available = r.count;
      if (available == 0) break;
      r.piece.resize(std::min<std::size_t>(available, maxPiece));
      code = step(r, request, deadline, [&] {
        return lastError(calls_.readData(request.get(), r.piece.data(), static_cast<DWORD>(r.piece.size()), nullptr));
      });
      if (code) {
        resp.bodyErr = winhttpError(code);
        break;
      }
      const DWORD got = r.count;
      if (got == 0) break;
      const auto verdict = receiver.take(std::string_view(r.piece.data(), got));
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
