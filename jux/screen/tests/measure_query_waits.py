# Which terminal queries full-screen programs wait for: each program is started on a pty whose
# terminal answers only DA1 and the cursor report ("part", what the screen model answered before
# DA2) or also DA2, DSR 5, XTWINOPS 14/18 and the colour queries ("xterm"), and the time to its
# first drawn frame is printed with the queries it sent. Run by hand: python3 measure_query_waits.py
# (vim, less, htop, fzf, emacs-nox and tmux from scripts/setup). Measured on 2026-12-31: only
# emacs -nw waits, 2.1 s without a DA2 answer and 0.1 s with one; the others draw in under 0.15 s
# either way.
import os, pty, re, select, sys, time, subprocess, signal, struct, fcntl, termios, tempfile
ROWS, COLS = 24, 80
WORK = tempfile.mkdtemp(prefix="query-waits-")
X_TXT = os.path.join(WORK, "x.txt")
def answers(buf, policy, cursor=(1,1)):
    out = b""
    seen = []
    for m in re.finditer(rb"\x1b\[([?>=]?)([0-9;]*)([a-zA-Z])|\x1b\](1[01]|4;[0-9]+);\?(\x07|\x1b\\)|\x1bP\+q([0-9a-fA-F;]*)\x1b\\|\x1b\[>([0-9]*)q", buf):
        if m.group(4) is not None:
            seen.append(("OSC", m.group(4).decode()))
            if policy == "xterm":
                out += b"\x1b]" + m.group(4) + b";rgb:d7d7/d7d7/d7d7" + m.group(5) if m.group(4) == b"10" else b"\x1b]" + m.group(4) + b";rgb:1717/1818/1c1c" + m.group(5)
            continue
        if m.group(6) is not None:
            seen.append(("XTGETTCAP", m.group(6).decode())); continue
        if m.group(7) is not None:
            seen.append(("XTVERSION", m.group(7).decode())); continue
        pre, params, final = m.group(1), m.group(2), m.group(3)
        if final == b"c" and pre == b"" and params in (b"", b"0"):
            seen.append(("DA1",)); out += b"\x1b[?1;0c"
        elif final == b"c" and pre == b">":
            seen.append(("DA2",));
            if policy == "xterm": out += b"\x1b[>0;10;1c"
        elif final == b"n" and pre == b"" and params == b"6":
            seen.append(("CPR",)); out += b"\x1b[%d;%dR" % cursor
        elif final == b"n" and pre == b"" and params == b"5":
            seen.append(("DSR5",));
            if policy == "xterm": out += b"\x1b[0n"
        elif final == b"t" and pre == b"" and params in (b"18", b"14", b"19", b"16"):
            seen.append(("XTWINOPS", params.decode()))
            if policy == "xterm":
                if params == b"18": out += b"\x1b[8;%d;%dt" % (ROWS, COLS)
                if params == b"14": out += b"\x1b[4;%d;%dt" % (ROWS*17, COLS*8)
        elif final in b"npc" and pre in (b"?", b">"):
            seen.append(("other", (pre+params+final).decode()))
        elif final == b"p" and pre == b"?" :
            seen.append(("DECRQM", params.decode()))
    return out, seen

def run(argv, marker, policy, env_extra=None, stdin_text=None, limit=10.0):
    pid, fd = pty.fork()
    if pid == 0:
        env = dict(os.environ, TERM="xterm-256color", LC_ALL="C.UTF-8", HOME=os.environ.get("MEASURE_HOME",os.path.join(WORK, "home")))
        env.pop("TMUX", None)
        if env_extra: env.update(env_extra)
        os.execvpe(argv[0], argv, env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    start = time.monotonic(); data = b""; seen_all = []; first = None
    while time.monotonic() - start < limit:
        r, _, _ = select.select([fd], [], [], 0.05)
        if not r: continue
        try: chunk = os.read(fd, 65536)
        except OSError: break
        data += chunk
        reply, seen = answers(chunk, policy)
        seen_all += seen
        if reply: os.write(fd, reply)
        plain = re.sub(rb"\x1b\[[0-9;?>]*[a-zA-Z]|\x1b\][^\x07\x1b]*(\x07|\x1b\\)|\x1b.", b"", data)
        if first is None and marker.encode() in plain:
            first = time.monotonic() - start
            break
    try: os.kill(pid, signal.SIGKILL)
    except ProcessLookupError: pass
    os.waitpid(pid, 0); os.close(fd)
    return first, seen_all

os.makedirs(os.path.join(WORK, "home"), exist_ok=True)
open(X_TXT,"w").write("measure-line\n" * 3)
sock = "vtmeasure%d" % os.getpid()
programs = [
    ("vim", ["vim", "-u", "NONE", "-N", X_TXT], "measure-line"),
    ("vim-defaults", ["vim", X_TXT], "measure-line"),
    ("less", ["less", X_TXT], "measure-line"),
    ("htop", ["htop"], "Load average"),
    ("fzf", ["sh", "-c", "printf 'alpha\\nbeta\\n' | fzf"], "alpha"),
    ("fzf-height", ["sh", "-c", "printf 'alpha\\nbeta\\n' | fzf --height 40%"], "alpha"),
    ("emacs", ["emacs", "-nw", "-Q", X_TXT], "measure-line"),
    ("tmux", ["tmux", "-L", sock, "-f", "/dev/null", "new-session", "cat " + X_TXT + "; sleep 30"], "measure-line"),
]
for name, argv, marker in programs:
    for policy in ("part", "xterm"):
        t, seen = run(argv, marker, policy)
        kinds = sorted(set(s[0] if len(s)==1 else s[0]+":"+str(s[1]) for s in seen))
        print(f"{name:13s} {policy:6s} first-frame={'%.3fs' % t if t is not None else 'never(10s)'} queries={kinds}")
        sys.stdout.flush()
subprocess.run(["tmux", "-L", sock, "kill-server"], stderr=subprocess.DEVNULL)
