// The listener task of the HTTP server. While the address cannot be bound (another program holds the
// port), it tries again every few seconds, so the API comes up once the port is free; the first
// failure and the eventual success are logged once each, not every try.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log_line.h"

namespace haldo {

class httpServer;

class listener {
 public:
  listener(std::string address, unsigned short port, logLineFn log,
           std::chrono::milliseconds retryEvery = std::chrono::seconds(2));

  // Binds (again every retryEvery while that fails) and serves with `server` until it is shut down
  // or wake() ends the wait between bind attempts.
  void run(httpServer& server);

  // Ends the wait between bind attempts; the server's shutdown ends its serving.
  void wake();

 private:
  std::string address_;
  unsigned short port_;
  logLineFn log_;
  std::chrono::milliseconds retryEvery_;
  std::mutex listenMu;
  std::condition_variable listenCv;
  bool listenStopping = false;
};

}  // namespace haldo
