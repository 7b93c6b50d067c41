"""A socket that fails every unit put into it, told from a station where every slot fails: the
station with simulated units on pseudo-terminals, one socket's units dropping the line mid-run
(012), the others written ok. What --json, the dashboard's stream, /state and /metrics say of it,
and --suspect-after."""

import fcntl
import json
import os
import pty
import queue
import struct
import subprocess
import threading
import time
import unittest

from prometheus_client.parser import text_string_to_metric_families

from sse_client import EventStream, request
from station_fixture import CLI, Bench

ACTION = "check the socket; retest these units on another slot"
EVERY_SLOT_FAILS = "every slot fails: check the image and the line"


def serial(n):
    return f"Q57TM3 FW 1.00 SN 5700020{n}"


def event_is(name, slot=None):
    return lambda e: e["event"] == name and (slot is None or e.get("slot") == slot)


class Shift:
    """Units put into a station's sockets one after the other, each waited for to end and
    taken out again."""

    def __init__(self, test, bench, station):
        self.test, self.bench, self.station = test, bench, station
        self.ends = {}

    def plug(self, slot, *sim_options):
        self.station.plug(slot, self.bench.sim(*sim_options))

    def end(self, slot, result, code=None):
        """Waits for the slot's next run to end so, then takes its unit out."""
        self.ends[slot] = self.ends.get(slot, 0) + 1
        ended = self.station.wait_for(event_is("ended", slot), 60, self.ends[slot])
        self.test.assertIsNotNone(ended, "".join(self.station.stderr))
        self.test.assertEqual((ended["result"], ended["failure_code"]), (result, code), ended)
        self.station.pull(slot)
        self.test.assertIsNotNone(self.station.wait_for(
            lambda e: e["event"] == "removed" and e["slot"] == slot, 10, self.ends[slot]))
        return ended

    def ok(self, slot):
        self.plug(slot)
        return self.end(slot, "ok")

    def fail(self, slot, n):
        """A unit (serial(n)) whose line drops after its third download line: 012."""
        self.plug(slot, "--hangup-after", "3", "--answer", f"ati3={serial(n)}")
        return self.end(slot, "failed", 12)


def make_suspect(test, bench, station, slot="bad", good="good"):
    """An ok on `good` while `slot` fails three units (012) in a row: `slot` is suspect."""
    shift = Shift(test, bench, station)
    shift.plug(slot, "--hangup-after", "3", "--answer", f"ati3={serial(1)}")
    test.assertIsNotNone(station.wait_for(event_is("started", slot), 30))
    shift.ok(good)  # ends after the first failure began: in the same time
    shift.end(slot, "failed", 12)
    shift.fail(slot, 2)
    shift.fail(slot, 3)
    return shift


def suspect_gauges(url):
    found = {}
    _, _, body = request(url, path="/metrics")
    for family in text_string_to_metric_families(body.decode()):
        for sample in family.samples:
            if sample.name == "q57tm3dl_slot_suspect":
                found[sample.labels["slot"]] = sample.value
    return found


def state(url):
    return json.loads(request(url, path="/state")[2])


def tiles(url):
    return {t["slot"]: t for t in state(url)["slots"]}


