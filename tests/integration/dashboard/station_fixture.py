"""A station with its dashboard, and simulated units on pseudo-terminals, for the dashboard's
tests. Paths of the programs come from the environment (set by CTest): Q57_CLI, Q57_SIM and
Q57_SMALL_IMAGE. Nothing here opens a serial device: every unit is a q57sim pseudo-terminal."""

import fcntl
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import termios
import threading
import time

CLI = os.environ.get("Q57_CLI", "q57tm3dl-cli")
SIM = os.environ.get("Q57_SIM", "q57sim")
SMALL_IMAGE = os.environ.get("Q57_SMALL_IMAGE", "")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sim:
    """One unit: q57sim on a pseudo-terminal of its own."""

    def __init__(self, *options):
        self.process = subprocess.Popen([SIM, "--keep-serving", *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        first = self.process.stdout.readline().split()
        if len(first) != 2 or first[0] != "PTY":
            self.stop()
            raise RuntimeError(f"q57sim did not start: {first}")
        self.path = first[1]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Station:
    """q57tm3dl-cli --station --json --http on a folder of links (the sockets). Its events are
    read as they come, on a thread, so that the station never waits for this test."""

    def __init__(self, folder, *options, port=0, env=None, http=None, prefix=()):
        self.folder = folder
        args = [*prefix, CLI, "--station", "--json", "--http", http or f"127.0.0.1:{port}",
                *options, folder]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, env={**os.environ, **(env or {})})
        self.events = []
        self.lock = threading.Lock()
        self.arrivals = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()
        started = self.wait_for(lambda e: e["event"] == "station", 10)
        if started is None:
            self.stop()
            raise RuntimeError("the station did not start: " + "".join(self.stderr))
        self.url = started["dashboard"]

    def _read(self):
        for line in self.process.stdout:
            event = json.loads(line)
            with self.lock:
                self.events.append(event)
            self.arrivals.put(event)

    def _read_stderr(self):
        for line in self.process.stderr:
            self.stderr.append(line)

    def wait_for(self, matches, seconds, count=1):
        """The count-th event that matches, waiting at most `seconds`; None if none came."""
        deadline = time.monotonic() + seconds
        while True:
            with self.lock:
                found = [e for e in self.events if matches(e)]
            if len(found) >= count:
                return found[count - 1]
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                self.arrivals.get(timeout=min(left, 0.2))
            except queue.Empty:
                pass

    def most_waiting_in_a_pipe(self):
        """The most bytes waiting in one of the pipes the station holds: a worker's reports it has
        not read yet."""
        most = 0
        fds = f"/proc/{self.process.pid}/fd"
        for fd in os.listdir(fds):
            try:
                if not os.readlink(f"{fds}/{fd}").startswith("pipe:"):
                    continue
                pipe = os.open(f"{fds}/{fd}", os.O_RDONLY | os.O_NONBLOCK)
            except OSError:
                continue
            try:
                waiting = bytearray(4)
                fcntl.ioctl(pipe, termios.FIONREAD, waiting)
                most = max(most, int.from_bytes(waiting, "little"))
            finally:
                os.close(pipe)
        return most

    def held_until(self, ready, seconds):
        """Stops the station (SIGSTOP) until `ready()` or `seconds`, then lets it go on: what
        came meanwhile it takes in one go. Whether `ready()` came."""
        self.process.send_signal(signal.SIGSTOP)
        try:
            deadline = time.monotonic() + seconds
            while not ready():
                if time.monotonic() > deadline:
                    return False
                time.sleep(0.05)
            return True
        finally:
            self.process.send_signal(signal.SIGCONT)

    def plug(self, name, sim):
        os.symlink(sim.path, os.path.join(self.folder, name))

    def pull(self, name):
        os.unlink(os.path.join(self.folder, name))

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                return self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
        return self.process.wait()


class Bench:
    """A temporary folder of sockets, the units and stations made in it; all stopped at the end."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="q57dash_")
        self.folder = os.path.join(self.root, "sockets")
        os.mkdir(self.folder)
        self.sims = []
        self.stations = []

    def sim(self, *options):
        sim = Sim(*options)
        self.sims.append(sim)
        return sim

    def station(self, *options, port=0, env=None, http=None, prefix=()):
        """A station on this bench's folder; `http` is --http's value (127.0.0.1:`port` unless
        given), `prefix` a command it runs under (ip netns exec NAME)."""
        # The station's store of runs goes into this bench's folder, not the user's.
        env = {"XDG_STATE_HOME": self.root, **(env or {})}
        station = Station(self.folder, *options, port=port, env=env, http=http, prefix=prefix)
        self.stations.append(station)
        return station

    def close(self):
        for station in self.stations:
            station.stop()
        for sim in self.sims:
            sim.stop()
        shutil.rmtree(self.root, ignore_errors=True)
