#!/usr/bin/env python3
"""Writes the seed corpus of SetStateFuzzer: a few valid plug-in states in JUCE's binary
value-tree form and a few broken ones. Run from this folder; the output is committed."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "SetStateFuzzer")


def cint(value):
    """OutputStream::writeCompressedInt."""
    magnitude = abs(value)
    data = []
    while magnitude > 0:
        data.append(magnitude & 0xFF)
        magnitude >>= 8
    return bytes([len(data) | (0x80 if value < 0 else 0)] + data)


def name(text):
    return text.encode("utf-8") + b"\0"


class Var:
    def __init__(self, encoded):
        self.encoded = encoded


def v_int(x): return Var(cint(5) + b"\x01" + struct.pack("<i", x))
def v_bool(x): return Var(cint(1) + (b"\x02" if x else b"\x03"))
def v_double(x): return Var(cint(9) + b"\x04" + struct.pack("<d", x))
def v_int64(x): return Var(cint(9) + b"\x06" + struct.pack("<q", x))
def v_undefined(): return Var(cint(1) + b"\x09")
def v_void(): return Var(cint(0))


def v_string(text):
    body = text.encode("utf-8") + b"\0"
    return Var(cint(len(body) + 1) + b"\x05" + body)


def v_binary(data):
    return Var(cint(len(data) + 1) + b"\x08" + data)


def v_array(items):
    body = cint(len(items)) + b"".join(i.encoded for i in items)
    return Var(cint(len(body) + 1) + b"\x07" + body)


def tree(kind, props=(), children=()):
    out = name(kind) + cint(len(props))
    for key, value in props:
        out += name(key) + value.encoded
    out += cint(len(children))
    for child in children:
        out += child
    return out


def as_float(x):
    """A float setting widened to double, as the processor saves it."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def settings(**overrides):
    values = [
        ("fftOrder", v_int(12)), ("speed", v_int(1)), ("smoothing", v_double(as_float(1 / 6))), ("slope", v_double(4.5)),
        ("minDb", v_double(-90.0)), ("peakHold", v_bool(True)), ("refGenre", v_int(-1)), ("trigger", v_bool(True)),
        ("triggerLevel", v_double(0.0)),
    ]
    return tree("SETTINGS", [(k, overrides.get(k, v)) for k, v in values])


def track(lom_id, index, track_name):
    return tree("TRACK", [
        ("lomId", v_string(str(lom_id))), ("index", v_int(index)), ("name", v_string(track_name)),
        ("level", v_double(-18.5)), ("centroid", v_double(312.0)), ("low", v_double(60.0)), ("high", v_double(2400.0)),
        ("stereo", v_bool(True)), ("corr", v_double(0.75)), ("balance", v_double(-0.25)), ("at", v_string("1718000000000")),
    ])


def state(settings_tree, room_tree=None, kind="KELVRA"):
    children = [settings_tree] + ([room_tree] if room_tree is not None else [])
    return tree(kind, [("version", v_int(1))], children)


empty_room = tree("ROOM", [("version", v_int(1))])
room = tree("ROOM", [("version", v_int(1))], [track(-1234567890123, 0, "Bass é"), track(42, 3, "Vox")])
every_type = tree("EXTRA", [
    ("int", v_int(42)), ("int64", v_int64(1 << 40)), ("t", v_bool(True)), ("f", v_bool(False)),
    ("double", v_double(-1e-300)), ("string", v_string("🎵 and more")), ("binary", v_binary(bytes(range(16)))),
    ("undefined", v_undefined()), ("void", v_void()),
    ("array", v_array([v_int(1), v_void(), v_array([v_string("x"), v_undefined()]), v_binary(b"\0\1")])),
], [tree("LEAF")])
nan = float("nan")

deep = name("KELVRA") + cint(0) + cint(1)
for _ in range(200):
    deep += name("a") + cint(0) + cint(1)
deep += name("a") + cint(0) + cint(0)

seeds = {
    "fresh": state(settings(), empty_room),
    "settings-and-room": state(settings(fftOrder=v_int(10), speed=v_int(2), minDb=v_double(-60.0)), room),
    "every-value-type": state(settings(), tree("ROOM", [("version", v_int(1))], [every_type])),
    "out-of-range-settings": state(settings(fftOrder=v_int(99), speed=v_string("7"), smoothing=v_double(nan),
                                            minDb=v_double(-1e30), triggerLevel=v_double(2.5), peakHold=v_int64(0))),
    "truncated": state(settings(), room)[:150],
    "too-deep": deep,
    "array-claims-1e8": name("A") + cint(1) + name("a") + cint(6) + b"\x07" + cint(100000000),
    "another-plugin": state(settings(speed=v_int(2)), room, kind="OTHER"),
}

os.makedirs(OUT, exist_ok=True)
for seed, data in seeds.items():
    with open(os.path.join(OUT, seed + ".bin"), "wb") as f:
        f.write(data)
