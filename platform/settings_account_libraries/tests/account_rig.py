#!/usr/bin/python3
# A private polkit, and optionally a home and an SSH host key, for one run of a program under
# test. Run as root inside "unshare -m": it mounts the owner-verification policy (or a variant)
# and a rules folder over polkit's own folders, starts a private system bus and polkitd on it,
# then the program as uid 1000 with an optional authentication agent for that very process. It
# prints the program's output, or, with --driver, runs the driver (Python, given `program`, `env`
# and `ask`) that talks to the program and prints what it finds.
#
#   unshare -m account_rig.py --policy FILE --agent yes|dismiss|none [--defaults auth_self_keep]
#       [--rules FILE] [--as-root] [--silent-bus] [--home] [--host-key] [--driver FILE]
#       [--keyring [--atspi DIR] [--bus-file FILE]] [--until-exit] -- PROGRAM ARGS...
# --atspi starts the accessibility bus for uid 1000 (its socket in DIR, a folder of that user)
# on the keyring's session bus, and --bus-file writes that bus's address to FILE, so that an
# assistive-technology client run as that user reaches the program.
# With --until-exit the program runs as long as it likes (a desktop program under test that
# another test process drives), and a SIGTERM to the rig stops it and everything the rig started.
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("--policy", required=True)
parser.add_argument("--agent", default="none")
parser.add_argument("--defaults")
parser.add_argument("--rules")
parser.add_argument("--as-root", action="store_true")
parser.add_argument("--silent-bus", action="store_true")
parser.add_argument("--home", action="store_true")
parser.add_argument("--host-key", action="store_true")
parser.add_argument("--driver")
parser.add_argument("--keyring", action="store_true")
parser.add_argument("--until-exit", action="store_true")
parser.add_argument("--atspi")
parser.add_argument("--bus-file")
parser.add_argument("command", nargs=argparse.REMAINDER)
args = parser.parse_args()
command = args.command[1:] if args.command and args.command[0] == "--" else args.command
here = os.path.dirname(os.path.abspath(__file__))
UID = 1000
children = []
exit_code = 0


def fail(message):
    sys.stderr.write("rig: %s\n" % message)
    sys.exit(2)


def cleanup():
    for child in reversed(children):
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()


def mount_over(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


def stop_on_signal(number, frame):
    raise SystemExit(128 + number)


signal.signal(signal.SIGTERM, stop_on_signal)
work = tempfile.mkdtemp(prefix="halvo-polkit-")
os.chmod(work, 0o755)
try:
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    actions = os.path.join(work, "actions")
    rules = os.path.join(work, "rules")
    os.mkdir(actions)
    os.mkdir(rules)
    policy = open(args.policy).read()
    if args.defaults:
        policy = re.sub(r">auth_self<", ">%s<" % args.defaults, policy)
    open(os.path.join(actions, "com.halvo.desktop.policy"), "w").write(policy)
    if args.rules:
        shutil.copy(args.rules, os.path.join(rules, "50-halvo-test.rules"))
    mount_over(actions, "/usr/share/polkit-1/actions")
    mount_over(rules, "/etc/polkit-1/rules.d")
    mount_over(rules, "/usr/share/polkit-1/rules.d")
    # polkit and the program look the user up: uid 1000 is "halvo-test", with a home of its own
    # on a tmpfs /home when asked.
    home = "/home/halvo-test" if args.home else "/nonexistent"
    if args.home:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/home"], check=True)
        os.mkdir(home, 0o755)
        os.chown(home, UID, UID)
    lines = [line for line in open("/etc/passwd").read().splitlines() if line and line.split(":")[2:3] != [str(UID)]]
    lines.append("halvo-test:x:%d:%d::%s:/bin/sh" % (UID, UID, home))
    passwd_path = os.path.join(work, "passwd")
    open(passwd_path, "w").write("\n".join(lines) + "\n")
    os.chmod(passwd_path, 0o644)
    mount_over(passwd_path, "/etc/passwd")
    if args.host_key:
        etc_ssh = os.path.join(work, "etc-ssh")
        os.mkdir(etc_ssh, 0o755)
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "root@rig", "-f",
                        os.path.join(etc_ssh, "ssh_host_ed25519_key")], check=True)
        os.chmod(os.path.join(etc_ssh, "ssh_host_ed25519_key.pub"), 0o644)
        mount_over(etc_ssh, "/etc/ssh")

    socket_path = os.path.join(work, "system_bus_socket")
    address = "unix:path=" + socket_path
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
    if args.silent_bus:
        # Accepts connections and never says a word.
        silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        silent.bind(socket_path)
        os.chmod(socket_path, 0o777)
        silent.listen(8)
    else:
        config = os.path.join(work, "system.conf")
        open(config, "w").write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
