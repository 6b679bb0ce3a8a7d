# Put in front of the renderer channel's stand-in worker for private app launches. A hosted
# launch sends the page's session secret as a second line after the launch record; the stand-in
# takes every line after the record for a JSON command, so that line would end it at once and
# the page would report that its renderer stopped. This takes the secret line off standard
# input and hands the stand-in its launch record as if nothing else had come.
import json as _json
import os as _os

_real_read = _os.read


def _line():
    out = b""
    while not out.endswith(b"\n"):
        byte = _real_read(0, 1)
        if not byte:
            break
        out += byte
    return out


_record = bytearray(_line())
if _record and _json.loads(_record).get("policy") == "hosted":
    _line()
_pending = _record


def _read(fd, count):
    if fd == 0 and _pending:
        chunk = bytes(_pending[:count])
        del _pending[:count]
        return chunk
    return _real_read(fd, count)


_os.read = _read
