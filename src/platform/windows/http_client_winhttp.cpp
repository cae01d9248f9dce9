// The HTTP client on WinHTTP. One session handle per client: WinHTTP keeps the cookies replies set
// per session, so each client starts with an empty store and drops it when the session closes.
// WinHTTP has no deadline for a whole request, only time-outs per phase (resolve, connect, send,
// wait for the headers, each read). Every phase gets what is left of one budget, so the request as
// a whole ends within the client's time-out. Redirects are never followed: WinHTTP's default policy
// follows them (and would send a login form on to whatever host a 3xx names), so every request sets
// the policy "never" and is not sent when that cannot be set.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/windows/http_client_errors.h"
#include "platform/windows/wide.h"

namespace haldo::platform {

namespace {

using clock = std::chrono::steady_clock;

class internetHandle {
 public:
  explicit internetHandle(HINTERNET h = nullptr) : h_(h) {}
  ~internetHandle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  internetHandle(const internetHandle&) = delete;
  internetHandle& operator=(const internetHandle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// Milliseconds left until `deadline`, at least 1 (0 would mean "no time-out" to WinHTTP).
int msLeft(clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
  return left < 1 ? 1 : static_cast<int>(left);
}

bool expired(clock::time_point deadline) { return clock::now() >= deadline; }

// The most of the body read in one call; the body goes on from there piece by piece.
constexpr std::size_t maxPiece = std::size_t{64} << 10;

class winhttpClient final : public httpClient {
 public:
  explicit winhttpClient(std::chrono::milliseconds timeout)
      : timeout_(timeout),
        session_(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0)),
        openErr_(session_ ? 0 : GetLastError()) {}

  result<httpClientResponse> send(const httpClientRequest& req) override {
    const auto fail = [&](DWORD code) { return requestError(req.method, req.url, winhttpError(code)); };
    if (!session_) return fail(openErr_);
    if (error e = checkHttpScheme(req.url)) return requestError(req.method, req.url, e);
    if (req.method != "GET" && req.method != "POST")
      return requestError(req.method, req.url, error("unsupported method"));
    const std::chrono::milliseconds timeLeft = requestTimeLeft(req, timeout_);
    if (timeLeft.count() <= 0) return requestError(req.method, req.url, deadlinePassedError());
    const auto deadline = clock::now() + timeLeft;

    const std::wstring url = win::widen(req.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return fail(GetLastError());
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (const auto hash = target.find(L'#'); hash != std::wstring::npos) target.erase(hash);  // never sent
    if (target.empty() || target[0] != L'/') target.insert(0, L"/");

    internetHandle connection(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return fail(GetLastError());
    const std::wstring method = win::widen(req.method);
    internetHandle request(WinHttpOpenRequest(connection.get(), method.c_str(), target.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return fail(GetLastError());
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects))
      return fail(GetLastError());

    std::wstring headers;
    for (const auto& [name, value] : req.headers) headers += win::widen(name + ": " + value + "\r\n");
    const bool post = req.method == "POST";
    const DWORD bodySize = post ? static_cast<DWORD>(req.body.size()) : 0;

    // The wait for the status line and headers is bounded only by the receive-response option; the
    // receive time-out of WinHttpSetTimeouts does not cover it. Wine reads the option only when the
    // request is sent, Windows also later, so it is set before sending and narrowed afterwards.
    int left = msLeft(deadline);
    WinHttpSetTimeouts(request.get(), left, left, left, left);
    DWORD wait = static_cast<DWORD>(left);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
    if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()),
                            post && bodySize ? const_cast<char*>(req.body.data()) : WINHTTP_NO_REQUEST_DATA,
                            bodySize, bodySize, 0))
      return fail(GetLastError());
    if (expired(deadline)) return fail(ERROR_WINHTTP_TIMEOUT);

    wait = static_cast<DWORD>(msLeft(deadline));
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return fail(GetLastError());

    httpClientResponse resp;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail(GetLastError());
    resp.status = static_cast<int>(status);

    replyBodyReceiver receiver(req, resp.body);
    std::string piece;
    for (;;) {
      if (expired(deadline)) {
        resp.bodyErr = winhttpError(ERROR_WINHTTP_TIMEOUT);
        break;
      }
      DWORD readWait = static_cast<DWORD>(msLeft(deadline));
      WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &readWait, sizeof readWait);
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request.get(), &available)) {
        resp.bodyErr = winhttpError(GetLastError());
        break;
      }
      if (available == 0) break;
      piece.resize(std::min<std::size_t>(available, maxPiece));
      DWORD got = 0;
      if (!WinHttpReadData(request.get(), piece.data(), static_cast<DWORD>(piece.size()), &got)) {
        resp.bodyErr = winhttpError(GetLastError());
        break;
      }
      if (got == 0) break;
      const auto verdict = receiver.take(std::string_view(piece.data(), got));
      if (verdict == replyBodyReceiver::verdict::tooLong)
        return requestError(req.method, req.url, bodyLimitError(req.bodyLimit));
      if (verdict == replyBodyReceiver::verdict::enough) break;
    }
    return resp;
  }

 private:
  std::chrono::milliseconds timeout_;
  internetHandle session_;
  DWORD openErr_;
};

}  // namespace

std::unique_ptr<httpClient> newHttpClient(std::chrono::milliseconds timeout) {
  return std::make_unique<winhttpClient>(timeout);
}

}  // namespace haldo::platform
