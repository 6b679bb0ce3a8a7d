#!/usr/bin/python3
# A private home for uid 1000. Run as root inside "unshare -m": mounts a tmpfs over /home with
# the user's home in it, gives uid 1000 a password entry with that home, optionally puts a fresh
# /etc/ssh with an Ed25519 host key in place, then runs the given shell script and prints what it
# prints. The script sees HOMEDIR, ETC_SSH (when made), AS_USER (the setpriv prefix) and its
# arguments.
#
#   unshare -m ssh_rig.py [--host-key] -- SCRIPT ARGS...
import os
import subprocess
import sys
import tempfile

args = sys.argv[1:]
host_key = "--host-key" in args
if "--" in args:
    args = args[args.index("--") + 1:]
UID = 1000
NAME = "halvo-test"
HOME = "/home/" + NAME


def run(*command):
    subprocess.run(list(command), check=True)


work = tempfile.mkdtemp(prefix="halvo-ssh-")
os.chmod(work, 0o755)
run("mount", "--make-rprivate", "/")
run("mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/home")
os.mkdir(HOME, 0o755)
os.chown(HOME, UID, UID)
lines = [line for line in open("/etc/passwd").read().splitlines() if line and line.split(":")[2:3] != [str(UID)]]
lines.append("%s:x:%d:%d::%s:/bin/sh" % (NAME, UID, UID, HOME))
passwd = os.path.join(work, "passwd")
open(passwd, "w").write("\n".join(lines) + "\n")
os.chmod(passwd, 0o644)
run("mount", "--bind", passwd, "/etc/passwd")
env = dict(os.environ, HOMEDIR=HOME, AS_USER="setpriv --reuid=%d --regid=%d --clear-groups --" % (UID, UID))
if host_key:
    etc_ssh = os.path.join(work, "etc-ssh")
    os.mkdir(etc_ssh, 0o755)
    run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "root@rig", "-f",
        os.path.join(etc_ssh, "ssh_host_ed25519_key"))
    os.chmod(os.path.join(etc_ssh, "ssh_host_ed25519_key.pub"), 0o644)
    run("mount", "--bind", etc_ssh, "/etc/ssh")
    env["ETC_SSH"] = "/etc/ssh"
result = subprocess.run(["sh", "-c"] + args, env=env, cwd="/", stdout=subprocess.PIPE)
sys.stdout.write(result.stdout.decode(errors="replace"))
sys.exit(result.returncode)
