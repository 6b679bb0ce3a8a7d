# A key the user already authorized by hand: the approval is refused, the file stays as it
# was, and the waiting phone is told the authorization failed.
import os
import threading

import phone

invitation = phone.decode(ask("start 127.0.0.1")[5:])
device = phone.Phone(invitation)
ssh = os.path.join(home, ".ssh")
os.mkdir(ssh, 0o700)
keys = os.path.join(ssh, "authorized_keys")
original = ('no-pty,command="echo hi" %s my phone\n' % device.public_key).encode()
open(keys, "wb").write(original)
os.chmod(keys, 0o600)
for path in (ssh, keys):
    os.chown(path, 1000, 1000)
answer = {}
waiting = threading.Thread(target=lambda: answer.update(raw=phone.exchange(invitation, device.request(device.proof()))))
waiting.start()
print("candidate", ask("wait 2"))
print("approve", ask("approve"))
waiting.join(30)
print("phone", repr(answer.get("raw", b"").split(b"\r\n")[0]), repr(answer.get("raw", b"").split(b"\r\n\r\n")[-1]))
print("file", open(keys, "rb").read() == original)
print("state", ask("status"))
