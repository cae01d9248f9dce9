#include "fake_webui.h"

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <istream>
#include <map>
#include <sstream>

namespace haldo::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Decodes an application/x-www-form-urlencoded body.
std::map<std::string, std::string> decodeForm(const std::string& body) {
  auto unescape = [](const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) out[unescape(pair.substr(0, eq))] = unescape(pair.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> fakeRequest::headerValues(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (sameName(k, name)) out.push_back(v);
  return out;
}

struct fakeWebUI::impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

fakeWebUI::fakeWebUI(responder respond) : respond_(std::move(respond)), impl_(std::make_unique<impl>()) {
  port_ = impl_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

fakeWebUI::~fakeWebUI() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  try {  // wake the blocking accept
    asio::io_context ioc;
    tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ec);
  } catch (...) {
  }
  thread_.join();
}

std::vector<fakeRequest> fakeWebUI::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int fakeWebUI::repliesSent() const {
  std::lock_guard lock(mu_);
  return replies_;
}

bool fakeWebUI::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  if (d.count() == 0) return !stopping_;
  return !stopCv_.wait_for(lock, d, [this] { return stopping_; });
}

void fakeWebUI::serve() {
  for (;;) {
    tcp::socket s(impl_->ioc);
    boost::system::error_code ec;
    impl_->acceptor.accept(s, ec);
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    if (ec) continue;

    asio::streambuf buf;
    asio::read_until(s, buf, "\r\n\r\n", ec);
    if (ec) continue;
    std::istream in(&buf);
    fakeRequest req;
    std::string line;
    std::getline(in, line);
    {
      const std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
      req.method = line.substr(0, sp1);
      req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    std::size_t length = 0;
    while (std::getline(in, line) && line != "\r") {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
      if (sameName(req.headers.back().first, "Content-Length")) length = std::stoul(req.headers.back().second);
    }
    if (buf.size() < length) asio::read(s, buf, asio::transfer_exactly(length - buf.size()), ec);
    req.body.assign(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + std::min(length, buf.size()));
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }

    const fakeReply reply = respond_(req);
    if (!pause(reply.delayBeforeReply)) return;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    if (reply.endless) head += "Transfer-Encoding: chunked\r\nConnection: close\r\n";
    else head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    if (reply.endless) {
      std::string chunk;
      for (int i = 0; i < 1024; ++i) chunk += reply.body;
      std::ostringstream size;
      size << std::hex << chunk.size();
      chunk = size.str() + "\r\n" + chunk + "\r\n";
      asio::write(s, asio::buffer(head), ec);
      while (!ec && pause(std::chrono::milliseconds(0))) asio::write(s, asio::buffer(chunk), ec);
    } else if (reply.stallAfterPart.count() > 0) {
      asio::write(s, asio::buffer(head + reply.body.substr(0, reply.bodyBytesBeforeStall)), ec);
      if (!pause(reply.stallAfterPart)) return;
      asio::write(s, asio::buffer(reply.body.substr(std::min(reply.bodyBytesBeforeStall, reply.body.size()))), ec);
    } else {
      asio::write(s, asio::buffer(head + reply.body), ec);
    }
    s.shutdown(tcp::socket::shutdown_send, ec);
    s.close(ec);
    std::lock_guard lock(mu_);
    ++replies_;
  }
}

unsigned short closedPort() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

fakeWebUI::responder webUIResponder(std::string user, std::string password, std::string transferBody,
                                    std::string torrentsBody) {
  return webUIResponder(webUIFlavour{}, std::move(user), std::move(password), std::move(transferBody),
                        std::move(torrentsBody));
}

fakeWebUI::responder webUIResponder(webUIFlavour flavour, std::string user, std::string password,
                                    std::string transferBody, std::string torrentsBody) {
  static std::atomic<int> sessions{0};
  return [=](const fakeRequest& r) {
    // 5.2 on names its cookie after the port the Web UI listens on, as the Host header carries it.
    std::string cookieName = "SID";
    if (flavour.answers204) {
      const auto host = r.headerValues("Host");
      cookieName = "QBT_SID_" + (host.empty() ? std::string() : host[0].substr(host[0].rfind(':') + 1));
    }
    fakeReply reply;
    if (r.target == "/api/v2/auth/login") {
      const auto form = decodeForm(r.body);
      const auto u = form.find("username"), p = form.find("password");
      if (r.method != "POST" || u == form.end() || p == form.end() || u->second != user || p->second != password) {
        reply.status = flavour.answers204 ? 401 : 200;
        reply.body = flavour.answers204 ? "Unauthorized" : "Fails.";
        return reply;
      }
      reply.status = flavour.answers204 ? 204 : 200;
      reply.body = flavour.answers204 ? "" : "Ok.";
      reply.headers = {{"Set-Cookie", cookieName + "=s" + std::to_string(++sessions) + "; HttpOnly; SameSite=Strict; path=/"}};
      return reply;
    }
    const auto cookies = r.headerValues("Cookie");
    const auto auth = r.headerValues("Authorization");
    const bool keyTaken = !flavour.apiKey.empty() && auth.size() == 1 && auth[0] == "Bearer " + flavour.apiKey;
    const bool sessionTaken = !cookies.empty() && cookies[0].find(cookieName + "=s") != std::string::npos;
    if (!keyTaken && !sessionTaken) {
      reply.status = 403;
      reply.body = "Forbidden";
      return reply;
    }
    if (r.target == "/api/v2/auth/logout" && r.method == "POST") {
      reply.status = flavour.answers204 ? 204 : 200;
    } else if (r.target == "/api/v2/app/version") {
      reply.body = flavour.answers204 ? "v5.3.0" : "v4.5.2";
    } else if (r.target == "/api/v2/transfer/info") {
      reply.body = transferBody;
    } else if (r.target == "/api/v2/torrents/info?filter=all") {
      reply.body = torrentsBody;
    } else {
      reply.status = 404;
      reply.body = "Not Found";
    }
    return reply;
  };
}

}  // namespace haldo::testing
