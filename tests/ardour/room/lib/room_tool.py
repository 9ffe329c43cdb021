#!/usr/bin/env python3
"""The Room end to end in Ardour: the test's own tools (stdlib only).

room_tool.py stems SESSION.ardour OUT_DIR
    Renders each content track of the session to a stereo 48 kHz float WAV, as Ardour plays it
    onto the master bus: the track's recorded file through Ardour's mono panner at the track's
    saved pan (equal power, -3 dB at the centre). Prints "name<TAB>path" per track.
room_tool.py check-stems EXPORT.wav STEM.wav...
    Exit 0 when the stems add up to Ardour's own export of the session (the panner law holds).
room_tool.py levels KELVRA_ANALYZE STEM.wav... > levels.json
    The level each stem has offline, as Kelvra's capture computes it: the power mean of the
    momentary loudness that kelvra-analyze reports, past the first second.
room_tool.py osc state [PORT]
    Ardour's own state through its OSC surface, as JSON: the tracks in order with their solo,
    and whether the transport rolls. Registers a surface of its own and leaves it again.
room_tool.py osc send ADDRESS [ARG...]
    Sends one OSC message to Ardour (arguments: i:1 f:0.5 s:text or bare numbers).
room_tool.py plugin-session OUT.json [PORT]
    Asks the link on 127.0.0.1:9877 for the session, as the plug-in does, and writes the
    "room_state" it gets.
room_tool.py check-room SESSION.ardour LEVELS.json PLUGIN_SESSION.json
    Reads Kelvra's saved ROOM state from its state chunk on the master bus and checks it against
    Ardour's tracks, the plug-in's view of the session and the offline levels.

Exit status 0 on success, 1 on a failed check, 2 on bad input.
"""
import json
import math
import os
import select
import socket
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(os.path.dirname(HERE)))   # tests/ardour: session_tool

import content_tool                                           # noqa: E402
import session_tool                                           # noqa: E402

RATE = 48000
TRACKS = content_tool.TRACKS
LEVEL_TOLERANCE_DB = 1.0


class CheckError(Exception):
    pass


# ------------------------------------------------------------------ session
def session_tracks(path):
    """Ardour's audio and MIDI tracks as saved, in the editor's order: (id, name, azimuth)."""
    root = ET.parse(path).getroot()
    out = []
    for route in root.iter("Route"):
        info = route.find("PresentationInfo")
        if info is None:
            continue
        flags = info.get("flags", "").split(",")
        if "AudioTrack" not in flags and "MidiTrack" not in flags:
            continue
        azimuth = None
        for c in route.iter("Controllable"):
            if c.get("name") == "pan-azimuth":
                azimuth = float(c.get("value"))
        out.append((int(info.get("order")), int(route.get("id")), route.get("name"), azimuth))
    out.sort()
    return [(i, n, a) for (_, i, n, a) in out]


def panner_gains(azimuth):
    """Ardour's Panner1in2out: equal power with -3 dB at the centre; azimuth 0 is hard left."""
    scale = 2.0 - 4.0 * 10 ** (-3.0 / 20.0)
    right = azimuth
    left = 1.0 - azimuth
    return left * (scale * left + 1.0 - scale), right * (scale * right + 1.0 - scale)


def write_float_wav(path, left, right):
    n = len(left)
    data = bytearray()
    for a, b in zip(left, right):
        data += struct.pack("<ff", a, b)
    fmt = struct.pack("<HHIIHH", 3, 2, RATE, RATE * 8, 8, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + bytes(data))
    return n


