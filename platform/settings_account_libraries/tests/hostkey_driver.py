# The host key changes while a phone waits: the approval is refused, nothing is written, and
# the phone is told.
import os
import subprocess
import threading

import phone

invitation = phone.decode(ask("start 127.0.0.1")[5:])
device = phone.Phone(invitation)
answer = {}
waiting = threading.Thread(target=lambda: answer.update(raw=phone.exchange(invitation, device.request(device.proof()))))
waiting.start()
print("candidate", ask("wait 2"))
os.remove("/etc/ssh/ssh_host_ed25519_key")
os.remove("/etc/ssh/ssh_host_ed25519_key.pub")
subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", "/etc/ssh/ssh_host_ed25519_key"], check=True)
os.chmod("/etc/ssh/ssh_host_ed25519_key.pub", 0o644)
print("approve", ask("approve"))
waiting.join(30)
print("phone", repr(answer.get("raw", b"").split(b"\r\n\r\n")[-1]))
print("written", os.path.exists(os.path.join(home, ".ssh", "authorized_keys")))
print("state", ask("status"))
