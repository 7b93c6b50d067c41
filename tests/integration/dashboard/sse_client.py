"""A plain HTTP and Server-Sent Events client on a socket, to see exactly what the dashboard
sends: status, headers and each event as it comes."""

import json
import socket
import time
from urllib.parse import urlsplit


def address(url):
    parts = urlsplit(url)
    return parts.hostname, parts.port


def host_field(url):
    """The Host a browser sends for `url`: "127.0.0.1:8057", "[::1]:8057"."""
    return urlsplit(url).netloc


def connect(url, source=None, timeout=5):
    """A socket connected to the dashboard, from the loopback address `source` when given (the
    tests play other hosts from 127.0.0.2 and up)."""
    return socket.create_connection(address(url), timeout=timeout,
                                    source_address=(source, 0) if source else None)


def read_all(s):
    """Everything the server sends until it closes (or resets) the connection."""
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
    return data


def exchange(url, raw, source=None, timeout=5):
    """Sends `raw` bytes as they are and returns every byte of the answer."""
    with connect(url, source, timeout) as s:
        s.sendall(raw)
        return read_all(s)


def request(url, method="GET", path="/", headers=None, body=b"", timeout=5, source=None):
    """One request on a connection of its own: (status, headers, body). The Host is the URL's
    unless `headers` gives one (None: no Host at all)."""
    fields = {"Host": host_field(url), "Connection": "close", **(headers or {})}
    lines = [f"{method} {path} HTTP/1.1"]
    lines += [f"{k}: {v}" for k, v in fields.items() if v is not None]
    data = exchange(url, ("\r\n".join(lines) + "\r\n\r\n").encode() + body, source, timeout)
    return parse_answer(data)


def parse_answer(data):
    """(status, headers, body) of one answer's bytes; (None, {}, b"") when there is none."""
    head, _, rest = data.partition(b"\r\n\r\n")
    if not head:
        return None, {}, b""
    status_line, *header_lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in header_lines:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    if fields.get("transfer-encoding") == "chunked":
        rest = dechunk(rest)
    return int(status_line.split()[1]), fields, rest


def dechunk(data):
    out = b""
    while data:
        size_line, _, data = data.partition(b"\r\n")
        size = int(size_line.split(b";")[0] or b"0", 16)
        if size == 0:
            break
        out += data[:size]
        data = data[size + 2:]
    return out


class EventStream:
    """GET /events, read as it comes. Chunked transfer is undone as bytes arrive."""

    def __init__(self, url, last_event_id=None, read=True, receive_buffer=None, source=None):
        self.sock = socket.socket(socket.AF_INET6 if ":" in address(url)[0] else socket.AF_INET)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        if source:
            self.sock.bind((source, 0))
        self.sock.settimeout(5)
        self.sock.connect(address(url))
        lines = ["GET /events HTTP/1.1", f"Host: {host_field(url)}", "Accept: text/event-stream"]
        if last_event_id:
            lines.append(f"Last-Event-ID: {last_event_id}")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.raw = b""
        self.body = b""
        self.status = None
        self.headers = {}
        self.events = []  # (id, name, data)
        self.closed = False
        self._partial = b""
        if read:
            self._read_head()

    def _read_head(self):
        while b"\r\n\r\n" not in self.raw:
            chunk = self.sock.recv(65536)
            if not chunk:
                self.closed = True
                return
            self.raw += chunk
        head, _, rest = self.raw.partition(b"\r\n\r\n")
        status_line, *header_lines = head.decode("latin-1").split("\r\n")
        self.status = int(status_line.split()[1])
        for line in header_lines:
            name, _, value = line.partition(":")
            self.headers[name.strip().lower()] = value.strip()
        self.raw = rest
        self._take()

    def _take(self):
        if self.headers.get("transfer-encoding") == "chunked":
            while True:
                size_line, sep, rest = self.raw.partition(b"\r\n")
                if not sep:
                    break
                size = int(size_line.split(b";")[0] or b"0", 16)
                if size == 0:
                    self.closed = True
                    self.raw = b""
                    break
                if len(rest) < size + 2:
                    break
                self.body += rest[:size]
                self.raw = rest[size + 2:]
        else:
            self.body += self.raw
            self.raw = b""
        self._partial += self.body
        self.body = b""
        while b"\n\n" in self._partial:
            block, _, self._partial = self._partial.partition(b"\n\n")
            event = {"id": None, "event": "message", "data": []}
            for line in block.decode().split("\n"):
                if line.startswith(":"):
                    continue
                name, _, value = line.partition(": ")
                if name == "data":
                    event["data"].append(value)
                elif name in ("id", "event"):
                    event[name] = value
            if event["data"]:
                self.events.append((event["id"], event["event"], json.loads("\n".join(event["data"]))))

    def read_until(self, matches, seconds):
        """Reads until an event matches (returned) or `seconds` pass (None)."""
        deadline = time.monotonic() + seconds
        checked = 0
        while True:
            for index in range(checked, len(self.events)):
                if matches(self.events[index]):
                    return self.events[index]
            checked = len(self.events)
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                return None
            self.sock.settimeout(min(left, 0.5))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.closed = True
                continue
            self.raw += chunk
            self._take()

    def close(self):
        self.sock.close()


def wait_closed(s, seconds):
    """Waits until the server ends the connection: (True, what it sent) or (False, ...) when it
    is still open after `seconds` (a bound on a hang, not a measure)."""
    deadline = time.monotonic() + seconds
    data = b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return False, data
        s.settimeout(min(left, 1))
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        except (ConnectionResetError, BrokenPipeError):
            return True, data
        if not chunk:
            return True, data
        data += chunk