def cmd_stems(session, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    sources = content_tool.track_sources(session)
    pans = {n: a for (_, n, a) in session_tracks(session)}
    for name in TRACKS:
        if name not in sources or pans.get(name) is None:
            raise CheckError("track %r has no recorded file or no pan in %s" % (name, session))
        _, chans, _ = content_tool.read_wav(sources[name])
        gl, gr = panner_gains(pans[name])
        path = os.path.join(out_dir, name.replace(" ", "-") + ".wav")
        write_float_wav(path, [v * gl for v in chans[0]], [v * gr for v in chans[0]])
        print("%s\t%s" % (name, path))
    return 0


def cmd_check_stems(export, stems):
    _, mix, _ = content_tool.read_wav(export)
    total = None
    for s in stems:
        _, chans, _ = content_tool.read_wav(s)
        if total is None:
            total = [list(c) for c in chans]
        else:
            for c in range(2):
                n = min(len(total[c]), len(chans[c]))
                total[c] = [total[c][i] + chans[c][i] for i in range(n)]
    worst = 0.0
    for c in range(2):
        n = min(len(mix[c]), len(total[c]))
        a, b = mix[c][RATE // 10:n - RATE // 10], total[c][RATE // 10:n - RATE // 10]
        residual = content_tool.rms([x - y for x, y in zip(a, b)])
        ratio = residual / max(content_tool.rms(a), 1e-12)
        worst = max(worst, ratio)
        print("channel %d: stems vs export residual %.1f dB" % (c, content_tool.db(ratio)))
    if worst > 10 ** (-60 / 20):
        raise CheckError("the stems do not add up to Ardour's export (residual %.1f dB)" % content_tool.db(worst))
    return 0


def cmd_levels(analyze, stems):
    levels = {}
    for path in stems:
        out = subprocess.run([analyze, path], capture_output=True, text=True, timeout=300)
        if out.returncode != 0:
            raise CheckError("kelvra-analyze %s failed: %s" % (path, out.stderr.strip()))
        series = [v for v in json.loads(out.stdout)["lufsMomentarySeries"] if v is not None and v > -100]
        steady = series[10:]          # the first second fills the 400 ms window
        if not steady:
            raise CheckError("no loudness for %s" % path)
        power = sum(10 ** (v / 10) for v in steady) / len(steady)
        name = os.path.basename(path)[:-4].replace("-", " ")
        levels[name] = 10 * math.log10(power)
    json.dump(levels, sys.stdout, indent=1, sort_keys=True)
    print()
    return 0


# ------------------------------------------------------------------ OSC
def _pad(b):
    return b + b"\0" * (4 - len(b) % 4)


def osc_encode(address, *args):
    tags, data = ",", b""
    for a in args:
        if isinstance(a, int):
            tags += "i"
            data += struct.pack(">i", a)
        elif isinstance(a, float):
            tags += "f"
            data += struct.pack(">f", a)
        else:
            tags += "s"
            data += _pad(str(a).encode())
    return _pad(address.encode()) + _pad(tags.encode()) + data


def osc_decode(buf):
    def string(pos):
        end = buf.index(b"\0", pos)
        return buf[pos:end].decode("utf-8", "replace"), (end + 4) & ~3
    address, pos = string(0)
    if pos >= len(buf):
        return address, []
    tags, pos = string(pos)
    args = []
    for t in tags[1:]:
        if t == "i":
            args.append(struct.unpack_from(">i", buf, pos)[0]); pos += 4
        elif t == "f":
            args.append(struct.unpack_from(">f", buf, pos)[0]); pos += 4
        elif t == "h":
            args.append(struct.unpack_from(">q", buf, pos)[0]); pos += 8
        elif t == "s":
            s, pos = string(pos); args.append(s)
        else:
            break
    return address, args


def parse_osc_arg(token):
    if len(token) > 2 and token[1] == ":":
        return {"i": int, "f": float, "s": str}[token[0]](token[2:])
    try:
        return int(token)
    except ValueError:
        return float(token)


def osc_socket():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.bind(("127.0.0.1", 0))
    return s


def cmd_osc_state(port):
    """Registers, lists the strips, reads the transport from the dump, leaves."""
    s = osc_socket()
    target = ("127.0.0.1", port)
    s.sendto(osc_encode("/set_surface", 0, 3, 16411, 0, 0, 0, 0), target)
    tracks, rolling, listed = [], None, False
    end = time.monotonic() + 10
    asked = False
    while time.monotonic() < end and not (listed and rolling is not None):
        r, _, _ = select.select([s], [], [], 0.2)
        if not r:
            if not asked:
                s.sendto(osc_encode("/strip/list"), target)
                asked = True
            continue
        address, args = osc_decode(s.recv(65536))
        if address == "/transport_play" and args:
            rolling = args[0] == 1.0
        elif address == "/reply" and args and args[0] == "end_route_list":
            listed = True
        elif address == "/reply" and len(args) == 8 and args[0] in ("AT", "MT"):
            tracks.append({"name": args[1], "mute": bool(args[4]), "solo": bool(args[5]), "ssid": args[6]})
    s.sendto(osc_encode("/set_surface", 0, 3, 0, 0, 0, 0, 0), target)
    s.close()
    if not listed:
        raise CheckError("Ardour's OSC surface on 127.0.0.1:%d did not list its tracks" % port)
    print(json.dumps({"tracks": tracks, "rolling": bool(rolling)}))
    return 0


def cmd_osc_send(port, address, args):
    s = osc_socket()
    s.sendto(osc_encode(address, *[parse_osc_arg(a) for a in args]), ("127.0.0.1", port))
    s.close()
    return 0


# ------------------------------------------------------------------ the plug-in's side
def cmd_plugin_session(out, port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    body = json.dumps({"type": "get_session", "id": "room-test"}).encode()
    s.sendall(struct.pack(">I", len(body)) + body)
    buf = b""
    end = time.monotonic() + 10
    while time.monotonic() < end:
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        buf += chunk
        while len(buf) >= 4:
            n = struct.unpack(">I", buf[:4])[0]
            if len(buf) < 4 + n:
                break
            message = json.loads(buf[4:4 + n].decode("utf-8"))
            buf = buf[4 + n:]
            if message.get("type") == "room_state":
                with open(out, "w") as f:
                    json.dump(message, f, indent=1)
                s.close()
                return 0
    raise CheckError("no room_state from the link on 127.0.0.1:%d" % port)


# ------------------------------------------------------------------ Kelvra's saved state
class TreeReader:
    """JUCE's binary ValueTree form (ValueTree::writeToStream)."""

    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def byte(self):
        b = self.data[self.pos]
        self.pos += 1
        return b

    def compressed_int(self):
        head = self.byte()
        n = head & 0x7f
        if n > 4:
            raise CheckError("bad compressed int in the state")
        value = int.from_bytes(self.data[self.pos:self.pos + n], "little")
        self.pos += n
        return -value if head & 0x80 else value

    def string(self):
        end = self.data.index(b"\0", self.pos)
        s = self.data[self.pos:end].decode("utf-8")
        self.pos = end + 1
        return s

    def var(self):
        size = self.compressed_int()
        if size <= 0:
            return None
        start = self.pos
        marker = self.byte()
        body = self.data[self.pos:start + size]
        self.pos = start + size
        if marker == 1:
            return struct.unpack("<i", body[:4])[0]
        if marker == 2:
            return True
        if marker == 3:
            return False
        if marker == 4:
            return struct.unpack("<d", body[:8])[0]
        if marker == 5:
            return body.rstrip(b"\0").decode("utf-8")
        if marker == 6:
            return struct.unpack("<q", body[:8])[0]
        return body

    def tree(self, depth=0):
        if depth > 32:
            raise CheckError("state nested too deeply")
        node = {"type": self.string(), "props": {}, "children": []}
        for _ in range(self.compressed_int()):
            name = self.string()
            node["props"][name] = self.var()
        for _ in range(self.compressed_int()):
            node["children"].append(self.tree(depth + 1))
        return node


def saved_room(session):
    state = session_tool.read_state(session, "Master", "Kelvra")
    chunk = state["chunk"]
    if chunk is None:
        raise CheckError("Kelvra on the master bus saved no state chunk")
    at = chunk.find(b"KELVRA\0")
    if at < 0:
        raise CheckError("no KELVRA tree in Kelvra's state chunk")
    root = TreeReader(chunk, at).tree()
    rooms = [c for c in root["children"] if c["type"] == "ROOM"]
    if len(rooms) != 1:
        raise CheckError("Kelvra's saved state has %d ROOM trees" % len(rooms))
    return [c["props"] for c in rooms[0]["children"] if c["type"] == "TRACK"]


def cmd_check_room(session, levels_path, plugin_path):
    routes = [(i, n) for (i, n, _) in session_tracks(session)]
    levels = json.load(open(levels_path))
    plugin = json.load(open(plugin_path))["payload"]["tracks"]
    room = {t["name"]: t for t in saved_room(session)}
    failures = []

    def check(ok, what):
        print("  %s %s" % ("ok  " if ok else "FAIL", what))
        if not ok:
            failures.append(what)

    names = [n for (_, n) in routes]
    check([t["name"] for t in plugin] == names, "the plug-in lists Ardour's tracks in Ardour's order: %s" % names)
    for k, (rid, name) in enumerate(routes):
        p = next((t for t in plugin if t["name"] == name), None)
        check(p is not None and p["lom_id"] == rid and p["index"] == k,
              "%s: the plug-in's lom_id %s and index %s are Ardour's id %d and position %d"
              % (name, p and p["lom_id"], p and p["index"], rid, k))

    print("  measured: %s" % ", ".join(sorted(room)))
    for name in TRACKS:
        check(name in room, "%s was measured and saved in Kelvra's ROOM state" % name)
    if failures:
        raise CheckError("; ".join(failures))

    for k, (rid, name) in enumerate(routes):
        t = room[name]
        check(int(t["lomId"]) == rid and t["index"] == k,
              "%s: saved with lomId %s, index %s (Ardour: %d, %d)" % (name, t["lomId"], t["index"], rid, k))
        check(t["stereo"] is True, "%s: a stereo reading" % name)
        offline = levels[name]
        check(abs(t["level"] - offline) <= LEVEL_TOLERANCE_DB,
              "%s: level %.2f dB, offline %.2f dB (within %.1f dB)" % (name, t["level"], offline, LEVEL_TOLERANCE_DB))

    low, mid, high = (room[n] for n in TRACKS)
    check(low["centroid"] < mid["centroid"] < high["centroid"],
          "centroids rise with the content: %.0f < %.0f < %.0f Hz" % (low["centroid"], mid["centroid"], high["centroid"]))

    pan = {t["name"]: t["pan"] for t in plugin}
    for name, sign in zip(TRACKS, (-1, 0, 1)):
        b = room[name]["balance"]
        p = pan[name]
        if sign == 0:
            check(abs(p) < 0.05 and abs(b) < 0.1, "%s: centred, pan %.2f, balance %.2f" % (name, p, b))
        else:
            check(p * sign > 0.5 and b * sign > 0.5,
                  "%s: pan %.2f and balance %.2f both to the %s" % (name, p, b, "left" if sign < 0 else "right"))

    if failures:
        raise CheckError("; ".join(failures))
    return 0


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "stems":
            return cmd_stems(argv[2], argv[3])
        if len(argv) >= 4 and argv[1] == "check-stems":
            return cmd_check_stems(argv[2], argv[3:])
        if len(argv) >= 4 and argv[1] == "levels":
            return cmd_levels(argv[2], argv[3:])
        if len(argv) in (3, 4) and argv[1:3] == ["osc", "state"]:
            return cmd_osc_state(int(argv[3]) if len(argv) == 4 else 3819)
        if len(argv) >= 4 and argv[1:3] == ["osc", "send"]:
            return cmd_osc_send(3819, argv[3], argv[4:])
        if len(argv) in (3, 4) and argv[1] == "plugin-session":
            return cmd_plugin_session(argv[2], int(argv[3]) if len(argv) == 4 else 9877)
        if len(argv) == 5 and argv[1] == "check-room":
            return cmd_check_room(argv[2], argv[3], argv[4])
    except CheckError as e:
        print("FAIL: %s" % e)
        return 1
    except (OSError, ValueError, KeyError, session_tool.ToolError) as e:
        print("error: %s" % e, file=sys.stderr)
        return 2
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
