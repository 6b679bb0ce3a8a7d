# The loopback site of the browser tests: two origins (two ports) and, when given a certificate, its
# key and a log file, an HTTPS origin that writes each request's Cookie header to that log.
# Prints "ports <a> <b> [<https>]" once listening.
import http.server
import socketserver
import ssl
import sys
import threading

PAGE = """<!doctype html><html><head><title>Fixture page</title></head>
<body style="margin:0;background:#fff">
<p id="words" style="position:absolute;left:10px;top:10px;margin:0;font:20px sans-serif">Select these words</p>
<textarea id="area" style="position:absolute;left:10px;top:100px;width:300px;height:60px"></textarea>
<div id="editable" contenteditable="true" style="position:absolute;left:10px;top:200px;width:300px;height:40px;border:1px solid #000">x😀y</div>
<input id="secret" type="password" style="position:absolute;left:10px;top:300px;width:200px">
<a id="away" href="{other}/page" style="position:absolute;left:10px;top:400px">away</a>
<img id="picture" src="{other}/image.png" style="position:absolute;left:400px;top:10px">
<iframe id="child" src="{other}/child" style="position:absolute;left:400px;top:100px;width:100px;height:50px"></iframe>
</body></html>"""

# A 1x1 red PNG.
PIXEL = bytes.fromhex(
    "89504e470d0a1a0a0000000d49484452000000010000000108020000009077"
    "53de0000000c4944415408d763f8cfc000000301010018dd8db00000000049454e44ae426082")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    other = ""

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?")[0]
        if self.server.cookie_log:
            with open(self.server.cookie_log, "a") as f:
                f.write("%s %s\n" % (path, self.headers.get("Cookie", "")))
        html = [("Content-Type", "text/html; charset=utf-8")]
        if path == "/page":
            self.reply(200, PAGE.replace("{other}", self.server.other).encode("utf-8"), html)
        elif path == "/plain":
            self.reply(200, b"<html><head><title>Plain</title></head><body>plain</body></html>", html)
        elif path == "/octet":
            self.reply(200, b"\x00\x01binary", [("Content-Type", "application/octet-stream")])
        elif path == "/octet-redirect":
            self.reply(302, b"", [("Content-Type", "application/octet-stream"), ("Location", "/plain")])
        elif path == "/untyped":
            self.reply(200, b"<p>no type</p>")
        elif path == "/empty":
            self.reply(204)
        elif path == "/attachment":
            self.reply(200, b"file", [("Content-Type", "text/plain"), ("Content-Disposition", "attachment; filename=a.txt")])
        elif path == "/missing":
            self.reply(404, b"<p>missing</p>", html)
        elif path == "/image.png":
            self.reply(200, PIXEL, [("Content-Type", "image/png")])
        elif path == "/child":
            self.reply(200, b"<html><body>child</body></html>", html)
        elif path == "/never":
            # The load event never fires: an image that is never answered.
            self.reply(200, b"<html><head><title>Never</title></head><body><img src='/stall'></body></html>", html)
        elif path == "/stall":
            threading.Event().wait(120)
        elif path == "/opener":
            self.reply(200, b"<html><body><script>window.open('" + self.server.own.encode() +
                       b"/plain')</script></body></html>", html)
        elif path == "/follow":
            # Follows a link to the other origin once loaded; its image comes from there too.
            body = ("<html><head><title>Follow</title></head><body><img id='picture' src='" + self.server.other +
                    "/image.png' onload='document.title=\"loaded \"+this.naturalWidth'>"
                    "<a id='away' href='" + self.server.other + "/plain'>away</a>"
                    "<script>window.onload=()=>setTimeout(()=>document.getElementById('away').click(),300)</script>"
                    "</body></html>")
            self.reply(200, body.encode("utf-8"), html)
        elif path == "/later":
            # Blue, and red a moment after the load: a change nothing from outside asked for.
            body = ("<html><head><title>Later</title></head><body style='margin:0;background:rgb(0,0,255)'>"
                    "<script>addEventListener('load',()=>setTimeout(()=>{"
                    "document.body.style.background='rgb(255,0,0)'},800))</script></body></html>")
            self.reply(200, body.encode("utf-8"), html)
        elif path == "/flip":
            # Every key press flips the background between blue and red; text keeps the image busy.
            words = "".join("<p>Paragraph %d with enough words to give the page's image some detail.</p>" % i
                            for i in range(40))
            body = ("<html><head><title>Flip</title></head><body style='margin:0;background:rgb(0,0,255)'>" + words +
                    "<script>let on=false;addEventListener('keydown',()=>{on=!on;"
                    "document.body.style.background=on?'rgb(255,0,0)':'rgb(0,0,255)'})</script></body></html>")
            self.reply(200, body.encode("utf-8"), html)
        elif path.startswith("/apps/"):
            # A private app's page: once shown for a while it follows a link to the other origin.
            body = ("<html><head><title>Private app</title></head><body style='margin:0;background:#fff'>"
                    "<h1>PRIVATE APP</h1><a id='away' href='" + self.server.other + "/plain'>away</a>"
                    "<script>window.onload=()=>setTimeout(()=>document.getElementById('away').click(),2000)</script>"
                    "</body></html>")
            self.reply(200, body.encode("utf-8"), html)
        elif path == "/cookie":
            cookie = self.headers.get("Cookie", "")
            body = ("<html><head><title>cookie</title></head><body><pre id='c'>" + cookie + "</pre></body></html>")
            self.reply(200, body.encode("utf-8"), html)
        else:
            self.reply(404, b"", html)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    cookie_log = None


def main():
    a = Server(("127.0.0.1", 0), Handler)
    b = Server(("127.0.0.1", 0), Handler)
    a.own, b.own = "http://127.0.0.1:%d" % a.server_address[1], "http://localhost:%d" % b.server_address[1]
    a.other, b.other = b.own, a.own
    servers = [a, b]
    ports = [str(a.server_address[1]), str(b.server_address[1])]
    if len(sys.argv) == 4:
        s = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        s.socket = context.wrap_socket(s.socket, server_side=True)
        s.own = "https://localhost:%d" % s.server_address[1]
        s.cookie_log = sys.argv[3]
        s.other = a.own
        servers.append(s)
        ports.append(str(s.server_address[1]))
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ports " + " ".join(ports), flush=True)
    sys.stdin.read()


main()
