# The whole road: the phone pairs, the owner approves, the phone logs in over SSH; then the key
# is revoked (the owner approves again) and the same login fails, with a backup of the file.
import glob
import json
import os
import subprocess
import threading

import phone

print("unreviewed", ask("revoke 67e55044-10b1-426f-9247-bb680e5fe0c8"))
invitation = phone.decode(ask("start 127.0.0.1")[5:])
device = phone.Phone(invitation)
answer = {}


def present():
    answer["raw"] = phone.exchange(invitation, device.request(device.proof()))


waiting = threading.Thread(target=present)
waiting.start()
print("candidate", ask("wait 2"))
print("approve", ask("approve"))
waiting.join(30)
head, _, body = answer["raw"].partition(b"\r\n\r\n")
print("reply", head.split(b"\r\n")[0].decode())
reply = json.loads(body)
print("reply-body", sorted(reply), reply["host"], reply["port"], reply["username"],
      reply["hostKey"] == invitation["sshHostKey"])
keys = os.path.join(home, ".ssh", "authorized_keys")
managed = [line for line in open(keys).read().splitlines() if line]
print("managed", len(managed), managed[0].startswith(device.public_key + " halvo-iphone:"))

private = os.path.join(work, "phonekey")
device.write_private_key(private)
known_hosts = os.path.join(work, "known_hosts")
open(known_hosts, "w").write("127.0.0.1 %s\n" % reply["hostKey"])
here = os.path.dirname(os.path.abspath(phone.__file__))


def login():
    run = subprocess.run(["unshare", "-n", os.path.join(here, "ssh_login.py"), private, reply["username"], known_hosts,
                          work], capture_output=True, text=True, timeout=60)
    return run.stdout.strip() or run.stderr.strip()


print("before", login())
before = open(keys, "rb").read()
listing = ask("review")
device_id = listing.split(" ")[0]
assert program.stdout.readline().strip() == b"ok"  # the end of the listing
print("revoke", ask("revoke " + device_id))
print("after", login())
backups = sorted(glob.glob(os.path.join(home, ".ssh", "Backups", "*.bak")), key=os.path.getmtime)
print("backup", open(backups[-1], "rb").read() == before, open(keys, "rb").read() == b"")
