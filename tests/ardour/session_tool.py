#!/usr/bin/env python3
"""Reads and edits the Ardour 7 session files that run_ardour_test.sh makes.

    session_tool.py sources SESSION.ardour TRACK
        Absolute paths of the audio files recorded on TRACK, one per
        channel, in channel order.
    session_tool.py insert SESSION.ardour TRACK PLUGIN
        Exit 0 when PLUGIN sits on TRACK, active, running stereo in and out.
    session_tool.py state SESSION.ardour TRACK PLUGIN OUT_PREFIX
        Writes the plug-in's saved state (OUT_PREFIX.chunk, the decoded state
        blob, and OUT_PREFIX.xml, the whole state element) and prints a
        summary. A VST3 keeps the blob in the session file (<chunk>, base64);
        a JUCE LV2 keeps it in <session>/plugins/<processor id>/<state-dir>/
        state.ttl, as the string <URI>:StateString in JUCE's own base64 form.
    session_tool.py compare-state A.ardour B.ardour TRACK PLUGIN
        Exit 0 when the plug-in's saved state is identical in both sessions.
    session_tool.py set-int-setting SESSION.ardour TRACK PLUGIN NAME VALUE
        Rewrites, in place, the integer setting NAME inside the plug-in's
        saved state (Kelvra's "SETTINGS"), so a reload has to carry a
        non-default value.
    session_tool.py show-editor IN.ardour OUT.ardour TRACK PLUGIN X Y
        Copies IN to OUT with the plug-in's editor window marked as open at
        X,Y, so that Ardour's GUI shows it when it loads the session.

Exit status 0 on success, 1 on a failed check, 2 on bad input.
"""
import base64
import binascii
import glob
import hashlib
import os
import re
import sys
import xml.etree.ElementTree as ET


class ToolError(Exception):
    pass


# Children of an Ardour <Processor> that belong to the plug-in insert itself
# rather than to the plug-in's own state.
INSERT_CHILDREN = {
    "Automation", "ConfiguredInput", "ConfiguredOutput", "CustomSinks",
    "PresetOutput", "ThruMap", "Controllable", "Sidechain", "PinMap",
    "IO", "Pannable", "PannerShell",
}


def load(path):
    try:
        return ET.parse(path)
    except (OSError, ET.ParseError) as e:
        raise ToolError("cannot read session %s: %s" % (path, e))


def find_route(root, track):
    for route in root.iter("Route"):
        if route.get("name") == track:
            return route
    raise ToolError("no track named %r in session" % track)


def find_plugin(route, plugin):
    for proc in route.findall("Processor"):
        if proc.get("name") == plugin or proc.get("unique-id") == plugin:
            return proc
    names = [p.get("name") for p in route.findall("Processor")]
    raise ToolError("no plug-in %r on track %r (processors: %s)"
                    % (plugin, route.get("name"), ", ".join(names)))


def plugin_state_node(proc):
    """The element holding the plug-in's own state (for VST3, Ports + chunk)."""
    for child in proc:
        tag = child.tag
        if tag in INSERT_CHILDREN or tag.startswith(("InputMap", "OutputMap")):
            continue
        return child
    raise ToolError("plug-in %r has no saved state element" % proc.get("name"))


# JUCE's MemoryBlock::toBase64Encoding: "<size>.<characters>", six bits to a
# character from this alphabet, least significant bits first.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_decode(text):
    size_text, dot, chars = text.partition(".")
    if not dot or not size_text.isdigit():
        raise ToolError("not JUCE base64: %r" % text[:40])
    size = int(size_text)
    value = 0
    for i, c in enumerate(chars):
        digit = JUCE_BASE64.find(c)
        if digit < 0:
            raise ToolError("not JUCE base64: character %r" % c)
        value |= digit << (6 * i)
    if len(chars) * 6 < size * 8:
        raise ToolError("JUCE base64 claims %d bytes but holds %d bits" % (size, len(chars) * 6))
    return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def juce_base64_encode(data):
    value = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return "%d.%s" % (len(data), "".join(JUCE_BASE64[(value >> (6 * i)) & 63] for i in range(count)))


def lv2_state_file(path, proc, node):
    """The state.ttl that Ardour saved for an LV2 processor."""
    state_dir = node.get("state-dir")
    if not state_dir:
        raise ToolError("LV2 plug-in %r has no saved state directory" % proc.get("name"))
    ttl = os.path.join(os.path.dirname(os.path.abspath(path)), "plugins",
                       proc.get("id"), state_dir, "state.ttl")
    if not os.path.isfile(ttl):
        raise ToolError("LV2 state file %s is missing" % ttl)
    return ttl


