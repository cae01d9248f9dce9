// The HTTP client on libcurl. One easy handle per client: its cookie engine (switched on with an
// empty cookie file name) is the client's own cookie store, and it starts empty. Redirects are not
// followed (libcurl's default, set anyway so that no later change of default can turn it on).
#include "platform/http_client.h"
#include "platform/posix/curl_library.h"

namespace haldo::platform {

namespace {

// What the write callback tells the request after the transfer.
struct bodyState {
  replyBodyReceiver receiver;
  bool tooLong = false;
  bool enough = false;
};

// Returning less than the piece's size makes libcurl end the transfer (CURLE_WRITE_ERROR).
std::size_t takeBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& state = *static_cast<bodyState*>(userdata);
  const std::size_t n = size * count;
  try {
    switch (state.receiver.take(std::string_view(data, n))) {
      case replyBodyReceiver::verdict::more: return n;
      case replyBodyReceiver::verdict::enough: state.enough = true; return 0;
      case replyBodyReceiver::verdict::tooLong: state.tooLong = true; return 0;
    }
  } catch (...) {  // no exception may cross libcurl's C frames
  }
  return 0;
}

class curlClient final : public httpClient {
 public:
  explicit curlClient(std::chrono::milliseconds timeout) : timeout_(timeout) {
    lib_ = curl::load(unavailable_);
    if (!lib_) return;
    handle_ = lib_->easyInit();
    if (!handle_) return;
    lib_->easySetopt(handle_, CURLOPT_COOKIEFILE, "");
    // Time-outs must not use signals: requests run on many threads at once.
    lib_->easySetopt(handle_, CURLOPT_NOSIGNAL, 1L);
    lib_->easySetopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    lib_->easySetopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
    lib_->easySetopt(handle_, CURLOPT_WRITEFUNCTION, takeBody);
    lib_->easySetopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_);
  }
  ~curlClient() override {
    if (handle_) lib_->easyCleanup(handle_);
  }
  curlClient(const curlClient&) = delete;
  curlClient& operator=(const curlClient&) = delete;

  result<httpClientResponse> send(const httpClientRequest& req) override {
    if (!lib_) return requestError(req.method, req.url, error(unavailable_));
    if (!handle_) return requestError(req.method, req.url, error("cannot create an HTTP handle"));
    if (error e = checkHttpScheme(req.url)) return requestError(req.method, req.url, e);
    const std::chrono::milliseconds timeLeft = requestTimeLeft(req, timeout_);
    if (timeLeft.count() <= 0) return requestError(req.method, req.url, deadlinePassedError());

    httpClientResponse resp;
    bodyState body{replyBodyReceiver(req, resp.body)};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : req.headers) headers = lib_->slistAppend(headers, (name + ": " + value).c_str());

    lib_->easySetopt(handle_, CURLOPT_URL, req.url.c_str());
    lib_->easySetopt(handle_, CURLOPT_HTTPHEADER, headers);
    lib_->easySetopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLeft.count()));
    lib_->easySetopt(handle_, CURLOPT_WRITEDATA, &body);
    if (req.method == "POST") {
      lib_->easySetopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      lib_->easySetopt(handle_, CURLOPT_POSTFIELDS, req.body.c_str());
    } else if (req.method == "GET") {
      lib_->easySetopt(handle_, CURLOPT_HTTPGET, 1L);
    } else {
      lib_->slistFreeAll(headers);
      return requestError(req.method, req.url, error("unsupported method"));
    }

    errorBuffer_[0] = '\0';
    const CURLcode rc = lib_->easyPerform(handle_);
    long status = 0;
    lib_->easyGetinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    // Nothing of this request may outlive the call.
    lib_->easySetopt(handle_, CURLOPT_HTTPHEADER, nullptr);
    lib_->easySetopt(handle_, CURLOPT_WRITEDATA, nullptr);
    lib_->slistFreeAll(headers);

    if (body.tooLong) return requestError(req.method, req.url, bodyLimitError(req.bodyLimit));
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.enough)) {
      error cause(errorBuffer_[0] ? errorBuffer_ : lib_->easyStrerror(rc), static_cast<int>(rc));
      if (status <= 0) return requestError(req.method, req.url, cause);
      resp.bodyErr = cause;
    }
    resp.status = static_cast<int>(status);
    return resp;
  }

 private:
  const curl::library* lib_ = nullptr;
  std::string unavailable_;  // why the library could not be loaded
  CURL* handle_ = nullptr;
  std::chrono::milliseconds timeout_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::unique_ptr<httpClient> newHttpClient(std::chrono::milliseconds timeout) {
  return std::make_unique<curlClient>(timeout);
}

}  // namespace haldo::platform
