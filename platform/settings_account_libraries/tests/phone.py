# The phone, played in Python: it decodes the pairing text, pins the listener's certificate by
# the SHA-256 of its DER form, speaks TLS 1.3 only, and signs its proof with a new Ed25519 key.
import base64
import hashlib
import json
import socket
import ssl

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey


def decode(text):
    prefix = "halvo-pair://v1?data="
    assert text.startswith(prefix), text
    data = text[len(prefix):]
    return json.loads(base64.urlsafe_b64decode(data + "=" * (-len(data) % 4)))


class Phone:
    def __init__(self, invitation):
        self.invitation = invitation
        self.key = Ed25519PrivateKey.generate()
        raw = self.key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        blob = b"\x00\x00\x00\x0bssh-ed25519\x00\x00\x00\x20" + raw
        self.public_key = "ssh-ed25519 " + base64.b64encode(blob).decode()

    def proof(self, name="Anna's iPhone", extra=None):
        message = "halvo-pair-v1\n%s\n%s" % (self.invitation["token"], self.public_key)
        body = {"name": name, "publicKey": self.public_key,
                "signature": base64.b64encode(self.key.sign(message.encode())).decode()}
        if extra:
            body.update(extra)
        return json.dumps(body, separators=(",", ":")).encode()

    def request(self, body, headers=None, head="POST /pair HTTP/1.1"):
        lines = [head, "Host: computer", "Authorization: Bearer " + self.invitation["token"],
                 "Content-Type: application/json", "Content-Length: %d" % len(body)]
        if headers is not None:
            lines = [head] + headers
        return ("\r\n".join(lines) + "\r\n\r\n").encode() + body

    def write_private_key(self, path):
        import os
        with open(path, "wb") as out:
            out.write(self.key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.OpenSSH,
                                             serialization.NoEncryption()))
        os.chmod(path, 0o600)


def connect(invitation, maximum=ssl.TLSVersion.TLSv1_3, timeout=20):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE  # pinned below instead
    context.minimum_version = ssl.TLSVersion.TLSv1_2 if maximum == ssl.TLSVersion.TLSv1_2 else ssl.TLSVersion.TLSv1_3
    context.maximum_version = maximum
    raw = socket.create_connection(("127.0.0.1", invitation["port"]), timeout=timeout)
    tls = context.wrap_socket(raw)
    der = tls.getpeercert(binary_form=True)
    if hashlib.sha256(der).hexdigest() != invitation["certificateSHA256"]:
        tls.close()
        raise RuntimeError("the listener's certificate is not the pinned one")
    return tls


def read_all(tls):
    data = b""
    while True:
        try:
            chunk = tls.recv(4096)
        except (ssl.SSLError, ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
    return data


def exchange(invitation, raw):
    tls = connect(invitation)
    tls.sendall(raw)
    answer = read_all(tls)
    tls.close()
    return answer
