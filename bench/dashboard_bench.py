#!/usr/bin/python3
"""The station's dashboard under load, against simulators on pseudo-terminals:
  - a link made in the folder to the `plugged` event's bytes on an SSE client's socket;
  - the same to the tile's change in headless Chromium's DOM;
  - 16 sockets x 3 units (paced) with 20 clients, one of them stalled, and without clients,
    against the wire bound of one paced download;
  - the station's CPU while idle: 16 entries, 5 clients, 60 s;
  - /metrics: a scrape's time with 64 slots writing; 16 x 3 scraped every second against the wire
    bound; the station's CPU while idle with 16 empty slots scraped every 15 s.
Run from the build tree: bench/dashboard_bench.py (env Q57_CLI, Q57_SIM; defaults to
build/native). Not run in CI: it takes about fourteen minutes; `dashboard_bench.py sse` runs the
first alone (about ten seconds), `dashboard_bench.py metrics` the two quick measurements of
/metrics (about two minutes), `dashboard_bench.py scraped` those and 16 x 3 scraped every second
(about six minutes)."""

import datetime
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests", "integration", "dashboard")
sys.path.insert(0, TESTS)
BUILD = os.path.join(HERE, "..", "build", "native")
os.environ.setdefault("Q57_CLI", os.path.join(BUILD, "cli", "q57tm3dl-cli"))
os.environ.setdefault("Q57_SIM", os.path.join(BUILD, "sim", "q57sim"))

from sse_client import EventStream, request  # noqa: E402
from station_fixture import CLI, Bench, Sim  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def sse_latency(rounds=100):
    bench = Bench()
    try:
        station = bench.station()
        stream = EventStream(station.url)
        stream.read_until(lambda e: e[1] == "snapshot", 5)
        delays = []
        from_event = []  # from the event's own time (to the millisecond) to its bytes
        for n in range(rounds):
            name = f"entry-{n}"
            start = time.monotonic()
            os.symlink("/dev/null", os.path.join(bench.folder, name))
            event = stream.read_until(lambda e, s=name: e[1] == "plugged" and e[2]["slot"] == s,
                                      5)
            delays.append((time.monotonic() - start) * 1000)
            made = datetime.datetime.fromisoformat(event[2]["time"]).timestamp()
            from_event.append((time.time() - made) * 1000)
            os.unlink(os.path.join(bench.folder, name))
            stream.read_until(lambda e, s=name: e[1] in ("removed", "dropped") and
                              e[2].get("slot") == s, 5)
            time.sleep(0.01)
        stream.close()
        return delays, from_event
    finally:
        bench.close()


def print_sse_latency():
    delays, from_event = sse_latency()
    print(f"link to the SSE bytes, {len(delays)} times: median {statistics.median(delays):.2f} ms, "
          f"max {max(delays):.2f} ms; the plugged event's own time to its bytes: median "
          f"{statistics.median(from_event):.2f} ms, max {max(from_event):.2f} ms (the event's time "
          f"is to the millisecond)", flush=True)


def dom_latency(rounds=50):
    from dashboard_browser_test import browser
    from selenium.webdriver.support.ui import WebDriverWait
    bench = Bench()
    driver = None
    try:
        station = bench.station()
        driver = browser(1366, 768)
        driver.get(station.url)
        WebDriverWait(driver, 10).until(
            lambda d: d.execute_script("return document.body.dataset.connection") == "live")
        # The page notes when each tile appears, in wall-clock milliseconds.
        driver.execute_script("""
          window.seen = {};
          new MutationObserver(() => {
            for (const t of document.querySelectorAll('.tile'))
              if (!(t.dataset.slot in window.seen))
                window.seen[t.dataset.slot] = performance.timeOrigin + performance.now();
          }).observe(document.getElementById('tiles'), {childList: true, subtree: true,
                                                        attributes: true});""")
        delays = []
        for n in range(rounds):
            name = f"entry-{n}"
            start = time.time() * 1000
            os.symlink("/dev/null", os.path.join(bench.folder, name))
            seen = WebDriverWait(driver, 5, poll_frequency=0.02).until(
                lambda d, s=name: d.execute_script("return window.seen[arguments[0]]", s))
            delays.append(seen - start)
            os.unlink(os.path.join(bench.folder, name))
            time.sleep(0.05)
        return delays
    finally:
        if driver:
            driver.quit()
        bench.close()


