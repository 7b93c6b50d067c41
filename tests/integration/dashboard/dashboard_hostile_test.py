"""The dashboard against hostile clients on the line's network, from plain sockets: idle and
trickling sockets that fill every place, streams that never read or whose peer vanished, a Host
that is not the station's, heads the server library would answer itself, a burst of entries and
entries whose names differ only in bytes that are not UTF-8. Other hosts are played from other
loopback addresses (127.0.0.2 and up); a vanished peer lives in a network namespace of its own."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

from sse_client import (EventStream, connect, exchange, host_field, parse_answer, request,
                        wait_closed)
from station_fixture import Bench

# The dashboard's limits, as cli/README.md gives them.
PER_ADDRESS_CONNECTIONS = 16
PER_ADDRESS_STREAMS = 8
CONNECTIONS = 64
STREAMS = 32
HEAD_DEADLINE = 10  # seconds for a whole request head

SECURITY_HEADERS = {
    "x-content-type-options": "nosniff",
    "x-frame-options": "DENY",
    "referrer-policy": "no-referrer",
    "cache-control": "no-store",
    "content-security-policy": "default-src 'none'; script-src 'self'; style-src 'self'; "
                               "connect-src 'self'; img-src 'self'; base-uri 'none'; "
                               "form-action 'none'; frame-ancestors 'none'",
}


def other_host(n):
    """The n-th other host on the line (n from 0): 127.0.0.2, 127.0.0.3, ..."""
    return f"127.0.{(n + 2) // 250}.{(n + 2) % 250}"


def dropped_client(sock):
    """Matches the output_dropped event that names this client's socket."""
    port = sock.getsockname()[1]
    return lambda e: e["event"] == "output_dropped" and e["what"].endswith(f":{port}")


class Trickle:
    """Sockets that send a request head one byte a second, for ever, until the server closes
    them: the slow loris. Each socket's end is noted."""

    HEAD = b"GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + b"y" * 30000

    def __init__(self, url, sources):
        self.sockets = [connect(url, source) for source in sources]
        self.closed = [False] * len(self.sockets)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        at = 0
        while not self.stop.is_set() and not all(self.closed):
            for n, s in enumerate(self.sockets):
                if self.closed[n]:
                    continue
                try:
                    s.send(self.HEAD[at:at + 1], socket.MSG_DONTWAIT)
                except OSError:
                    self.closed[n] = True
            at += 1
            self.stop.wait(1)

    def wait_all_closed(self, seconds):
        """True once the server has ended every socket (a bound on a hang)."""
        deadline = time.monotonic() + seconds
        for s in self.sockets:
            done, _ = wait_closed(s, max(0.1, deadline - time.monotonic()))
            if not done:
                return False
        return True

    def close(self):
        self.stop.set()
        self.thread.join()
        for s in self.sockets:
            s.close()