def lv2_state_string(ttl):
    """The (start, end) of the StateString literal's text in state.ttl, and the text."""
    with open(ttl, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r':StateString>\s+"([^"\\]*)"', text)
    if not match:
        raise ToolError("no StateString in %s" % ttl)
    return text, match.start(1), match.end(1)


def read_state(path, track, plugin):
    root = load(path).getroot()
    proc = find_plugin(find_route(root, track), plugin)
    node = plugin_state_node(proc)
    chunk = None
    state_file = None
    if proc.get("type") == "lv2":
        state_file = lv2_state_file(path, proc, node)
        text, start, end = lv2_state_string(state_file)
        chunk = juce_base64_decode(text[start:end])
    else:
        chunk_node = node.find("chunk")
        if chunk_node is not None:
            text = "".join((chunk_node.text or "").split())
            try:
                chunk = base64.b64decode(text, validate=True)
            except (binascii.Error, ValueError) as e:
                raise ToolError("state chunk in %s is not valid base64: %s" % (path, e))
    ports = [(p.get("id"), p.get("value")) for p in node.findall("Port")]
    return {"path": path, "processor": proc, "node": node, "chunk": chunk,
            "ports": ports, "type": proc.get("type"), "state_file": state_file}


def canonical(node):
    """A stable text form of an element, ignoring layout whitespace."""
    attrs = "".join(' %s="%s"' % kv for kv in node.attrib.items())
    text = (node.text or "").strip()
    inner = "".join(canonical(c) for c in node)
    return "<%s%s>%s%s</%s>" % (node.tag, attrs, text, inner, node.tag)


def summary(st):
    lines = ["state element <%s> of %s plug-in %r"
             % (st["node"].tag, st["type"], st["processor"].get("name"))]
    if st["state_file"]:
        lines.append("state file: %s" % os.path.relpath(st["state_file"], os.path.dirname(st["path"])))
    if st["chunk"] is not None:
        lines.append("chunk: %d bytes, sha256 %s"
                     % (len(st["chunk"]), hashlib.sha256(st["chunk"]).hexdigest()))
    else:
        lines.append("chunk: none")
    lines.append("parameters saved: %d" % len(st["ports"]))
    return "\n".join(lines)


def cmd_sources(path, track):
    root = load(path).getroot()
    route = find_route(root, track)
    playlist_id = route.get("audio-playlist")
    playlist = None
    for pl in root.iter("Playlist"):
        if pl.get("id") == playlist_id:
            playlist = pl
    if playlist is None:
        raise ToolError("track %r has no playlist" % track)
    regions = playlist.findall("Region")
    if len(regions) != 1:
        raise ToolError("expected one recorded region on %r, found %d"
                        % (track, len(regions)))
    region = regions[0]
    sources = {s.get("id"): s.get("name") for s in root.iter("Source")}
    n = int(region.get("channels", "1"))
    session_dir = os.path.dirname(os.path.abspath(path))
    for ch in range(n):
        name = sources.get(region.get("source-%d" % ch))
        if not name:
            raise ToolError("region source %d not found" % ch)
        hits = glob.glob(os.path.join(glob.escape(session_dir), "interchange",
                                      "*", "audiofiles", glob.escape(name)))
        if len(hits) != 1:
            raise ToolError("recorded file %r not found in the session" % name)
        print(hits[0])
    return 0


def audio_channels(proc, tag):
    node = proc.find(tag)
    if node is None:
        return 0
    return sum(int(c.get("count", "0")) for c in node.findall("Channels")
               if c.get("type") == "audio")


def cmd_insert(path, track, plugin):
    proc = find_plugin(find_route(load(path).getroot(), track), plugin)
    ins = audio_channels(proc, "ConfiguredInput")
    outs = audio_channels(proc, "ConfiguredOutput")
    print("%s plug-in %r: active=%s, %d in / %d out"
          % (proc.get("type"), proc.get("name"), proc.get("active"), ins, outs))
    if proc.get("active") != "1":
        print("plug-in is not active")
        return 1
    if (ins, outs) != (2, 2):
        print("plug-in is not running stereo in and out")
        return 1
    return 0


