"""The station's /metrics from Prometheus's side: after a shift of units ok, failed and pulled
mid-run, the counts equal the station's tally and its store; the text passes `promtool check
metrics` and parses with Debian's prometheus_client; the route is read-only like every other; the
station still runs on one thread; and Debian's Prometheus, with contrib/prometheus's scrape
configuration and rules, scrapes it."""

import json
import os
import shutil
import subprocess
import time
import unittest
import urllib.parse
import urllib.request

import yaml

from prometheus_client.parser import text_string_to_metric_families

from sse_client import EventStream, request
from station_fixture import CLI, SMALL_IMAGE, Bench, free_port

PROMTOOL = shutil.which("promtool")
PROMETHEUS = shutil.which("prometheus")
CONTRIB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "contrib",
                       "prometheus")
CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8"


def ended(slot):
    return lambda e: e["event"] == "ended" and e["slot"] == slot


def samples(text):
    """{(name, frozenset of labels): value} of every sample."""
    found = {}
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            found[(sample.name, frozenset(sample.labels.items()))] = sample.value
    return found


def units_by(found, *keys):
    """q57tm3dl_units_total summed by the given labels."""
    sums = {}
    for (name, labels), value in found.items():
        if name != "q57tm3dl_units_total":
            continue
        labels = dict(labels)
        key = tuple(labels[k] for k in keys)
        sums[key] = sums.get(key, 0) + value
    return sums