class PlacesForTheOperator(unittest.TestCase):
    """Whatever holds the sockets, the operator's next request is answered."""

    def setUp(self):
        self.bench = Bench()
        self.addCleanup(self.bench.close)

    def test_idle_sockets_in_every_place_then_state(self):
        station = self.bench.station()
        cases = [
            ("64 from one address", [other_host(0)] * CONNECTIONS),
            ("64 from 64 addresses", [other_host(n) for n in range(CONNECTIONS)]),
        ]
        for name, sources in cases:
            with self.subTest(name):
                idle = [connect(station.url, source) for source in sources]
                try:
                    # While they are held, a host of its own is answered.
                    got, _, content = request(station.url, path="/state", source="127.0.0.1")
                    self.assertEqual(got, 200)
                    self.assertIn("station", json.loads(content))
                    # None says a whole head in time: every one is ended, none held for ever.
                    for s in idle:
                        done, _ = wait_closed(s, HEAD_DEADLINE + 20)
                        self.assertTrue(done, "an idle socket still held")
                finally:
                    for s in idle:
                        s.close()
                # Then nothing is left waiting in the listen queue: answered at once.
                got, _, _ = request(station.url, path="/state")
                self.assertEqual(got, 200)

    def test_slow_loris_locks_nobody_out(self):
        station = self.bench.station()
        cases = [
            ("64 from one address", [other_host(0)] * CONNECTIONS),
            ("16 from each of 4 addresses",
             [other_host(n // PER_ADDRESS_CONNECTIONS) for n in range(CONNECTIONS)]),
        ]
        for name, sources in cases:
            with self.subTest(name):
                trickle = Trickle(station.url, sources)
                try:
                    for _ in range(3):  # while they trickle, again and again
                        got, fields, _ = request(station.url, path="/state")
                        self.assertEqual(got, 200)
                        got, _, _ = request(station.url, path="/")
                        self.assertEqual(got, 200)
                    # A whole head has a deadline: every trickle is ended while it trickles.
                    self.assertTrue(trickle.wait_all_closed(HEAD_DEADLINE + 20))
                finally:
                    trickle.close()

    def test_a_head_too_slow_is_answered_408_with_the_headers(self):
        station = self.bench.station()
        with connect(station.url) as s:
            s.sendall(b"GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            done, data = wait_closed(s, HEAD_DEADLINE + 20)
        self.assertTrue(done)
        status, fields, _ = parse_answer(data)
        self.assertEqual(status, 408)
        for header, value in SECURITY_HEADERS.items():
            self.assertEqual(fields.get(header), value, header)

    def test_silent_streams_leave_room_for_others(self):
        station = self.bench.station()
        silent = [EventStream(station.url, source=other_host(0)) for _ in range(STREAMS)]
        self.addCleanup(lambda: [s.close() for s in silent])
        statuses = [s.status for s in silent]
        self.assertEqual(statuses.count(200), PER_ADDRESS_STREAMS, statuses)
        self.assertEqual(statuses.count(503), STREAMS - PER_ADDRESS_STREAMS, statuses)
        refused = [s for s in silent if s.status == 503][0]
        for header, value in SECURITY_HEADERS.items():
            self.assertEqual(refused.headers.get(header), value, header)
        # The same host still loads the page and polls /state; HEAD says what GET would.
        for method, path, status in [("GET", "/", 200), ("GET", "/state", 200),
                                     ("HEAD", "/events", 503)]:
            with self.subTest(method=method, path=path):
                got, _, _ = request(station.url, method, path, source=other_host(0))
                self.assertEqual(got, status)
        # Another host gets a stream of its own.
        operator = EventStream(station.url)
        self.addCleanup(operator.close)
        self.assertEqual(operator.status, 200)
        self.assertIsNotNone(operator.read_until(lambda e: e[1] == "snapshot", 5))

    def test_a_stream_that_takes_nothing_is_dropped_and_said(self):
        # A snapshot far larger than the socket's buffers: it stays in the stream's queue.
        for n in range(100):
            os.symlink("/dev/null", os.path.join(self.bench.folder, f"entry-{n:03}-" + "x" * 200))
        station = self.bench.station()
        silent = EventStream(station.url, read=False, receive_buffer=4096)
        self.addCleanup(silent.close)
        said = station.wait_for(dropped_client(silent.sock), 90)
        self.assertIsNotNone(said, "a stream that took nothing was never said dropped")
        self.assertTrue(said["what"].startswith("dashboard client 127.0.0.1:"), said)
        done, _ = wait_closed(silent.sock, 10)
        self.assertTrue(done)


class NetworkNamespaces:
    """Two network namespaces joined by a veth pair, 192.0.2.1 (the station's) and 192.0.2.2
    (the peer's): made for the test and deleted after it. Nothing of the machine's own network
    changes."""

    def __init__(self):
        tag = str(os.getpid())
        self.station, self.peer = f"q57st{tag}", f"q57pe{tag}"
        self.made = []
        steps = [
            ["ip", "netns", "add", self.station],
            ["ip", "netns", "add", self.peer],
            ["ip", "-n", self.station, "link", "add", "vst", "type", "veth", "peer", "name", "vpe",
             "netns", self.peer],
            ["ip", "-n", self.station, "addr", "add", "192.0.2.1/30", "dev", "vst"],
            ["ip", "-n", self.peer, "addr", "add", "192.0.2.2/30", "dev", "vpe"],
            ["ip", "-n", self.station, "link", "set", "vst", "up"],
            ["ip", "-n", self.peer, "link", "set", "vpe", "up"],
            ["ip", "-n", self.station, "link", "set", "lo", "up"],
        ]
        for step in steps:
            done = subprocess.run(step, capture_output=True, text=True)
            if done.returncode != 0:
                self.close()
                raise unittest.SkipTest(f"no network namespace here: {' '.join(step)}: "
                                        f"{done.stderr.strip()}")
            if step[1:3] == ["netns", "add"]:
                self.made.append(step[3])

    def cut(self):
        """The peer's link goes down: whatever the station sends it is lost, unanswered."""
        subprocess.run(["ip", "-n", self.peer, "link", "set", "vpe", "down"], check=True)

    def close(self):
        for name in self.made:
            subprocess.run(["ip", "netns", "del", name], capture_output=True)


PEER = r"""
import socket, sys
s = socket.create_connection(("192.0.2.1", int(sys.argv[1])), timeout=10)
s.sendall(b"GET /events HTTP/1.1\r\nHost: 192.0.2.1:" + sys.argv[1].encode() + b"\r\n\r\n")
data = b""
while b"event: snapshot" not in data:
    data += s.recv(65536)
print(s.getsockname()[1], flush=True)
sys.stdin.read()  # then holds the socket, reading nothing, until the test ends it
"""


class VanishedPeer(unittest.TestCase):
    def test_a_stream_whose_peer_vanished_is_noticed(self):
        if os.geteuid() != 0 or shutil.which("ip") is None:
            self.skipTest("network namespaces need root and iproute2")
        spaces = NetworkNamespaces()
        self.addCleanup(spaces.close)
        bench = Bench()
        self.addCleanup(bench.close)
        station = bench.station(http="192.0.2.1:0", prefix=["ip", "netns", "exec", spaces.station])
        port = station.url.rsplit(":", 1)[1].strip("/")
        peer = subprocess.Popen(["ip", "netns", "exec", spaces.peer, sys.executable, "-c", PEER,
                                 port], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (peer.kill(), peer.wait()))
        peer_port = peer.stdout.readline().strip()
        self.assertTrue(peer_port.isdigit(), "the peer did not get its snapshot")
        spaces.cut()
        # Noticed within a minute (TCP_USER_TIMEOUT after a keep-alive comment); the bound here
        # only ends a hang.
        said = station.wait_for(lambda e: e["event"] == "output_dropped" and
                                e["what"] == f"dashboard client 192.0.2.2:{peer_port}", 120)
        self.assertIsNotNone(said, "the vanished peer's stream was never noticed")


class WhatIsAnswered(unittest.TestCase):
    def setUp(self):
        self.bench = Bench()
        self.addCleanup(self.bench.close)

    def assert_headers(self, fields, what):
        for header, value in SECURITY_HEADERS.items():
            self.assertEqual(fields.get(header), value, f"{what}: {header}")

    def test_a_host_that_is_not_the_stations_gets_421(self):
        cases = [
            # --http, --http-host..., Host, status
            ("127.0.0.1:0", [], "{addr}", 200),
            ("127.0.0.1:0", [], "127.0.0.1", 200),
            ("127.0.0.1:0", [], "localhost:{port}", 200),
            ("127.0.0.1:0", [], "LocalHost.:{port}", 200),
            ("127.0.0.1:0", [], "rebind.example:{port}", 421),  # DNS rebinding
            ("127.0.0.1:0", [], "127.0.0.1.rebind.example:{port}", 421),
            ("127.0.0.1:0", [], "127.0.0.2:{port}", 421),
            ("127.0.0.1:0", [], "[::1]:{port}", 421),
            ("127.0.0.1:0", [], "localhost:{port}x", 400),
            ("127.0.0.1:0", [], "", 400),
            ("127.0.0.1:0", [], None, 400),  # HTTP/1.1 needs a Host
            ("127.0.0.1:0", ["line-pc", "bench7.line"], "LINE-PC:{port}", 200),
            ("127.0.0.1:0", ["line-pc", "bench7.line"], "bench7.line", 200),
            ("127.0.0.1:0", ["line-pc"], "line-pc.rebind.example", 421),
            ("[::1]:0", [], "[::1]:{port}", 200),
            ("[::1]:0", [], "[0:0::1]:{port}", 200),
            ("[::1]:0", [], "::1", 400),
            ("[::1]:0", [], "127.0.0.1:{port}", 421),
            ("localhost:0", [], "localhost:{port}", 200),
        ]
        stations = {}
        for http, names, host, status in cases:
            with self.subTest(http=http, names=names, host=host):
                key = (http, tuple(names))
                if key not in stations:
                    options = [a for name in names for a in ("--http-host", name)]
                    bench = Bench()  # a folder of its own: one station to a folder
                    self.addCleanup(bench.close)
                    try:
                        stations[key] = bench.station(*options, http=http)
                    except RuntimeError as e:
                        if http.startswith("[::1]"):
                            self.skipTest(f"no IPv6 loopback here: {e}")
                        raise
                url = stations[key].url
                port = url.rsplit(":", 1)[1].strip("/")
                given = None if host is None else host.format(addr=host_field(url), port=port)
                for path in ["/", "/state", "/events"]:
                    got, fields, content = request(url, path=path, headers={"Host": given})
                    self.assertEqual(got, status, path)
                    self.assert_headers(fields, f"{host} {path}")
                    if status != 200:
                        self.assertNotIn(b"image_sha256", content)
        # HTTP/1.0 sends no Host: it is served.
        url = stations[("127.0.0.1:0", ())].url
        status, _, _ = parse_answer(exchange(url, b"GET /state HTTP/1.0\r\n\r\n"))
        self.assertEqual(status, 200)

    def test_heads_the_library_would_refuse_get_one_answer_with_the_headers(self):
        station = self.bench.station()
        host = f"Host: {host_field(station.url)}\r\n".encode()
        cases = [
            # what, raw request, status
            ("negative length", b"GET /state HTTP/1.1\r\n" + host + b"Content-Length: -1\r\n\r\n",
             400),
            ("two lengths", b"GET / HTTP/1.1\r\n" + host +
             b"Content-Length: 1\r\nContent-Length: 2\r\n\r\nx", 400),
            ("a body", b"GET /state HTTP/1.1\r\n" + host + b"Content-Length: 5\r\n\r\nhello", 413),
            ("a chunked body", b"GET / HTTP/1.1\r\n" + host +
             b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 413),
            ("a long URI", b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\n" + host + b"\r\n", 414),
            ("a long head", b"GET / HTTP/1.1\r\n" + host + b"X-Filler: " + b"x" * 40000 +
             b"\r\n\r\n", 431),
            ("many fields", b"GET / HTTP/1.1\r\n" + host + b"X-A: b\r\n" * 3000 + b"\r\n", 431),
            ("tiny fields", b"GET / HTTP/1.1\r\n" + host + b"X:a\r\n" * 3000 + b"\r\n", 431),
            ("many cookies", b"GET / HTTP/1.1\r\n" + host + b"Cookie: " + b"a;" * 7000 +
             b"\r\n\r\n", 431),
            ("many parameters", b"GET /state?" + b"a&" * 1900 + b" HTTP/1.1\r\n" + host +
             b"\r\n", 431),
            ("one long field", b"GET /state HTTP/1.1\r\n" + host + b"X-Filler: " + b"x" * 15000 +
             b"\r\n\r\n", 200),
            ("a browser's fields", b"GET /state?a=1&b=2 HTTP/1.1\r\n" + host +
             b"X-A: b\r\n" * 60 + b"Cookie: " + b"a=b; " * 30 + b"\r\n\r\n", 200),
            ("HTTP/2.0", b"GET / HTTP/2.0\r\n" + host + b"\r\n", 505),
            ("HTTP/1.2", b"GET / HTTP/1.2\r\n" + host + b"\r\n", 505),
            ("no Host", b"GET / HTTP/1.1\r\n\r\n", 400),
            ("two Hosts", b"GET / HTTP/1.1\r\n" + host + host + b"\r\n", 400),
            ("binary", b"\x00\x01\x02\x03\r\n\r\n", 400),
            ("no version", b"GET /\r\n" + host + b"\r\n", 400),
            ("a field without a colon", b"GET / HTTP/1.1\r\n" + host + b"Nonsense\r\n\r\n", 400),
            ("space before the colon", b"GET / HTTP/1.1\r\n" + host + b"X-A : b\r\n\r\n", 400),
            ("a folded field", b"GET / HTTP/1.1\r\n" + host + b"X-A: b\r\n c\r\n\r\n", 400),
            ("POST", b"POST / HTTP/1.1\r\n" + host + b"Content-Length: 2\r\n\r\n{}", 405),
            ("a NUL in the path", b"GET /state%00.html HTTP/1.1\r\n" + host + b"\r\n", 404),
            ("a plain GET", b"GET /state HTTP/1.1\r\n" + host + b"\r\n", 200),
            # One request per connection: a second one never reaches the library unchecked.
            ("a second request", b"GET /app.css HTTP/1.1\r\n" + host + b"Connection: keep-alive"
             b"\r\n\r\nGET /state HTTP/1.1\r\nHost: rebind.example\r\n\r\n", 200),
        ]
        for what, raw, status in cases:
            with self.subTest(what):
                data = exchange(station.url, raw)
                got, fields, _ = parse_answer(data)
                self.assertEqual(got, status, data[:300])
                # One answer, whole: one status line.
                self.assertEqual(len(re.findall(rb"(?:^|\r\n)HTTP/1\.[01] \d{3} ", data)), 1,
                                 data[:600])
                self.assert_headers(fields, what)
                if status == 405:
                    self.assertEqual(fields.get("allow"), "GET, HEAD")
        got, _, _ = request(station.url, path="/state")
        self.assertEqual(got, 200)

    def test_a_burst_of_100_entries_costs_one_snapshot(self):
        station = self.bench.station()
        reader = EventStream(station.url)
        self.addCleanup(reader.close)
        self.assertIsNotNone(reader.read_until(lambda e: e[1] == "snapshot", 5))
        # The station is held while the entries appear, so that it finds them all in one turn.
        station.process.send_signal(signal.SIGSTOP)
        try:
            for n in range(100):
                os.symlink("/dev/null", os.path.join(self.bench.folder, f"entry-{n:03}"))
        finally:
            station.process.send_signal(signal.SIGCONT)
        # Every entry probed, as the snapshot and the tiles after it tell: no serial port.
        view = {}

        def built(event):
            if event[1] == "snapshot":
                view.clear()
                view.update({t["slot"]: t["state"] for t in event[2]["slots"]})
            elif event[1] == "tile":
                view[event[2]["slot"]] = event[2]["state"]
            return len(view) == 100 and set(view.values()) == {"not-a-port"}
        self.assertIsNotNone(reader.read_until(built, 20), view)
        snapshots = [e for e in reader.events if e[1] == "snapshot"]
        self.assertEqual(len(snapshots), 2, [len(s[2]["slots"]) for s in snapshots])
        self.assertIsNone(station.wait_for(lambda e: e["event"] == "output_dropped", 0.1))
        self.assertFalse(reader.closed)

    def test_names_that_differ_only_in_bytes_not_utf8_are_two_slots(self):
        names = [b"bay-\xff", b"bay-\xfe", b"bay-\xef\xbf\xbd", b"bay-%FF", b"bay-%25FF",
                 "bay-ü".encode()]
        folder = os.fsencode(self.bench.folder)
        for name in names:
            os.symlink(b"/dev/null", os.path.join(folder, name))
        station = self.bench.station()
        _, _, content = request(station.url, path="/state")
        slots = json.loads(content)["slots"]
        self.assertEqual(len(slots), len(names))
        keys = [slot["key"] for slot in slots]
        self.assertEqual(len(set(keys)), len(names), keys)
        # A name that is UTF-8 is its own key; the rest say their bytes.
        by_key = {slot["key"]: slot for slot in slots}
        self.assertEqual(by_key["bay-ü"]["slot"], "bay-ü")
        self.assertIn("bay-%FF", keys)
        self.assertIn("bay-%25FF", keys)
        self.assertIn("bay-%2525FF", keys)

    def test_the_page_in_the_browsers_first_language(self):
        station = self.bench.station()
        cases = [("ja, en", "ja"), ("en, ja", "en"), ("ja;q=0.5, en;q=0.5", "ja"),
                 ("en-GB, ja-JP", "en"), ("ja-JP, en-US", "ja")]
        for header, lang in cases:
            with self.subTest(header):
                _, _, page = request(station.url, headers={"Accept-Language": header})
                self.assertIn(f'<html lang="{lang}">'.encode(), page)


if __name__ == "__main__":
    unittest.main()
