#!/usr/bin/python3
# A loopback HTTPS stand-in for the search providers: answers from a routes file, logs every
# request (method, target, headers, body) as one JSON line, and writes its port when ready.
# Arguments: certificate, key, routes.json, log file, port file.
import http.server
import json
import ssl
import sys

certificate, key, routes_path, log_path, port_path = sys.argv[1:6]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        with open(log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"method": self.command, "target": self.path,
                                  "headers": {k.lower(): v for k, v in self.headers.items()},
                                  "body": body}) + "\n")
        with open(routes_path, encoding="utf-8") as f:
            routes = json.load(f)
        route = routes.get(self.command + " " + self.path.split("?")[0],
                           {"status": 404, "headers": {}, "body": "not found"})
        data = route.get("body", "").encode("utf-8")
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_path + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_path + ".tmp", port_path)
server.serve_forever()
