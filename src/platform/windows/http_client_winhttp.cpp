// The HTTP client on WinHTTP. One session handle per client: WinHTTP keeps the cookies replies set
// per session, so each client starts with an empty store and drops it when the session closes.
// WinHTTP has no deadline for a whole request, only time-outs per phase (resolve, connect, send,
// wait for the headers, each read). Every phase gets what is left of one budget, so the request as
// a whole ends within the client's time-out.
#include <windows.h>
#include <winhttp.h>

#include <chrono>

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
    const auto deadline = clock::now() + timeout_;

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
      const std::size_t at = resp.body.size();
      resp.body.resize(at + available);
      DWORD got = 0;
      if (!WinHttpReadData(request.get(), resp.body.data() + at, available, &got)) {
        resp.body.resize(at);
        resp.bodyErr = winhttpError(GetLastError());
        break;
      }
      resp.body.resize(at + got);
      if (got == 0) break;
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