""" % address)
        children.append(subprocess.Popen(["dbus-daemon", "--nofork", "--nosyslog", "--config-file=" + config],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 10
        while not os.path.exists(socket_path):
            if time.monotonic() > deadline:
                fail("the private system bus did not start")
            time.sleep(0.02)
        children.append(subprocess.Popen(["/usr/lib/polkit-1/polkitd", "--no-debug"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=sys.stderr))
        deadline = time.monotonic() + 20
        while True:
            probe = subprocess.run(["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.freedesktop.PolicyKit1"], env=env, capture_output=True, text=True)
            if "boolean true" in probe.stdout:
                break
            if time.monotonic() > deadline:
                fail("polkitd did not take its name")
            time.sleep(0.05)

    if args.keyring:
        # A session bus and gnome-keyring of uid 1000 in its home, for the vault.
        as_user = ["setpriv", "--reuid=%d" % UID, "--regid=%d" % UID, "--clear-groups", "--"]
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        os.chown(runtime, UID, UID)
        bus = subprocess.Popen(as_user + ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd="/")
        children.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        keyring_env = dict(env, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=home + "/.local/share",
                           XDG_CONFIG_HOME=home + "/.config")
        keyring = subprocess.Popen(as_user + ["gnome-keyring-daemon", "--foreground", "--unlock",
                                              "--components=secrets"], env=keyring_env, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd="/")
        children.append(keyring)
        keyring.stdin.write(b"test-keyring-password")
        keyring.stdin.close()
        keyrings = home + "/.local/share/keyrings/"
        deadline = time.monotonic() + 20
        while True:
            # Only the bus itself is asked until this keyring holds the name: a call to the
            # unowned name would have the bus start a keyring of its own (with no login
            # collection), and whichever of the two claims the name first would serve the test.
            owner = subprocess.run(as_user + ["dbus-send", "--session", "--print-reply",
                                              "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                              "string:org.freedesktop.secrets"],
                                   env=env, capture_output=True, text=True, cwd="/")
            if owner.returncode == 0 and re.findall(r"uint32 (\d+)", owner.stdout) != [str(keyring.pid)]:
                fail("another Secret Service holds the keyring's name: " + owner.stdout.strip())
            if owner.returncode != 0:
                if time.monotonic() > deadline:
                    fail("gnome-keyring did not take its name")
                time.sleep(0.05)
                continue
            probe = subprocess.run(as_user + ["dbus-send", "--session", "--print-reply",
                                              "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                              "org.freedesktop.DBus.Properties.Get",
                                              "string:org.freedesktop.Secret.Service", "string:Collections"],
                                   env=env, capture_output=True, cwd="/")
            if (probe.returncode == 0 and os.path.exists(keyrings + "login.keyring")
                    and os.path.exists(keyrings + "user.keystore")):
                break
            if time.monotonic() > deadline:
                fail("gnome-keyring did not start")
            time.sleep(0.05)
        if args.atspi:
            launcher = subprocess.Popen(as_user + ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                        env=dict(env, GSETTINGS_BACKEND="memory", XDG_RUNTIME_DIR=args.atspi),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd="/")
            children.append(launcher)
            deadline = time.monotonic() + 20
            while True:
                enabled = subprocess.run(as_user + ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                                    "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                                                    "string:org.a11y.Status", "string:IsEnabled",
                                                    "variant:boolean:true"], env=env, capture_output=True, cwd="/")
                if enabled.returncode == 0:
                    break
                if time.monotonic() > deadline:
                    fail("the accessibility bus did not start")
                time.sleep(0.1)
        if args.bus_file:
            with open(args.bus_file, "w") as out:
                out.write(env["DBUS_SESSION_BUS_ADDRESS"])

    # The program waits for a line before it starts, so that the agent is registered for its
    # process (same pid and start time across the exec) before it asks.
    prefix = [] if args.as_root else ["setpriv", "--reuid=%d" % UID, "--regid=%d" % UID, "--clear-groups", "--"]
    program = subprocess.Popen(prefix + ["sh", "-c", 'read go; exec "$0" "$@"'] + command, env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd="/")
    children.append(program)
    if args.agent != "none":
        with open("/proc/%d/stat" % program.pid) as stat:
            start_time = stat.read().rsplit(")", 1)[1].split()[19]
        agent = subprocess.Popen([os.path.join(here, "owner_agent.py"), str(program.pid), start_time,
                                  str(UID), args.agent], env=env, stdout=subprocess.PIPE, stderr=sys.stderr)
        children.append(agent)
        if agent.stdout.readline().strip() != b"registered":
            fail("the agent could not register")
    started = time.monotonic()
    if args.driver:
        program.stdin.write(b"\n")
        program.stdin.flush()

        def ask(line):
            program.stdin.write((line + "\n").encode())
            program.stdin.flush()
            return program.stdout.readline().decode().rstrip("\n")

        sys.path.insert(0, here)
        driver = {"program": program, "env": env, "ask": ask, "work": work, "home": home, "__name__": "driver"}
        exec(compile(open(args.driver).read(), args.driver, "exec"), driver)
        ask("quit")
        program.wait(30)
    elif args.until_exit:
        program.stdin.write(b"\n")
        program.stdin.close()
        for line in program.stdout:
            sys.stdout.write(line.decode(errors="replace"))
            sys.stdout.flush()
        exit_code = program.wait()
    else:
        try:
            out, _ = program.communicate(b"\n", timeout=60)
        except subprocess.TimeoutExpired:
            fail("the program did not finish")
        sys.stdout.write(out.decode())
    sys.stdout.write("seconds=%.1f\n" % (time.monotonic() - started))
finally:
    cleanup()
    shutil.rmtree(work, ignore_errors=True)
sys.exit(exit_code)