def cmd_state(path, track, plugin, prefix):
    st = read_state(path, track, plugin)
    if st["chunk"] is not None:
        with open(prefix + ".chunk", "wb") as f:
            f.write(st["chunk"])
    with open(prefix + ".xml", "w") as f:
        f.write(ET.tostring(st["node"], encoding="unicode"))
    print(summary(st))
    return 0


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def cmd_compare_state(path_a, path_b, track, plugin):
    a = read_state(path_a, track, plugin)
    b = read_state(path_b, track, plugin)
    print("saved:    " + summary(a).replace("\n", "\n          "))
    print("reloaded: " + summary(b).replace("\n", "\n          "))
    if a["type"] in ("vst3", "lv2") and a["chunk"] is None:
        print("state chunk missing from the saved session")
        return 1
    if (a["chunk"] is None) != (b["chunk"] is None):
        print("state chunk present in one session only")
        return 1
    if a["chunk"] != b["chunk"]:
        i = first_difference(a["chunk"], b["chunk"])
        print("state chunk differs: %d vs %d bytes, first difference at byte %d"
              % (len(a["chunk"]), len(b["chunk"]), i))
        return 1
    if a["ports"] != b["ports"]:
        diff = [(pa, pb) for pa, pb in zip(a["ports"], b["ports"]) if pa != pb]
        print("saved parameter values differ: %s" % (diff or "different count"))
        return 1
    if a["chunk"] is None and canonical(a["node"]) != canonical(b["node"]):
        print("plug-in state element differs")
        return 1
    print("plug-in state identical")
    return 0


def set_int_in_state(chunk, name, value):
    """The state with the integer setting NAME replaced by VALUE."""
    chunk = bytearray(chunk)
    # A JUCE value-tree property: the name, its terminating zero, the size of the
    # value (compressed int: one byte, 5), the int marker (1), four bytes little-endian.
    key = name.encode() + b"\x00\x01\x05\x01"
    at = chunk.find(key)
    if at < 0 or chunk.find(key, at + 1) >= 0:
        raise ToolError("integer setting %s not found exactly once in the state" % name)
    start = at + len(key)
    chunk[start:start + 4] = int(value).to_bytes(4, "little", signed=True)
    return bytes(chunk)


def cmd_set_int_setting(path, track, plugin, name, value):
    tree = load(path)
    route = find_route(tree.getroot(), track)
    proc = find_plugin(route, plugin)
    node = plugin_state_node(proc)
    if proc.get("type") == "lv2":
        ttl = lv2_state_file(path, proc, node)
        text, start, end = lv2_state_string(ttl)
        chunk = set_int_in_state(juce_base64_decode(text[start:end]), name, value)
        with open(ttl, "w", encoding="utf-8") as f:
            f.write(text[:start] + juce_base64_encode(chunk) + text[end:])
        print("%s = %s" % (name, value))
        return 0
    chunk_node = node.find("chunk") if node is not None else None
    if chunk_node is None:
        raise ToolError("no state chunk for %s in %s" % (plugin, path))
    chunk = set_int_in_state(base64.b64decode("".join((chunk_node.text or "").split())), name, value)
    chunk_node.text = base64.b64encode(chunk).decode()
    tree.write(path, encoding="UTF-8", xml_declaration=True)
    print("%s = %s" % (name, value))
    return 0


def cmd_show_editor(src, dst, track, plugin, x, y):
    tree = load(src)
    root = tree.getroot()
    route = find_route(root, track)
    proc = find_plugin(route, plugin)
    # Ardour names a processor's window proxy "P-<route id>-<processor id>"
    # and keeps its state in the session's <Extra><UI> node.
    name = "P-%s-%s" % (route.get("id"), proc.get("id"))
    extra = root.find("Extra")
    if extra is None:
        extra = ET.SubElement(root, "Extra")
    ui = extra.find("UI")
    if ui is None:
        ui = ET.SubElement(extra, "UI")
    # Without engine hints the GUI autostarts the configured engine instead
    # of asking about a changed device.
    for hints in root.findall("EngineHints"):
        root.remove(hints)
    for old in [w for w in ui.findall("Window") if w.get("name") == name]:
        ui.remove(old)
    ET.SubElement(ui, "Window", {
        "name": name, "visible": "1", "custom-ui": "yes",
        "x-off": str(x), "y-off": str(y), "x-size": "0", "y-size": "0",
    })
    tree.write(dst, encoding="UTF-8", xml_declaration=True)
    print(name)
    return 0


COMMANDS = {
    "sources": (cmd_sources, 2),
    "insert": (cmd_insert, 3),
    "state": (cmd_state, 4),
    "compare-state": (cmd_compare_state, 4),
    "set-int-setting": (cmd_set_int_setting, 5),
    "show-editor": (cmd_show_editor, 6),
}


def main(argv):
    if len(argv) < 2 or argv[1] not in COMMANDS or len(argv) - 2 != COMMANDS[argv[1]][1]:
        sys.stderr.write(__doc__)
        return 2
    fn = COMMANDS[argv[1]][0]
    try:
        return fn(*argv[2:])
    except ToolError as e:
        print("session_tool: %s" % e)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