class DashboardMetrics(unittest.TestCase):
    def setUp(self):
        self.bench = Bench()
        self.addCleanup(self.bench.close)

    def test_a_shift_counted_as_the_tally_and_the_store_count_it(self):
        labels = os.path.join(self.bench.root, "labels.txt")
        with open(labels, "w") as f:
            f.write("good\tBay 1\nbad\tBay 2\n")
        station = self.bench.station("--image", SMALL_IMAGE, "--labels", labels)
        # Two units ok one after the other, two that report an error (009), one pulled mid-run
        # (012), and a slot whose unit never came.
        for n in range(2):
            station.plug("good", self.bench.sim())
            self.assertIsNotNone(station.wait_for(ended("good"), 60, n + 1),
                                 "".join(station.stderr))
            station.pull("good")
            self.assertIsNotNone(station.wait_for(
                lambda e: e["event"] == "removed" and e["slot"] == "good", 10, n + 1))
        for n in range(2):
            station.plug("bad", self.bench.sim("--error-after", "5"))
            self.assertIsNotNone(station.wait_for(ended("bad"), 60, n + 1))
            station.pull("bad")
            self.assertIsNotNone(station.wait_for(
                lambda e: e["event"] == "removed" and e["slot"] == "bad", 10, n + 1))
        station.plug("pulled", self.bench.sim("--pace"))
        self.assertIsNotNone(station.wait_for(
            lambda e: e["event"] == "progress" and e["slot"] == "pulled" and e["percent"] >= 2, 30))
        station.pull("pulled")
        pulled = station.wait_for(ended("pulled"), 20)
        self.assertEqual((pulled["result"], pulled["failure_code"]), ("failed", 12), pulled)
        with open(os.path.join(self.bench.folder, "not-a-port"), "w"):
            pass
        self.assertIsNotNone(station.wait_for(
            lambda e: e["event"] == "plugged" and e["slot"] == "not-a-port", 10))

        status, fields, body = request(station.url, path="/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(fields.get("content-type"), CONTENT_TYPE)
        self.assertEqual(fields.get("x-content-type-options"), "nosniff")
        text = body.decode()
        found = samples(text)

        # Against the tally of the same moment.
        _, _, state = request(station.url, path="/state")
        tally = json.loads(state)["tally"]
        by_result = units_by(found, "result")
        self.assertEqual(by_result.get(("ok",)), tally["ok"])
        self.assertEqual(by_result.get(("failed",)), tally["failed"])
        self.assertEqual(by_result.get(("no-device",), 0), tally["no_answer"])
        self.assertEqual(by_result.get(("interrupted",), 0), tally["interrupted"])
        by_code = {code: n for (result, code), n in units_by(found, "result", "code").items()
                   if result == "failed"}
        self.assertEqual(by_code, tally["failed_by_code"])
        self.assertEqual(units_by(found, "slot", "label", "result", "code"), {
            ("good", "Bay 1", "ok", "none"): 2,
            ("bad", "Bay 2", "ok", "none"): 0,
            ("bad", "Bay 2", "failed", "009"): 2,
            ("pulled", "", "ok", "none"): 0,
            ("pulled", "", "failed", "012"): 1,
            ("not-a-port", "", "ok", "none"): 0,
        })

        # Against the store of the same shift, as --history reads it.
        store = os.path.join(self.bench.root, "q57tm3dl", "runs.sqlite")
        history = subprocess.run([CLI, "--history", "--store", store, "--format", "json"],
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(history.returncode, 0, history.stderr)
        stored = {}
        for line in history.stdout.splitlines():
            run = json.loads(line)
            code = run["failure_code"] if run["result"] == "failed" else None
            key = (run["slot"], run["result"], f"{code:03d}" if code else "none")
            stored[key] = stored.get(key, 0) + 1
        counted = {(slot, result, code): n
                   for (slot, result, code), n in units_by(found, "slot", "result", "code").items()
                   if n > 0}
        self.assertEqual(counted, stored)

        # Durations: every run in one bucket or another, by result.
        self.assertEqual(found[("q57tm3dl_run_duration_seconds_count",
                                frozenset({("result", "ok")}))], 2)
        self.assertEqual(found[("q57tm3dl_run_duration_seconds_count",
                                frozenset({("result", "failed")}))], 3)
        # Each slot in exactly one state, as its tile has it.
        tiles = {t["slot"]: t["state"] for t in json.loads(state)["slots"]}
        states = {}
        for (name, labels), value in found.items():
            labels = dict(labels)
            if name == "q57tm3dl_slot_state" and value == 1:
                states.setdefault(labels["slot"], []).append(labels["state"])
        self.assertEqual(states, {slot: [word] for slot, word in tiles.items()})
        # No unit's serial or information line anywhere.
        self.assertNotIn("57000123", text)
        self.assertNotIn("Q57TM3 FW", text)
        # The build and the start.
        info = [dict(labels) for (name, labels) in found if name == "q57tm3dl_build_info"]
        self.assertEqual(len(info), 1)
        started = station.events[0]
        self.assertEqual(info[0]["image_sha256"], started["image_sha256"])
        self.assertEqual(info[0]["image_version"], started["version"])

        if PROMTOOL is None:
            self.skipTest("no promtool (Debian's prometheus)")
        lint = subprocess.run([PROMTOOL, "check", "metrics"], input=text, capture_output=True,
                              text=True, timeout=30)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)

    def test_read_only_and_on_one_thread(self):
        station = self.bench.station("--http-host", "station-01.line-1.example")
        port = urllib.parse.urlsplit(station.url).port
        cases = [
            # method, path, Host (None: the address reached), status
            ("GET", "/metrics", None, 200),
            ("HEAD", "/metrics", None, 200),
            ("GET", "/metrics?name=x", None, 200),
            ("POST", "/metrics", None, 405),
            ("PUT", "/metrics", None, 405),
            ("DELETE", "/metrics", None, 405),
            ("GET", "/metrics/", None, 404),
            ("GET", "/Metrics", None, 404),
            # A scrape by name needs the name given with --http-host.
            ("GET", "/metrics", f"station-01.line-1.example:{port}", 200),
            ("GET", "/metrics", f"localhost:{port}", 200),
            ("GET", "/metrics", f"station-02.line-1.example:{port}", 421),
        ]
        for method, path, host, status in cases:
            with self.subTest(method=method, path=path, host=host):
                got, fields, body = request(station.url, method, path,
                                            {"Host": host} if host else None)
                self.assertEqual(got, status)
                if status == 200:
                    self.assertEqual(fields.get("content-type"), CONTENT_TYPE)
                    self.assertEqual(body == b"", method == "HEAD")
                if status == 405:
                    self.assertEqual(fields.get("allow"), "GET, HEAD")
        # Watching pages are counted; the station never started a thread for any of it.
        clients = ("q57tm3dl_dashboard_clients", frozenset())
        self.assertEqual(samples(request(station.url, path="/metrics")[2].decode())[clients], 0)
        stream = EventStream(station.url)
        self.assertIsNotNone(stream.read_until(lambda e: e[1] == "snapshot", 5))
        self.assertEqual(samples(request(station.url, path="/metrics")[2].decode())[clients], 1)
        stream.close()
        self.assertEqual(os.listdir(f"/proc/{station.process.pid}/task"),
                         [str(station.process.pid)])

    def test_prometheus_scrapes_stations_with_the_shipped_configuration(self):
        if PROMETHEUS is None:
            self.skipTest("no prometheus (Debian's prometheus)")
        station = self.bench.station("--image", SMALL_IMAGE)
        station.plug("a", self.bench.sim())
        self.assertIsNotNone(station.wait_for(ended("a"), 60), "".join(station.stderr))
        # contrib/prometheus/prometheus.yml with this station as the line, by address and by
        # name, scraped every second.
        with open(os.path.join(CONTRIB, "prometheus.yml")) as f:
            config = yaml.safe_load(f)
        config["global"].update(scrape_interval="1s", evaluation_interval="1s")
        config["rule_files"] = [os.path.join(CONTRIB, name) for name in config["rule_files"]]
        (job,) = config["scrape_configs"]
        port = urllib.parse.urlsplit(station.url).port
        job.update(scrape_interval="1s", scrape_timeout="1s")
        job["static_configs"][0]["targets"] = [f"127.0.0.1:{port}", f"localhost:{port}"]
        path = os.path.join(self.bench.root, "prometheus.yml")
        with open(path, "w") as f:
            yaml.safe_dump(config, f)
        web = f"127.0.0.1:{free_port()}"
        with open(os.path.join(self.bench.root, "prometheus.log"), "w") as log:
            prometheus = subprocess.Popen(
                [PROMETHEUS, f"--config.file={path}", f"--web.listen-address={web}",
                 f"--storage.tsdb.path={os.path.join(self.bench.root, 'tsdb')}",
                 "--log.level=warn"], stdout=log, stderr=subprocess.STDOUT)

        def stop():
            prometheus.terminate()
            try:
                prometheus.wait(10)
            except subprocess.TimeoutExpired:
                prometheus.kill()
                prometheus.wait()
        self.addCleanup(stop)

        def api(what, **query):
            url = f"http://{web}/api/v1/{what}?" + urllib.parse.urlencode(query)
            with urllib.request.urlopen(url, timeout=5) as answer:
                return json.load(answer)["data"]

        def wait_for(what, matches, seconds=60):
            deadline = time.monotonic() + seconds
            last = None
            while time.monotonic() < deadline:
                try:
                    last = what()
                    if matches(last):
                        return last
                except OSError:  # not listening yet
                    pass
                time.sleep(0.2)
            self.fail(f"Prometheus never saw it: {last}")

        up = wait_for(lambda: api("query", query='up{job="q57tm3dl"}')["result"],
                      lambda r: len(r) == 2 and all(s["value"][1] == "1" for s in r))
        self.assertEqual({s["metric"]["line"] for s in up}, {"line-1"})
        units = wait_for(
            lambda: api("query", query='q57tm3dl_units_total{result="ok"}')["result"],
            lambda r: len(r) == 2)
        self.assertEqual({(s["metric"]["slot"], s["value"][1]) for s in units}, {("a", "1")})
        # The rules loaded and evaluated without error; none fires for a station that is well.
        groups = wait_for(lambda: api("rules")["groups"],
                          lambda g: g and not any(r["lastEvaluation"].startswith("0001-")
                                                  for r in g[0]["rules"]))
        rules = groups[0]["rules"]
        self.assertEqual(len(rules), 6)
        self.assertEqual([r["name"] for r in rules if r["health"] != "ok"], [])
        self.assertEqual([r["name"] for r in rules if r["state"] != "inactive"], [])


if __name__ == "__main__":
    unittest.main()
