#!/usr/bin/env python3
"""Bit-exact comparison of WAV sample data.

    wavcmp.py EXPORTED.wav REF_CH1.wav [REF_CH2.wav ...]

Each reference is a mono file (as Ardour records them, one per channel); the
exported file must hold the same number of channels, the same sample format
and, frame for frame, the same sample words. Exit status 0 on a match, 1 on
a mismatch, 2 on unreadable input. Standard library only: the wave module
cannot read IEEE-float files, which is what Ardour records by default.
"""
import struct
import sys

FMT_PCM, FMT_FLOAT, FMT_EXTENSIBLE = 1, 3, 0xFFFE


class WavError(Exception):
    pass


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        raise WavError("%s: not a RIFF/WAVE file" % path)
    fmt = None
    payload = None
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate = struct.unpack_from("<HHI", body, 0)
            bits = struct.unpack_from("<H", body, 14)[0]
            if tag == FMT_EXTENSIBLE and len(body) >= 26:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            payload = body
        pos += 8 + size + (size & 1)
    if fmt is None or payload is None:
        raise WavError("%s: missing fmt or data chunk" % path)
    tag, channels, rate, bits = fmt
    if tag not in (FMT_PCM, FMT_FLOAT):
        raise WavError("%s: unsupported sample format %d" % (path, tag))
    width = bits // 8
    frames = len(payload) // (width * channels)
    return {"path": path, "tag": tag, "channels": channels, "rate": rate,
            "bits": bits, "width": width, "frames": frames, "data": payload}


def describe(w):
    kind = "float" if w["tag"] == FMT_FLOAT else "int"
    return "%d ch, %d Hz, %d-bit %s, %d frames" % (
        w["channels"], w["rate"], w["bits"], kind, w["frames"])


def sample_value(w, raw):
    if w["tag"] == FMT_FLOAT and w["width"] == 4:
        return struct.unpack("<f", raw)[0]
    if w["tag"] == FMT_FLOAT and w["width"] == 8:
        return struct.unpack("<d", raw)[0]
    return int.from_bytes(raw, "little", signed=w["width"] > 1)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        out = read_wav(argv[1])
        refs = [read_wav(p) for p in argv[2:]]
    except (OSError, WavError, struct.error) as e:
        print("wavcmp: %s" % e)
        return 2

    print("exported : %s" % describe(out))
    for r in refs:
        print("reference: %s  (%s)" % (describe(r), r["path"]))

    if out["channels"] != len(refs):
        print("MISMATCH: exported file has %d channels, %d references given"
              % (out["channels"], len(refs)))
        return 1
    for r in refs:
        if r["channels"] != 1:
            print("MISMATCH: reference %s is not mono" % r["path"])
            return 1
        for key in ("tag", "bits", "rate"):
            if r[key] != out[key]:
                print("MISMATCH: %s differs: exported %s, reference %s (%s)"
                      % (key, out[key], r[key], r["path"]))
                return 1
        if r["frames"] != out["frames"]:
            print("MISMATCH: length differs: exported %d frames, reference %d (%s)"
                  % (out["frames"], r["frames"], r["path"]))
            return 1

    w, nch, frames = out["width"], out["channels"], out["frames"]
    # Silence would match trivially and prove nothing.
    if all(b == 0 for r in refs for b in r["data"][:w * frames]):
        print("MISMATCH: reference audio is all zero; nothing was recorded")
        return 1
    stride = w * nch
    for ch, r in enumerate(refs):
        # Cheap whole-channel check first, then locate the first difference.
        exported = b"".join(out["data"][i * stride + ch * w:i * stride + ch * w + w]
                            for i in range(frames))
        ref = r["data"][:w * frames]
        if exported == ref:
            continue
        diffs = [i for i in range(frames) if exported[i * w:i * w + w] != ref[i * w:i * w + w]]
        i = diffs[0]
        print("MISMATCH: channel %d differs in %d of %d frames; first at frame %d: "
              "exported %r, reference %r"
              % (ch + 1, len(diffs), frames, i,
                 sample_value(out, exported[i * w:i * w + w]),
                 sample_value(r, ref[i * w:i * w + w])))
        return 1
    print("MATCH: %d channels x %d frames identical" % (nch, frames))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
