"""A stand-in for an HTTP proxy on loopback that records every request that reaches it and answers
each with 502, so that a client which sends its calls through the proxy both fails and is seen doing
so. `environment()` gives the proxy variables that curl, Python's urllib and requests, Node and axios
read (both spellings), with NO_PROXY left out."""
import http.server
import threading

PROXY_VARIABLES = ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy")


class RecordingProxy:
    def __init__(self):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self):
                outer.requests.append("%s %s" % (self.command, self.path))
                body = b"proxy stand-in: this request should not have come here\n"
                self.send_response(502)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = do_PUT = do_DELETE = do_CONNECT = answer

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def environment(self, base):
        """`base` (a mapping such as os.environ) with every proxy variable naming this proxy and no
        NO_PROXY."""
        env = {k: v for k, v in base.items() if k.lower() != "no_proxy"}
        env.update({name: self.url for name in PROXY_VARIABLES})
        return env

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
