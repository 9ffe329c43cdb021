#!/usr/bin/env python3
"""How fast and how light kelvra-ardour-link is with a real Ardour (not part of the test run).

    run_in_netns.sh python3 measure_link.py LINK [IDLE_SECONDS=60] [ROUNDS=20]

Starts a headless Ardour 7 (ardour7-lua, Dummy backend, OSC surface on) with four tracks, the
link, and a client on the plug-in's side that behaves as the plug-in does (asks for the session,
pings every 5 s). Then:
- latency: ROUNDS times each, a change made in Ardour (mute, solo, pan, rename) until the client
  has a "room_state" that shows it, from the moment Ardour's Lua call returned;
- idle CPU: the link's and Ardour's CPU time over IDLE_SECONDS with nothing changing, from
  /proc/<pid>/stat, as a share of one core.
"""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Agent:
    def __init__(self, home, session):
        self.commands = session + ".commands"
        open(self.commands, "w").close()
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_CACHE_HOME=home + "/.cache",
                   XDG_DATA_HOME=home + "/.local/share")
        env.pop("DISPLAY", None)
        self.proc = subprocess.Popen(["ardour7-lua", os.path.join(HERE, "lib/agent.lua"), session, "measure", self.commands,
                                      "create"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.lines, self.cv, self.n = [], threading.Condition(), 0
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda l: l.startswith("@@ ready"), 60)

    def _read(self):
        for raw in self.proc.stdout:
            with self.cv:
                self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").strip()))
                self.cv.notify_all()

    def wait(self, pred, timeout, start=0):
        end = time.monotonic() + timeout
        with self.cv:
            i = start
            while True:
                while i < len(self.lines):
                    if pred(self.lines[i][1]):
                        return self.lines[i][0]
                    i += 1
                if not self.cv.wait(max(0.0, end - time.monotonic())):
                    raise RuntimeError("Ardour did not answer")

    def run(self, lua):
        with self.cv:
            start = len(self.lines)
        self.n += 1
        with open(self.commands, "a") as f:
            f.write(lua + "\n")
        return self.wait(lambda l: l in ("@@ ok %d" % self.n,) or l.startswith("@@ err %d " % self.n), 30, start)

    def pid(self):
        out = subprocess.run(["pgrep", "-g", str(self.proc.pid), "luasession"], capture_output=True, text=True).stdout.split()
        return int(out[0]) if out else self.proc.pid

    def quit(self):
        with open(self.commands, "a") as f:
            f.write("quit()\n")
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)


class Plugin:
    """The plug-in's side: get_session on connecting, a ping every 5 s, every room_state timed."""

    def __init__(self, port=9877):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.states, self.cv = [], threading.Condition()
        self.send({"type": "get_session"})
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._ping, daemon=True).start()

    def send(self, message):
        body = json.dumps(message).encode()
        self.sock.sendall(struct.pack(">I", len(body)) + body)

    def _ping(self):
        while True:
            time.sleep(5)
            self.send({"type": "ping", "id": "m", "payload": {}})

    def _read(self):
        buf = b""
        while True:
            data = self.sock.recv(1 << 20)
            if not data:
                return
            buf += data
            while len(buf) >= 4 and len(buf) >= 4 + struct.unpack(">I", buf[:4])[0]:
                n = struct.unpack(">I", buf[:4])[0]
                m = json.loads(buf[4:4 + n])
                buf = buf[4 + n:]
                if m.get("type") == "room_state":
                    with self.cv:
                        self.states.append((time.monotonic(), m["payload"]["tracks"]))
                        self.cv.notify_all()

    def wait(self, pred, since, timeout=5):
        end = time.monotonic() + timeout
        with self.cv:
            while True:
                for t, tracks in self.states:
                    if t >= since and pred(tracks):
                        return t
                if not self.cv.wait(max(0.0, end - time.monotonic())):
                    return None


def main():
    link_exe = sys.argv[1]
    idle = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    work = tempfile.mkdtemp(prefix="kelvra-link-measure-")
    home = work + "/home"
    os.makedirs(home + "/.config/ardour7")
    os.makedirs(home + "/.cache")
    open(home + "/.config/ardour7/.a7", "w").close()
    open(home + "/.config/ardour7/config", "w").write(
        '<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n    <Option name="hide-dummy-backend" value="0"/>\n'
        '    <Option name="osc-port" value="3819"/>\n  </Config>\n  <ControlProtocols>\n'
        '    <Protocol name="Open Sound Control (OSC)" active="1"/>\n  </ControlProtocols>\n</Ardour>\n')

    agent = Agent(home, work + "/session")
    for line in ("add_audio ('Kick')", "add_audio ('Bass')", "add_midi ('Keys')", "add_audio ('Vox')", "save ()"):
        agent.run(line)
    link = subprocess.Popen([link_exe], env=dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config"),
                            stdout=open(work + "/link.log", "w"), stderr=subprocess.STDOUT)
    time.sleep(1)
    plugin = Plugin()
    if plugin.wait(lambda t: len(t) == 4, 0, 15) is None:
        raise SystemExit("the link never served the session; see %s/link.log" % work)

    def find(tracks, name):
        return next((t for t in tracks if t["name"] == name), None)

    changes = {
        "mute": [("mute ('Vox', 1)", lambda t: find(t, "Vox") and find(t, "Vox")["mute"]),
                 ("mute ('Vox', 0)", lambda t: find(t, "Vox") and not find(t, "Vox")["mute"])],
        "solo": [("solo ('Bass', 1)", lambda t: find(t, "Bass") and find(t, "Bass")["solo"]),
                 ("solo ('Bass', 0)", lambda t: find(t, "Bass") and not find(t, "Bass")["solo"])],
        "pan": [("pan ('Kick', 0)", lambda t: find(t, "Kick") and find(t, "Kick")["pan"] < -0.99),
                ("pan ('Kick', 1)", lambda t: find(t, "Kick") and find(t, "Kick")["pan"] > 0.99)],
        "rename": [("rename ('Keys', 'Keys 2')", lambda t: find(t, "Keys 2")),
                   ("rename ('Keys 2', 'Keys')", lambda t: find(t, "Keys"))],
    }
    print("latency from Ardour's change to the plug-in's room_state (ms):")
    for what, pair in changes.items():
        values = []
        for k in range(rounds):
            lua, seen = pair[k % 2]
            time.sleep(0.3)
            acked = agent.run(lua)
            at = plugin.wait(seen, acked - 0.05)
            if at is not None:
                values.append(max(0.0, (at - acked) * 1000))
        values.sort()
        print("  %-7s n=%d  median %.1f  90%% %.1f  max %.1f%s" % (
            what, len(values), values[len(values) // 2], values[int(len(values) * 0.9) - 1], values[-1],
            "" if len(values) == rounds else "  (%d never seen)" % (rounds - len(values))))

    time.sleep(3)
    ardour_pid = agent.pid()
    l0, a0, t0 = cpu_seconds(link.pid), cpu_seconds(ardour_pid), time.monotonic()
    time.sleep(idle)
    l1, a1, t1 = cpu_seconds(link.pid), cpu_seconds(ardour_pid), time.monotonic()
    print("idle over %.0f s: the link %.2f %% of a core, Ardour %.1f %%" % (
        t1 - t0, 100 * (l1 - l0) / (t1 - t0), 100 * (a1 - a0) / (t1 - t0)))

    link.terminate()
    link.wait(10)
    agent.quit()
    print("link log:\n" + open(work + "/link.log").read())
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
