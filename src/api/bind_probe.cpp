/*
 * Opens, configures and binds a temporary acceptor without ever listening on it, and turns the
 * first step that fails into an error naming that step.
 */
#include "api/bind_probe.h"

#include <boost/asio/ip/tcp.hpp>

#include "platform/system.h"

namespace haldo {

error probeBind(const std::string& address, unsigned short port) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  const std::string where = "listen tcp " + address + ":" + std::to_string(port);
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) return error(where + ": " + ec.message());
  asio::io_context ioc;
  tcp::acceptor probe(ioc);
  const tcp::endpoint endpoint(ip, port);
  probe.open(endpoint.protocol(), ec);
  if (ec) return error(where + ": socket: " + platform::systemErrorText(ec.value()), ec.value());
  // Runs between open and bind, as in the server's listen(), so that both binds are tried under
  // the same socket options.
  platform::configureListener(static_cast<std::uintptr_t>(probe.native_handle()));
  probe.bind(endpoint, ec);
  if (ec) return error(where + ": bind: " + platform::systemErrorText(ec.value()), ec.value());
  probe.close(ec);
  return {};
}

}  // namespace haldo
