"""The dashboard's HTTP side, from a plain client: routes, limits, the cap on watchers, a client
that never reads, resuming, and /state against what the events built up."""

import json
import os
import signal
import socket
import subprocess
import threading
import time
import unittest

from sse_client import EventStream, request
from station_fixture import CLI, SMALL_IMAGE, Bench, free_port

SECURITY_HEADERS = {
    "x-content-type-options": "nosniff",
    "content-security-policy": "default-src 'none'; script-src 'self'; style-src 'self'; "
                               "connect-src 'self'; img-src 'self'; base-uri 'none'; "
                               "form-action 'none'; frame-ancestors 'none'",
}


def ended(slot):
    return lambda e: e["event"] == "ended" and e["slot"] == slot


class DashboardHttp(unittest.TestCase):
    def setUp(self):
        self.bench = Bench()
        self.addCleanup(self.bench.close)

    def test_routes_methods_and_sizes(self):
        station = self.bench.station("--image", SMALL_IMAGE)
        big = {"X-Filler": "x" * 40000}
        cases = [
            # method, path, headers, body, status, type
            ("GET", "/", {}, b"", 200, "text/html; charset=utf-8"),
            ("HEAD", "/", {}, b"", 200, "text/html; charset=utf-8"),
            ("GET", "/app.js", {}, b"", 200, "text/javascript; charset=utf-8"),
            ("GET", "/app.css", {}, b"", 200, "text/css; charset=utf-8"),
            ("GET", "/state", {}, b"", 200, "application/json"),
            ("GET", "/state?x=1", {}, b"", 200, "application/json"),
            ("POST", "/", {"Content-Length": "2"}, b"{}", 405, None),
            ("DELETE", "/state", {}, b"", 405, None),
            ("OPTIONS", "/events", {}, b"", 405, None),
            ("GET", "/nope", {}, b"", 404, None),
            ("GET", "/../../etc/passwd", {}, b"", 404, None),
            ("GET", "/index.html", {}, b"", 404, None),
            ("GET", "/state", {"Content-Length": "5"}, b"hello", 413, None),
            ("GET", "/", big, b"", 431, None),
            ("GET", "/" + "a" * 40000, {}, b"", 414, None),
            ("GET", "/state%00.html", {}, b"", 404, None),
            ("GET", "/state%2F", {}, b"", 404, None),
            ("GET", "/%73tate", {}, b"", 404, None),
            ("HEAD", "/events", {}, b"", 200, "text/event-stream; charset=utf-8"),
        ]
        for method, path, headers, body, status, kind in cases:
            with self.subTest(method=method, path=path[:30]):
                got, fields, content = request(station.url, method, path, headers, body)
                if status is None:
                    self.assertTrue(got is None or 400 <= got < 500, got)
                    continue
                self.assertEqual(got, status)
                if kind:
                    self.assertEqual(fields.get("content-type"), kind)
                if status == 405:
                    self.assertEqual(fields.get("allow"), "GET, HEAD")
                for name, value in SECURITY_HEADERS.items():
                    self.assertEqual(fields.get(name), value)
                if method == "HEAD":
                    self.assertEqual(content, b"")
        # The station went on through all of that.
        got, _, content = request(station.url, path="/state")
        self.assertEqual(got, 200)
        self.assertEqual(json.loads(content)["station"]["source"], "folder")

    def test_at_most_32_watchers(self):
        station = self.bench.station("--image", SMALL_IMAGE)
        # Ten hosts of four pages each: within what one host may hold, beyond the station's cap.
        streams = [EventStream(station.url, source=f"127.0.0.{2 + n // 4}") for n in range(40)]
        statuses = [s.status for s in streams]
        self.assertEqual(statuses.count(200), 32, statuses)
        self.assertEqual(statuses.count(503), 8, statuses)
        for stream in streams:
            if stream.status == 200:
                self.assertIsNotNone(stream.read_until(lambda e: e[1] == "snapshot", 5))
        # HEAD says what GET would.
        self.assertEqual(request(station.url, "HEAD", "/events")[0], 503)
        # A place that frees is taken again, as soon as the station has seen it go.
        for stream in [s for s in streams if s.status == 200][:5]:
            stream.close()
        deadline = time.monotonic() + 10
        again = EventStream(station.url)
        while again.status != 200 and time.monotonic() < deadline:
            again.close()
            time.sleep(0.05)
            again = EventStream(station.url)
        self.assertEqual(again.status, 200)
        for stream in streams + [again]:
            stream.close()

    def test_a_client_that_never_reads_is_dropped_and_units_go_on(self):
        station = self.bench.station(env={"Q57TM3DL_TEST_CLIENT_BACKLOG": "32768"})
        stalled = EventStream(station.url, read=False, receive_buffer=4096)
        # Its socket holds a whole run's events, however late this thread gets to read them.
        watcher = EventStream(station.url, receive_buffer=4 << 20)
        ends = []

        def watch():  # a client that reads as events come
            for name in ["left", "right"]:
                ends.append(watcher.read_until(
                    lambda e, n=name: e[1] == "ended" and e[2]["slot"] == n, 90))
        reader = threading.Thread(target=watch)
        reader.start()
        units = [self.bench.sim(), self.bench.sim()]
        for name, unit in zip(["left", "right"], units):
            station.plug(name, unit)
        for name in ["left", "right"]:
            self.assertIsNotNone(station.wait_for(
                lambda e, n=name: e["event"] == "started" and e["slot"] == n, 30))
        # The station held up until a worker's reports fill most of its pipe: it then takes more
        # than a client's backlog in one go, which drops no client that reads.
        self.assertTrue(station.held_until(lambda: station.most_waiting_in_a_pipe() >= 40000, 30))
        for name in ["left", "right"]:
            event = station.wait_for(ended(name), 60)
            self.assertIsNotNone(event, "".join(station.stderr))
            self.assertEqual(event["result"], "ok")
        reader.join()
        dropped = station.wait_for(lambda e: e["event"] == "output_dropped", 10)
        self.assertIsNotNone(dropped)
        self.assertEqual(dropped["what"],
                         "dashboard client 127.0.0.1:%d" % stalled.sock.getsockname()[1])
        self.assertEqual(station.wait_for(lambda e: e["event"] == "output_dropped", 1, 2), None,
                         ([e for e in station.events if e["event"] == "output_dropped"],
                          "stalled", stalled.sock.getsockname(), "watcher",
                          watcher.sock.getsockname()))
        # The one that reads got everything, in order, and was never dropped.
        self.assertTrue(all(ends), watcher.events[-3:])
        ids = [int(i.split(":")[1]) for i, _, _ in watcher.events]
        self.assertEqual(ids, sorted(ids))
        self.assertIsNone(station.process.poll())
        stalled.close()
        watcher.close()

    def test_state_is_what_the_events_built(self):
        station = self.bench.station("--image", SMALL_IMAGE)
        stream = EventStream(station.url)
        units = {name: self.bench.sim() for name in ["a", "b"]}
        failing = self.bench.sim("--error-after", "5")
        for name in ["a", "b"]:
            station.plug(name, units[name])
        station.plug("d", failing)
        with open(os.path.join(self.bench.folder, "not-a-port"), "w"):
            pass
        for name in ["a", "b", "d"]:
            self.assertIsNotNone(stream.read_until(
                lambda e, n=name: e[1] == "ended" and e[2]["slot"] == n, 60), name)
        station.pull("b")
        self.assertIsNotNone(stream.read_until(
            lambda e: e[1] == "tile" and e[2]["slot"] == "b" and e[2]["state"] == "empty", 10))

        def built():
            slots, tally = {}, None
            for _, name, data in stream.events:
                if name == "snapshot":
                    slots = {t["slot"]: t for t in data["slots"]}
                    tally = data["tally"]
                elif name == "tile":
                    slots[data["slot"]] = data
                elif name == "tally":
                    tally = data["tally"]
            return slots, tally

        def same(state):
            slots, tally = built()
            keys = ["ok", "failed", "failed_by_code", "no_answer", "interrupted"]
            return (tally is not None and list(slots) == [t["slot"] for t in state["slots"]]
                    and all(tile == slots[tile["slot"]] for tile in state["slots"])
                    and all(state["tally"][key] == tally[key] for key in keys))

        # The state asked for now is what the stream builds once it has read as far.
        _, _, content = request(station.url, path="/state")
        state = json.loads(content)
        stream.read_until(lambda e: same(state), 10)
        slots, tally = built()
        self.assertEqual([t["slot"] for t in state["slots"]], list(slots))
        for tile in state["slots"]:
            self.assertEqual(tile, slots[tile["slot"]])
        for key in ["ok", "failed", "failed_by_code", "no_answer", "interrupted"]:
            self.assertEqual(state["tally"][key], tally[key])
        words = {t["slot"]: t["state"] for t in state["slots"]}
        self.assertEqual(words, {"a": "ok", "b": "empty", "d": "failed", "not-a-port": "not-a-port"})
        self.assertEqual(state["tally"]["failed_by_code"], {"009": 1})
        stream.close()

    def test_tiles_show_the_state_the_station_decided(self):
        """Entries that change under a run or a second name: the tile says what the station does
        with the slot, not what a replay of the events guessed."""
        station = self.bench.station("--image", SMALL_IMAGE)
        unit = self.bench.sim()
        held = self.bench.sim("--stall-after-line", "2", "--stall-seconds", "600")

        def tile(slot):
            _, _, content = request(station.url, path="/state")
            return {t["slot"]: t for t in json.loads(content)["slots"]}.get(slot)

        def seen(slot):
            """Once a new entry `slot` is a slot, the station has looked at every change before."""
            with open(os.path.join(self.bench.folder, slot), "w"):
                pass
            self.assertIsNotNone(station.wait_for(
                lambda e: e["event"] == "plugged" and e["slot"] == slot, 10), slot)

        # A second name of a unit, removed: an empty slot, no longer a name of anything.
        station.plug("a", unit)
        self.assertIsNotNone(station.wait_for(ended("a"), 30))
        station.plug("c", unit)
        self.assertIsNotNone(station.wait_for(
            lambda e: e["event"] == "alias" and e["slot"] == "c", 10))
        station.pull("c")
        seen("marker-1")
        self.assertEqual(tile("c")["state"], "empty")

        # A unit pulled during its run and its entry made again as a plain file before the run
        # ends: once it has ended, the slot is what the entry is now, never to be probed.
        station.plug("h", held)
        self.assertIsNotNone(station.wait_for(
            lambda e: e["event"] == "progress" and e["slot"] == "h"
            and e["activity"] == "sending", 10))

        def swap():
            station.pull("h")
            with open(os.path.join(self.bench.folder, "h"), "w"):
                pass
            return True

        self.assertTrue(station.held_until(swap, 5))
        self.assertIsNotNone(station.wait_for(ended("h"), 10))
        seen("marker-2")
        self.assertEqual(tile("h")["state"], "not-a-port")
        self.assertEqual(
            [e["serial_port"] for e in station.events
             if e["event"] == "plugged" and e["slot"] == "h"], [True, False])

    def test_a_returning_browser_resumes_or_starts_from_a_snapshot(self):
        station = self.bench.station("--image", SMALL_IMAGE)
        first = EventStream(station.url)
        unit = self.bench.sim()
        station.plug("a", unit)
        self.assertIsNotNone(first.read_until(lambda e: e[1] == "started", 30))
        last_id = first.events[-1][0]
        first.close()
        self.assertIsNotNone(station.wait_for(ended("a"), 30))
        boot = last_id.split(":")[0]
        cases = [
            (last_id, False),                  # resumes after its last event
            (f"{boot}:999999999", True),       # an id this station never gave
            ("0123456789abcdef:5", True),      # an id of another station's run
            ("rubbish", True),
        ]
        for given, snapshot in cases:
            with self.subTest(last_event_id=given):
                stream = EventStream(station.url, last_event_id=given)
                self.assertIsNotNone(stream.read_until(lambda e: e[1] in ("snapshot", "ended"), 5))
                self.assertEqual(stream.events[0][1] == "snapshot", snapshot, stream.events[:2])
                if not snapshot:
                    self.assertGreater(int(stream.events[0][0].split(":")[1]),
                                       int(last_id.split(":")[1]))
                stream.close()


