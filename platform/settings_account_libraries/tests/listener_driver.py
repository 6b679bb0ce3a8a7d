# The listener's table, played by the phone: each case prints its name and the listener's
# whole answer (status line, headers and body) as a Python literal.
import socket
import ssl
import time

import phone

text = ask("start 127.0.0.1")
assert text.startswith("text "), text
invitation = phone.decode(text[5:])
print("invitation", sorted(invitation), invitation["v"], invitation["host"], invitation["username"],
      len(invitation["token"]), invitation["sshHostKey"].startswith("ssh-ed25519 "))
first = phone.Phone(invitation)
body = first.proof()


def case(name, raw):
    print(name, repr(phone.exchange(invitation, raw)))


case("get", first.request(body, head="GET /pair HTTP/1.1"))
case("http10", first.request(body, head="POST /pair HTTP/1.0"))
case("duplicate", first.request(body, headers=[
    "Content-Length: %d" % len(body), "content-length: %d" % len(body), "Content-Type: application/json"]))
case("charset", first.request(body, headers=[
    "Authorization: Bearer " + invitation["token"], "Content-Type: application/json; charset=utf-8",
    "Content-Length: %d" % len(body)]))
case("extra-key", first.request(first.proof(extra={"device": "x"})))
case("wrong-token", first.request(body, headers=[
    "Authorization: Bearer " + "A" * 43, "Content-Type: APPLICATION/JSON", "Content-Length: %d" % len(body)]))
with_comment = phone.Phone(invitation)
with_comment.public_key += " phone"
case("comment", with_comment.request(with_comment.proof()))

# Headers, then silence: the answer comes at ten seconds.
tls = phone.connect(invitation)
started = time.monotonic()
tls.sendall(first.request(b"", headers=["Content-Type: application/json", "Content-Length: 10"]))
answer = phone.read_all(tls)
print("silence", repr(answer), 9.5 <= time.monotonic() - started < 15)

# A valid proof becomes the candidate and waits; a second valid proof is refused.
waiting = phone.connect(invitation)
waiting.sendall(first.request(body))
print("candidate", ask("wait 2"))
second = phone.Phone(invitation)
case("second", second.request(second.proof("Other phone")))
print("still", ask("status"))

# TLS 1.2 is refused.
try:
    phone.connect(invitation, maximum=ssl.TLSVersion.TLSv1_2).close()
    print("tls12 accepted")
except (ssl.SSLError, ConnectionResetError, OSError):
    print("tls12 refused")

# Eight connections are open (the waiting one and seven silent ones; a refused one is gone as
# soon as its answer is written): the ninth, accepted after them, is closed before any handshake.
silent = [socket.create_connection(("127.0.0.1", invitation["port"])) for _ in range(7)]
ninth = socket.create_connection(("127.0.0.1", invitation["port"]), timeout=5)
try:
    print("ninth", repr(ninth.recv(100)))
except ConnectionResetError:
    print("ninth", repr(b""))
for s in silent:
    s.close()
ninth.close()

# The waiting phone leaves: the pairing ends as disconnected.
waiting.close()
print("gone", ask("wait 7"))
