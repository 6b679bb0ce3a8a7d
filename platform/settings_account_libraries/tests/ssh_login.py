#!/usr/bin/python3
# One SSH login on a loopback of its own: run inside "unshare -n" (and the account rig's mount
# namespace). Brings up lo, starts sshd with the rig's host key, runs
# "ssh -i KEY USER@127.0.0.1 true" with the given known_hosts, prints "login ok" or
# "login refused", and stops sshd. Arguments: KEY USER KNOWN_HOSTS WORKDIR.
import os
import socket
import subprocess
import sys
import time

key, user, known_hosts, work = sys.argv[1:5]
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
os.makedirs("/run/sshd", exist_ok=True)
config = os.path.join(work, "sshd_config")
with open(config, "w") as out:
    out.write("""Port 22
ListenAddress 127.0.0.1
HostKey /etc/ssh/ssh_host_ed25519_key
PidFile none
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile .ssh/authorized_keys
StrictModes yes
""")
sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config], stderr=open(os.path.join(work, "sshd.log"), "a"))
try:
    deadline = time.monotonic() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", 22), timeout=1).close()
            break
        except OSError:
            if time.monotonic() > deadline or sshd.poll() is not None:
                print("sshd did not start")
                sys.exit(0)
            time.sleep(0.05)
    login = subprocess.run(["ssh", "-i", key, "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
                            "-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + known_hosts,
                            "-o", "ConnectTimeout=10", user + "@127.0.0.1", "true"],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    print("login ok" if login.returncode == 0 else "login refused")
finally:
    sshd.terminate()
    sshd.wait(10)
