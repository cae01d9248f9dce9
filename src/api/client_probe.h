// The client-presence probe: whether the client of a request in progress has gone, asked of its
// socket while its handler runs.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace haldo {

// Whether the client of a request in progress has gone, as its socket tells. Bytes it sent after the
// request are first read into the connection's buffer (they begin its next request, and are parsed
// from there), so that what came after them counts, however many there were: a reset means gone.
// The end of its sending alone does not tell a client that closed from one that only shut its
// sending side and still waits (TCP sends the same FIN for both). An HTTP/1.1 client is then asked:
// it is sent the interim reply "100 Continue", which every HTTP/1.1 client must accept and skip
// before the final one, and a socket that is really closed answers it with a reset, which on this
// computer's loopback arrives within a few milliseconds. An HTTP/1.0 client cannot be sent an interim
// reply and counts as present. A client that only shut its sending side gets one or two interim
// replies before its reply. The asking holds a worker for up to 10 ms, so it is done once per
// request: a client that let its interim replies pass without a reset is present from then on,
// unless the reads above find a reset that came later. The connection is suspended while this runs,
// so nothing else uses the socket or the buffer meanwhile.
struct clientProbe {
  boost::asio::ip::tcp::socket* socket = nullptr;
  boost::beast::flat_buffer* buffer = nullptr;
  unsigned version = 11;
  bool askedPresent = false;  // this request's client was asked and answered as present
};

// True when the probe's client has gone. May block for up to 10 ms.
bool clientGone(clientProbe& p);

}  // namespace haldo