class DashboardStart(unittest.TestCase):
    def test_an_address_that_cannot_serve_stops_the_start(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        bench = Bench()
        try:
            cases = [
                (f"127.0.0.1:{port}", "Address already in use"),
                (str(port), "Address already in use"),
                ("192.0.2.1:8057", "Cannot assign requested address"),
                ("1.2.3.4.5:80", "--http 1.2.3.4.5:80"),
                ("::1:8057", "[ADDR:]PORT"),
                ("127.0.0.1:70000", "[ADDR:]PORT"),
                ("127.0.0.1:", "[ADDR:]PORT"),
            ]
            for given, said in cases:
                with self.subTest(http=given):
                    done = subprocess.run([CLI, "--station", "--json", "--http", given, bench.folder],
                                          capture_output=True, text=True, timeout=20,
                                          env={**os.environ, "XDG_STATE_HOME": bench.root})
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertIn(said, done.stderr)
                    self.assertEqual(done.stdout, "")  # no slot, not even the station's start
        finally:
            taken.close()
            bench.close()

    def test_the_page_goes_with_the_station_only(self):
        done = subprocess.run([CLI, "--http", "8057", "/dev/null"], capture_output=True, text=True,
                              timeout=20)
        self.assertEqual(done.returncode, 2)
        self.assertIn("--http goes with --station", done.stderr)


if __name__ == "__main__":
    unittest.main()
