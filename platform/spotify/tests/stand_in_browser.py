#!/usr/bin/env python3
# Stands in for xdg-open in the sign-in tests: checks the authorization address, logs it, and
# plays the browser's redirect to the loopback callback, after a few requests the listener must
# refuse. HALVO_TEST_BROWSER_MODE picks the ending: "code", "denied", "error", or "foreground"
# (stays in the foreground seven seconds before redirecting, as xdg-open does on desktops it
# does not know).
import os
import socket
import sys
import time
import urllib.parse

address = sys.argv[1]
log_path = os.environ["HALVO_TEST_BROWSER_LOG"]
mode = os.environ.get("HALVO_TEST_BROWSER_MODE", "code")
parts = urllib.parse.urlsplit(address)
pairs = urllib.parse.parse_qsl(parts.query, keep_blank_values=True)
expected_keys = ["client_id", "response_type", "redirect_uri", "scope", "state", "code_challenge_method", "code_challenge"]


def log(line):
    with open(log_path, "a") as out:
        out.write(line + "\n")


log("address " + address)
if [key for key, _ in pairs] != expected_keys:
    log("bad query order")
    sys.exit(3)
query = dict(pairs)
port = urllib.parse.urlsplit(query["redirect_uri"]).port
state = query["state"]


def request(target, host_line="Host: 127.0.0.1:%d\r\n" % port, version="HTTP/1.1"):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(("GET %s %s\r\n%s\r\n" % (target, version, host_line)).encode())
        reply = b""
        while True:
            chunk = connection.recv(4096)
            if not chunk:
                break
            reply += chunk
    return reply


def play():
    refused = [
        ("/spotify/callback?code=c&state=other", None),
        ("/spotify/callback?code=c&state=%s&state=%s" % (state, state), None),
        ("/spotify/callback?code=c&error=x&state=%s" % state, None),
        ("/spotify/callback?code=c&state=%s" % state, "Host: localhost:%d\r\n" % port),
        ("/spotify/callback/extra?code=c&state=%s" % state, None),
    ]
    for target, host in refused:
        reply = request(target, host) if host else request(target)
        log("refused-reply %d" % len(reply))
    if mode == "denied":
        final = "/spotify/callback?error=access_denied&state=%s" % state
    elif mode == "error":
        final = "/spotify/callback?error=server_error&state=%s" % state
    else:
        final = "/spotify/callback?code=the-code&state=%s" % state
    # HTTP/1.0 without a Host line is what some clients send; it is accepted.
    reply = request(final, host_line="", version="HTTP/1.0")
    log("reply " + reply.decode(errors="replace").replace("\r\n", "|"))


if mode == "foreground":
    time.sleep(7)
    play()
    sys.exit(0)
if os.fork() == 0:
    os.setsid()
    try:
        play()
    finally:
        os._exit(0)
sys.exit(0)
