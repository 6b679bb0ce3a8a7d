# The loopback site of the browser program test: pages whose titles and large texts the test
# reads back; "/visits" counts its own loads in its title, "/cookies" shows the Cookie header in its title,
# "/measured" is one colour from edge to edge. Serves on the port given as the first argument (0: any free one), over HTTPS when a
# certificate and its key follow, and prints "port <n>" once listening.
import http.server, ssl, sys

PAGES = {
    "/one": ("First fixture page", "FIRST PAGE"),
    "/two": ("Second fixture page", "SECOND PAGE"),
    "/back": ("Returned fixture page", "RETURNED PAGE"),
    "/measured": ("Measured page", ""),
}

visits = 0

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        global visits
        page = PAGES.get(self.path.split("?")[0])
        if self.path == "/visits":
            visits += 1
            page = ("Visit %d" % visits, "VISITS")
        if self.path == "/cookies":
            page = ("Cookies " + self.headers.get("Cookie", "none"), "COOKIES")
        if page is None:
            self.send_error(404)
            return
        title, text = page
        background = "#1e90ff" if self.path == "/measured" else "#fff"
        body = ("<!doctype html><html><head><title>%s</title></head><body style='margin:40px;background:%s'>"
                "<h1 style='font:bold 64px sans-serif;color:#000'>%s</h1></body></html>" % (title, background, text)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0), Handler)
if len(sys.argv) == 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