def paced_single():
    sim = Sim("--pace")
    try:
        start = time.monotonic()
        subprocess.run([CLI, sim.path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        return time.monotonic() - start
    finally:
        sim.stop()


def scraping(url, every, stop):
    """Asks for /metrics every `every` seconds until `stop` is set; the answers' statuses."""
    statuses = []

    def scrape():
        while not stop.wait(every):
            statuses.append(request(url, path="/metrics")[0])
    thread = threading.Thread(target=scrape, daemon=True)
    thread.start()
    return thread, statuses


def throughput_rounds(sockets, units, clients, stalled, scrape_every=None):
    """Each socket takes `units` units in a row: pulled when its run ends, the next at once.
    With `scrape_every`, /metrics is asked for that often meanwhile."""
    bench = Bench()
    try:
        station = bench.station()
        scrape_stop = threading.Event()
        if scrape_every:
            scraper, scrapes = scraping(station.url, scrape_every, scrape_stop)
        # Four pages to a host (127.0.0.2 and up): one host may hold 8 streams.
        stalled_streams = [EventStream(station.url, read=False, receive_buffer=4096,
                                       source=f"127.0.0.{2 + n // 4}") for n in range(stalled)]
        readers = [EventStream(station.url, source=f"127.0.0.{2 + n // 4}")
                   for n in range(stalled, clients)]
        if any(r.status != 200 for r in readers):
            raise RuntimeError(f"a client was refused: {[r.status for r in readers]}")
        stop = threading.Event()

        def drain(stream):
            while not stop.is_set() and not stream.closed:
                stream.read_until(lambda e: False, 0.5)
                stream.events.clear()
        threads = [threading.Thread(target=drain, args=(r,), daemon=True) for r in readers]
        for t in threads:
            t.start()
        sims = [bench.sim("--pace") for _ in range(sockets)]
        done = [0] * sockets
        start = time.monotonic()
        for n, sim in enumerate(sims):
            station.plug(f"socket-{n}", sim)
        while min(done) < units:
            event = station.arrivals.get(timeout=300)
            if event["event"] == "removed":
                # The station has seen the unit go: the next one goes in, as a person swaps
                # them (plugged again before it looked, it would be the same unit, never gone).
                n = int(event["slot"].split("-")[1])
                if done[n] < units:
                    station.plug(f"socket-{n}", sims[n])
                continue
            if event["event"] != "ended":
                continue
            if event["result"] != "ok":
                raise RuntimeError(f"a unit failed: {event}")
            n = int(event["slot"].split("-")[1])
            done[n] += 1
            station.pull(f"socket-{n}")
        elapsed = time.monotonic() - start
        stop.set()
        for t in threads:
            t.join()
        scrape_stop.set()
        if scrape_every:
            scraper.join()
            if set(scrapes) != {200}:
                raise RuntimeError(f"a scrape was not answered: {scrapes}")
        dropped = [e for e in station.events if e["event"] == "output_dropped"]
        for s in stalled_streams + readers:
            s.close()
        return elapsed, dropped
    finally:
        bench.close()


def idle_cpu(seconds=60, entries=16, clients=5):
    bench = Bench()
    try:
        for n in range(entries):
            os.symlink("/dev/null", os.path.join(bench.folder, f"entry-{n}"))
        station = bench.station()
        streams = [EventStream(station.url) for _ in range(clients)]
        time.sleep(1)
        before = cpu_seconds(station.process.pid)
        time.sleep(seconds)
        used = cpu_seconds(station.process.pid) - before
        for s in streams:
            s.close()
        return used / seconds * 100
    finally:
        bench.close()


def metrics_latency(slots=64, scrapes=200):
    """A scrape's time, from a client's connect to the answer's last byte, with `slots` slots
    writing paced units; beside it, in turn, /state and a path not found (no text made), to tell
    what the text costs from what the machine and the loop do."""
    bench = Bench()
    try:
        station = bench.station()
        for n in range(slots):
            station.plug(f"socket-{n}", bench.sim("--pace"))
        for n in range(slots):
            if station.wait_for(lambda e, s=f"socket-{n}": e["event"] == "progress" and
                                e["slot"] == s and e["percent"] >= 1, 120) is None:
                raise RuntimeError(f"socket-{n} is not writing")
        times = {"/metrics": [], "/state": [], "/not-found": []}
        size = 0
        for _ in range(scrapes):
            for path, spent in times.items():
                start = time.monotonic()
                status, _, body = request(station.url, path=path)
                spent.append((time.monotonic() - start) * 1000)
                if status != (404 if path == "/not-found" else 200):
                    raise RuntimeError(f"{path} answered {status}")
                if path == "/metrics":
                    size = len(body)
                time.sleep(0.02)
        writing = sum(1 for e in station.events if e["event"] == "started") - \
            sum(1 for e in station.events if e["event"] == "ended")
        return times, size, writing
    finally:
        bench.close()


def metrics_idle_cpu(seconds=60, slots=16, every=15):
    """The station's CPU with `slots` empty slots (their entries came and went), scraped every
    `every` seconds."""
    bench = Bench()
    try:
        station = bench.station()
        for n in range(slots):
            os.symlink("/dev/null", os.path.join(bench.folder, f"socket-{n}"))
        for n in range(slots):
            station.wait_for(lambda e, s=f"socket-{n}": e["event"] == "plugged" and
                             e["slot"] == s, 10)
            os.unlink(os.path.join(bench.folder, f"socket-{n}"))
        for n in range(slots):
            station.wait_for(lambda e, s=f"socket-{n}": e["event"] == "removed" and
                             e["slot"] == s, 10)
        time.sleep(1)
        stop = threading.Event()
        before = cpu_seconds(station.process.pid)
        scraper, scrapes = scraping(station.url, every, stop)
        time.sleep(seconds)
        used = cpu_seconds(station.process.pid) - before
        stop.set()
        scraper.join()
        return used / seconds * 100, len(scrapes)
    finally:
        bench.close()


def metrics_quick():
    times, size, writing = metrics_latency()
    print(f"64 slots ({writing} writing at the end), /metrics of {size} bytes:", flush=True)
    for path, spent in times.items():
        print(f"  {path}, {len(spent)} times: median {statistics.median(spent):.2f} ms, 90th "
              f"percentile {statistics.quantiles(spent, n=10)[-1]:.2f} ms, max {max(spent):.2f} ms",
              flush=True)
    cpu, scrapes = metrics_idle_cpu()
    print(f"idle, 16 empty slots scraped every 15 s ({scrapes} scrapes), 60 s: {cpu:.4f} % of a "
          f"core", flush=True)


def scraped_shift():
    single = paced_single()
    bound = 16 * 3600 / single
    print(f"one paced download by the plain front end: {single:.1f} s; wire bound for 16 sockets "
          f"{bound:.1f} units/h", flush=True)
    elapsed, _ = throughput_rounds(16, 3, 0, 0, scrape_every=1)
    rate = 48 * 3600 / elapsed
    print(f"16 x 3 scraped every second: 48 units in {elapsed:.1f} s, {rate:.1f} units/h, "
          f"{rate / bound:.3f} of the wire bound", flush=True)


def main():
    if sys.argv[1:] == ["metrics"]:
        metrics_quick()
        return
    if sys.argv[1:] == ["sse"]:
        print_sse_latency()
        return
    if sys.argv[1:] == ["scraped"]:
        scraped_shift()
        metrics_quick()
        return
    print_sse_latency()
    delays = dom_latency()
    print(f"link to the tile in Chromium's DOM, {len(delays)} times: median "
          f"{statistics.median(delays):.1f} ms, max {max(delays):.1f} ms", flush=True)
    single = paced_single()
    bound = 16 * 3600 / single
    print(f"one paced download by the plain front end: {single:.1f} s; wire bound for 16 sockets "
          f"{bound:.1f} units/h", flush=True)
    for clients, stalled in [(0, 0), (20, 1)]:
        elapsed, dropped = throughput_rounds(16, 3, clients, stalled)
        rate = 48 * 3600 / elapsed
        print(f"16 x 3 with {clients} clients ({stalled} stalled): 48 units in {elapsed:.1f} s, "
              f"{rate:.1f} units/h, {rate / bound:.3f} of the wire bound; "
              f"clients dropped: {len(dropped)}", flush=True)
    print(f"idle, 16 entries and 5 clients, 60 s: {idle_cpu():.4f} % of a core", flush=True)
    elapsed, _ = throughput_rounds(16, 3, 0, 0, scrape_every=1)
    rate = 48 * 3600 / elapsed
    print(f"16 x 3 scraped every second: 48 units in {elapsed:.1f} s, {rate:.1f} units/h, "
          f"{rate / bound:.3f} of the wire bound", flush=True)
    metrics_quick()


if __name__ == "__main__":
    main()
