/*
 * Binds the server's address, retrying until that succeeds, then serves on the same thread; a flag
 * under a mutex lets another thread end the wait between tries.
 */
#include "api/listener.h"

#include "api/http_server.h"

namespace haldo {

listener::listener(std::string address, unsigned short port, logLineFn log, std::chrono::milliseconds retryEvery)
    : address_(std::move(address)), port_(port), log_(std::move(log)), retryEvery_(retryEvery) {}

void listener::run(httpServer& server) {
  const std::string where = address_ + ":" + std::to_string(port_);
  const auto say = [this](const std::string& line) { logLine(log_, line); };
  say("http server listening on " + where);
  bool failed = false;
  while (true) {
    error err = server.listen();
    if (!err) {
      if (failed) say("http server listening on " + where + " after retrying");
      err = server.serve();
      if (err) say("http server error: " + err.text());
      return;
    }
    if (!failed) say("http server error: " + err.text());
    failed = true;
    std::unique_lock lock(listenMu);
    // The flag is tested before sleeping, so a wake() that came during the bind attempt still ends
    // the loop. It is never cleared, so a later run() gives up after one failed bind.
    if (listenCv.wait_for(lock, retryEvery_, [this] { return listenStopping; })) return;
  }
}

void listener::wake() {
  {
    std::lock_guard lock(listenMu);
    listenStopping = true;
  }
  listenCv.notify_all();
}

}  // namespace haldo
