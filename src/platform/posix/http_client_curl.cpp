// The HTTP client on libcurl. One easy handle per client: its cookie engine (switched on with an
// empty cookie file name) is the client's own cookie store, and it starts empty.
#include <curl/curl.h>

#include <mutex>

#include "platform/http_client.h"

namespace haldo::platform {

namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size * count);
  return size * count;
}

class curlClient final : public httpClient {
 public:
  explicit curlClient(std::chrono::milliseconds timeout) : timeout_(timeout) {
    initCurlOnce();
    handle_ = curl_easy_init();
    if (!handle_) return;
    curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, "");
    // Time-outs must not use signals: requests run on many threads at once.
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_);
  }
  ~curlClient() override {
    if (handle_) curl_easy_cleanup(handle_);
  }
  curlClient(const curlClient&) = delete;
  curlClient& operator=(const curlClient&) = delete;

  result<httpClientResponse> send(const httpClientRequest& req) override {
    if (!handle_) return requestError(req.method, req.url, error("cannot create an HTTP handle"));
    if (error e = checkHttpScheme(req.url)) return requestError(req.method, req.url, e);

    httpClientResponse resp;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : req.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());

    curl_easy_setopt(handle_, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &resp.body);
    if (req.method == "POST") {
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, req.body.c_str());
    } else if (req.method == "GET") {
      curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
    } else {
      curl_slist_free_all(headers);
      return requestError(req.method, req.url, error("unsupported method"));
    }

    errorBuffer_[0] = '\0';
    const CURLcode rc = curl_easy_perform(handle_);
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    // Nothing of this request may outlive the call.
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, nullptr);
    curl_slist_free_all(headers);

    if (rc != CURLE_OK) {
      error cause(errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(rc), static_cast<int>(rc));
      if (status <= 0) return requestError(req.method, req.url, cause);
      resp.bodyErr = cause;
    }
    resp.status = static_cast<int>(status);
    return resp;
  }

 private:
  CURL* handle_ = nullptr;
  std::chrono::milliseconds timeout_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::unique_ptr<httpClient> newHttpClient(std::chrono::milliseconds timeout) {
  return std::make_unique<curlClient>(timeout);
}

}  // namespace haldo::platform