class TextStation:
    """A station that writes text (no --json): lines into a pipe, or its screen onto a terminal
    of 200 columns (`screen`). Its events are read from the dashboard's stream instead, so that a
    Shift can wait on them."""

    def __init__(self, bench, screen=False):
        self.folder = bench.folder
        self.screen = b""
        if screen:
            master, slave = pty.openpty()
            fcntl.ioctl(slave, __import__("termios").TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
            output = slave
        else:
            output = subprocess.PIPE
        self.process = subprocess.Popen(
            [CLI, "--station", "--http", "127.0.0.1:0", bench.folder],
            stdout=output, stderr=subprocess.PIPE, text=True,
            env={**os.environ, "XDG_STATE_HOME": bench.root, "LANG": "C.UTF-8"})
        bench.stations.append(self)
        self.lines = queue.Queue()
        self.stderr = []
        self.screen_lock = threading.Lock()
        if screen:
            os.close(slave)

            def read_screen():
                while True:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:
                        break
                    if not chunk:
                        break
                    with self.screen_lock:
                        self.screen += chunk
                os.close(master)
            threading.Thread(target=read_screen, daemon=True).start()
        else:
            threading.Thread(target=lambda: [self.lines.put(line) for line in self.process.stdout],
                             daemon=True).start()
        head = self.process.stderr.readline()
        threading.Thread(target=lambda: self.stderr.extend(self.process.stderr),
                         daemon=True).start()
        self.url = head.split(" dashboard on ")[-1].strip()
        self.stream = EventStream(self.url)
        self.events = []

    def wait_for(self, matches, seconds, count=1):
        deadline = time.monotonic() + seconds
        while True:
            self.stream.read_until(lambda e: False, min(0.2, max(0, deadline - time.monotonic())))
            self.events = [e[2] for e in self.stream.events if "event" in e[2]]
            found = [e for e in self.events if matches(e)]
            if len(found) >= count:
                return found[count - 1]
            if time.monotonic() >= deadline:
                return None

    def wait_for_line(self, matches, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if matches(line):
                return line
        return None

    def wait_for_screen(self, text, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with self.screen_lock:
                if text.encode() in self.screen:
                    return True
            time.sleep(0.05)  # polls the bytes read so far; the deadline only bounds a hang
        return False

    def plug(self, name, sim):
        os.symlink(sim.path, os.path.join(self.folder, name))

    def pull(self, name):
        os.unlink(os.path.join(self.folder, name))

    def stop(self):
        self.stream.close()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class StationSuspect(unittest.TestCase):
    def setUp(self):
        self.bench = Bench()
        self.addCleanup(self.bench.close)

    def labels(self, entries):
        path = os.path.join(self.bench.root, "labels.txt")
        with open(path, "w") as f:
            f.writelines(f"{slot}\t{label}\n" for slot, label in entries.items())
        return path

    def test_suspect_after_three_failures_named_and_cleared_by_an_ok(self):
        station = self.bench.station(
"--labels", self.labels({"bad": "Bay 2"}))
        stream = EventStream(station.url)
        self.addCleanup(stream.close)
        self.assertIsNotNone(stream.read_until(lambda e: e[1] == "snapshot", 5))
        make_suspect(self, self.bench, station)

        suspect = station.wait_for(event_is("slot_suspect", "bad"), 10)
        self.assertIsNotNone(suspect)
        self.assertEqual(suspect["label"], "Bay 2")
        self.assertEqual(suspect["failed_in_a_row"], 3)
        self.assertEqual(suspect["failed_by_code"], {"012": 3})
        self.assertEqual([(u["info"], u["failure_code"]) for u in suspect["units"]],
                         [(serial(1), 12), (serial(2), 12), (serial(3), 12)])
        self.assertEqual(suspect["action"], ACTION)
        # Decided at the third failure, told after its end and never before.
        names = [(e["event"], e.get("slot")) for e in station.events]
        self.assertEqual(names.count(("slot_suspect", "bad")), 1)
        third = [i for i, n in enumerate(names) if n == ("ended", "bad")][2]
        self.assertEqual(names.index(("slot_suspect", "bad")), third + 1)
        self.assertNotIn(("every_slot_fails", None), names)
        # The same on the dashboard's stream, in /state and in /metrics.
        streamed = stream.read_until(lambda e: e[1] == "slot_suspect", 10)
        self.assertIsNotNone(streamed)
        self.assertEqual(streamed[2]["units"], suspect["units"])
        now = tiles(station.url)
        self.assertEqual(now["bad"]["suspect"]["failed_by_code"], {"012": 3})
        self.assertEqual(now["bad"]["suspect"]["action"], ACTION)
        self.assertEqual(now["bad"]["yield"],
                         {"ok": 0, "failed": 3, "failed_by_code": {"012": 3}, "ratio": 0.0})
        self.assertIsNone(now["good"]["suspect"])
        self.assertEqual(now["good"]["yield"],
                         {"ok": 1, "failed": 0, "failed_by_code": {}, "ratio": 1.0})
        self.assertEqual(suspect_gauges(station.url), {"good": 0, "bad": 1})

        # The station goes on writing into it; the next ok clears it.
        shift = Shift(self, self.bench, station)
        shift.ends["bad"] = 3
        shift.ok("bad")
        cleared = station.wait_for(event_is("slot_cleared", "bad"), 10)
        self.assertIsNotNone(cleared)
        self.assertFalse(cleared["slot_gone"])
        self.assertIsNotNone(stream.read_until(lambda e: e[1] == "slot_cleared", 10))
        now = tiles(station.url)
        self.assertIsNone(now["bad"]["suspect"])
        self.assertEqual(now["bad"]["yield"],
                         {"ok": 1, "failed": 3, "failed_by_code": {"012": 3}, "ratio": 0.25})
        self.assertEqual(suspect_gauges(station.url), {"good": 0, "bad": 0})

    def test_when_every_slot_fails_no_slot_is_suspect(self):
        station = self.bench.station()
        shift = Shift(self, self.bench, station)
        for n in range(1, 4):
            shift.fail("a", n)
        verdict = station.wait_for(event_is("every_slot_fails"), 10)
        self.assertIsNotNone(verdict)
        self.assertEqual(verdict["action"], EVERY_SLOT_FAILS)
        self.assertTrue(state(station.url)["station"]["every_slot_fails"])
        for n in range(4, 7):
            shift.fail("b", n)
        names = [e["event"] for e in station.events]
        self.assertEqual(names.count("every_slot_fails"), 1)
        self.assertNotIn("slot_suspect", names)
        self.assertEqual({slot: t["suspect"] for slot, t in tiles(station.url).items()},
                         {"a": None, "b": None})
        # Any ok ends the verdict; no slot was suspect, none is cleared.
        shift.ok("a")
        self.assertIsNotNone(station.wait_for(event_is("every_slot_fails_ended"), 10))
        self.assertFalse(state(station.url)["station"]["every_slot_fails"])
        self.assertNotIn("slot_cleared", [e["event"] for e in station.events])

    def test_suspect_after_zero_never_calls_a_slot_suspect(self):
        station = self.bench.station("--suspect-after", "0")
        shift = make_suspect(self, self.bench, station)
        shift.fail("bad", 4)
        names = [e["event"] for e in station.events]
        self.assertNotIn("slot_suspect", names)
        self.assertNotIn("every_slot_fails", names)
        # The yield is counted all the same.
        self.assertEqual(tiles(station.url)["bad"]["yield"],
                         {"ok": 0, "failed": 4, "failed_by_code": {"012": 4}, "ratio": 0.0})
        self.assertEqual(suspect_gauges(station.url), {"good": 0, "bad": 0})

    def test_the_lines_name_the_suspect_socket_and_its_end(self):
        station = TextStation(self.bench)
        make_suspect(self, self.bench, station)
        said = station.wait_for_line(lambda line: line.startswith("bad: suspect socket"), 10)
        self.assertEqual(said.rstrip("\n"), f"bad: suspect socket: 012: 3 ({serial(1)}, "
                         f"{serial(2)}, {serial(3)}): {ACTION}")
        shift = Shift(self, self.bench, station)
        shift.ends["bad"] = 3
        shift.ok("bad")
        self.assertIsNotNone(station.wait_for_line(
            lambda line: line.rstrip("\n") == "bad: socket no longer suspect", 10))

    def test_the_screen_row_of_a_suspect_socket(self):
        station = TextStation(self.bench, screen=True)
        make_suspect(self, self.bench, station)
        # The row: its name, the state word, and the units to retest with what to do (the last
        # unit's percent only while it is still in the socket).
        self.assertTrue(station.wait_for_screen(
            f"suspect socket: 012: 3 ({serial(1)}, {serial(2)}, {serial(3)}): {ACTION}", 10),
            station.screen[-3000:])
        self.assertRegex(station.screen.decode(errors="replace"),
                         r"\rbad +suspect socket +(\d+% +)?suspect socket: 012: 3 \(")

    def test_suspect_after_takes_a_whole_number_of_zero_or_more(self):
        cases = [
            # arguments, exit code, what stderr says
            (["--suspect-after", "x"], 2, "--suspect-after takes a whole number"),
            (["--suspect-after", "-1"], 2, "--suspect-after takes a whole number"),
            (["--suspect-after", "1.5"], 2, "--suspect-after takes a whole number"),
            (["--suspect-after", "+3"], 2, "--suspect-after takes a whole number"),
            (["--suspect-after", " 3"], 2, "--suspect-after takes a whole number"),
            (["--suspect-after", "99999999999"], 2, "--suspect-after takes a whole number"),
            (["--suspect-after="], 2, "--suspect-after"),
            (["--suspect-after"], 2, "--suspect-after"),
        ]
        for arguments, code, says in cases:
            with self.subTest(arguments=arguments):
                run = subprocess.run([CLI, "--station", *arguments, self.bench.folder],
                                     capture_output=True, text=True, timeout=10)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertIn(says, run.stderr)
        run = subprocess.run([CLI, "--suspect-after", "3", "/dev/null"], capture_output=True,
                             text=True, timeout=10)
        self.assertEqual(run.returncode, 2)
        self.assertIn("--suspect-after goes with --station", run.stderr)


if __name__ == "__main__":
    unittest.main()
