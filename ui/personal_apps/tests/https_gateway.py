# A loopback HTTPS stand-in of the account service for the Personal Apps program test: it answers
# the account, catalogue and claim requests, and serves the claimed app page on the same origin,
# writing the Cookie header that page arrives with to the log named by the fourth argument.
# Arguments: certificate, key, app identifier, cookie log. Prints "port <n>" once listening.
import http.server, json, ssl, sys, time

CERT, KEY, APP, LOG = sys.argv[1:5]
TOKEN = "t" * 43

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, status, body, kind="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def origin(self):
        return "https://localhost:%d" % self.server.server_address[1]

    def do_GET(self):
        if self.path == "/halvo/v1/account":
            return self.reply(200, json.dumps({"ok": True, "workspaceId": "acct-1"}))
        if self.path == "/halvo/v1/apps":
            return self.reply(200, json.dumps({"apps": [{
                "canEdit": True, "id": APP, "name": "Planner", "description": "Plans the week",
                "activeVersion": "3", "updatedAt": "2026-12-01", "openPath": "/apps/" + APP}]}))
        if self.path == "/apps/" + APP:
            with open(LOG, "a") as log:
                log.write((self.headers.get("Cookie") or "") + "\n")
            return self.reply(200, "<!doctype html><html><head><title>Planner app</title></head>"
                                   "<body style='margin:40px;background:#fff'><h1 style='font:bold 64px sans-serif;"
                                   "color:#000'>PLANNER APP</h1></body></html>", "text/html; charset=utf-8")
        self.reply(404, "")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        asked = json.loads(self.rfile.read(length) or b"{}")
        if self.path == "/halvo/v1/apps/claim":
            return self.reply(200, json.dumps({"ok": True, "url": self.origin() + asked.get("path", ""), "token": TOKEN,
                                               "binding": "acct-1", "expiresAt": int(time.time()) + 600}))
        self.reply(404, "")

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
