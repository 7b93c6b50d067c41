#!/usr/bin/env python3
"""End-to-end tests of the Windows program: the real executable under Wine in Xvfb, the serial
ports COM1..COM10 mapped to simulator pseudo-terminals or to paths that do not exist, keys and
clicks from xdotool, window texts read by the Win32 probe.

Each scenario is one ctest test: `harness.py [paths] SCENARIO [ARG]`. The Wine prefix is made once
(scenario `prefix`, a ctest fixture) and reused; scenarios share it one at a time. Every scenario
starts its own Xvfb on a free display and stops it, the simulator and the Wine server by their own
process ids. Screenshots, snapshots and logs go to the artifacts folder.

No scenario ever lets Wine reach a real serial device: every port the program could name
(COM1..COM10) is mapped explicitly before the program starts, and the mapping is checked.
"""
import argparse
import hashlib
import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

PROMPT_CAPTION = "Q-VARD Q-57TM3ダウンロード開始"
PROMPT_TEXT = "Q-VARD Q-57TM3ファームウェアバージョン( 1.10 )のダウンロードを開始しますか?"
FAILURE_CAPTION = "Q-VARD Q-57TM3ダウンロード失敗"
SUCCESS_CAPTION = "QVARD Q-57TM3ダウンロード成功"
NO_TARGET_TEXT = "ダウンロード対象が検出できませんでした。"
MAIN_CLASS = "X5MZDWL"
MAIN_TITLE = "Q57TM3 Download Main Window"
HIGH_PRIORITY_CLASS = 0x80
MESSAGE_BOX_TEXT_ID = 0xFFFF  # the static text of a message box
WS_CAPTION = 0x00C00000
WS_SYSMENU = 0x00080000
PORT_COUNT = 10  # the program can name COM1..COM10
PREFIX_VERSION = "q57-e2e-prefix 1"
JAPANESE_LOCALE = "ja_JP.UTF-8"
# Messages that stop a run from outside: a close request (the task manager) and the end of the
# session (a log-off or shut-down).
STOP_MESSAGES = {"close": (0x0010, 0), "endsession": (0x0016, 1)}

# Simulator options that make the run end in each numbered failure.
FAILURE_FAULTS = {
    5: ["--error-to", "dl", "--exit-on-close"],  # download mode refused
    8: ["--no-data-end"],  # no packet after the last record: 7 s
    9: ["--end-packet", "error"],  # the device reports an error
    10: ["--end-packet", "done"],  # completion where the end of data belongs
    11: ["--no-done"],  # no completion: 20 s of silence
    # the device stops reading for far longer than the 30 s write time-out (the program's close
    # ends the stall): a record line does not go out whole
    12: ["--stall-after-line", "100", "--stall-seconds", "120"],
}


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def flat_image_sha256(srec_path):
    """SHA-256 of the memory image the S-record file describes: lowest to highest address, gaps
    0xFF. The simulator reports the same of what it received."""
    memory = {}
    address_bytes = {"1": 2, "2": 3, "3": 4}
    for line in Path(srec_path).read_text().splitlines():
        line = line.strip()
        if len(line) < 4 or line[0] != "S" or line[1] not in address_bytes:
            continue
        raw = bytes.fromhex(line[2:])
        width = address_bytes[line[1]]
        address = int.from_bytes(raw[1 : 1 + width], "big")
        for offset, value in enumerate(raw[1 + width : -1]):
            memory[address + offset] = value
    low, high = min(memory), max(memory)
    flat = bytearray(b"\xff" * (high - low + 1))
    for address, value in memory.items():
        flat[address - low] = value
    return hashlib.sha256(flat).hexdigest()


class Session:
    """One Xvfb, the shared Wine prefix, the port mapping, the program and its helpers."""

    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.artifacts = Path(args.artifacts) / name
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.prefix = Path(args.work) / "prefix"
        self.xvfb = None
        self.display = None
        self.tool = None
        self.tool_log = None
        self.sims = []
        self.ptys = []
        self.counter = 0
        self.metrics = {}
        self.prompt = None

    # --- environment -------------------------------------------------------------------------
    def env(self):
        env = dict(os.environ)
        for key in ("WINEARCH", "WINESERVER", "WINELOADER", "WINEDLLPATH"):
            env.pop(key, None)
        env.update(
            WINEPREFIX=str(self.prefix),
            WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=",
            DISPLAY=self.display or "",
            LANG=self.args.locale,
            LC_ALL=self.args.locale,
        )
        return env

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        log = open(self.artifacts / "xvfb.log", "wb")
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp"],
            pass_fds=(write_end,), stdout=log, stderr=log, stdin=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.5)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        check(number.strip().isdigit(), "Xvfb did not start")
        self.display = ":" + number.strip().decode()

    def wine(self, *command, log_name="wine", timeout=120):
        """Runs a Wine command to its end; output to a file (Wine's helpers inherit pipes)."""
        self.counter += 1
        log_path = self.artifacts / f"{self.counter:02d}-{log_name}.log"
        with open(log_path, "wb") as log:
            result = subprocess.run(["wine", *command], stdout=log, stderr=log,
                                    stdin=subprocess.DEVNULL, env=self.env(), timeout=timeout)
        return result.returncode, log_path

    def stop_wineserver(self):
        subprocess.run(["wineserver", "-k"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def import_registry(self, name, text):
        path = Path(self.args.work) / name
        # UTF-16 with a byte-order mark: the format regedit writes, and safe for any text.
        path.write_bytes(b"\xff\xfe" + text.replace("\n", "\r\n").encode("utf-16-le"))
        code, log = self.wine("reg", "import", "Z:" + str(path).replace("/", "\\"),
                              log_name="reg-" + name)
        check(code == 0, f"wine reg import {name} failed: {log.read_text(errors='replace')}")

    def map_ports(self, ports):
        """Maps every port COM1..COM10: `ports` gives a device path for some numbers; all the
        others go to paths that do not exist."""
        paths = {}
        for number in range(1, PORT_COUNT + 1):
            paths[number] = ports.get(number) or f"/nonexistent/q57-e2e/com{number}"
        lines = ["Windows Registry Editor Version 5.00", "",
                 "[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]"]
        lines += [f'"COM{n}"="{p}"' for n, p in paths.items()]
        self.import_registry("ports.reg", "\n".join(lines) + "\n\n")
        # The server rewrites dosdevices/comN from the key when it starts again.
        self.stop_wineserver()
        self.warm_up()
        for number, path in paths.items():
            link = self.prefix / "dosdevices" / f"com{number}"
            check(os.path.islink(link) and os.readlink(link) == path,
                  f"COM{number} is not mapped to {path}: "
                  f"{os.readlink(link) if os.path.islink(link) else 'no link'}")

    def warm_up(self):
        code, _ = self.wine(self.args.probe, "snapshot", log_name="warm-up")
        check(code == 0, "the probe did not run under Wine")

    # --- the prefix ----------------------------------------------------------------------------
    def ensure_prefix(self):
        marker = self.prefix / "q57-e2e-ready"
        if marker.exists() and marker.read_text() == PREFIX_VERSION:
            return
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.prefix.parent.mkdir(parents=True, exist_ok=True)
        started = time.monotonic()
        # Made under the Japanese locale so that Wine sets up its fonts for code page 932.
        check(self.args.locale == JAPANESE_LOCALE, "the prefix is made under the Japanese locale")
        code, log = self.wine("wineboot", "-i", log_name="wineboot", timeout=300)
        check(code == 0, f"wineboot failed: {log.read_text(errors='replace')}")
        # The dialogs ask for "ＭＳ Ｐゴシック"; the IPA fonts stand in for it here. Wine draws its
        # own window frames, as there is no window manager on the virtual display.
        self.import_registry("fonts.reg", "\n".join([
            "Windows Registry Editor Version 5.00", "",
            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]",
            '"ＭＳ Ｐゴシック"="IPAPGothic"', '"MS PGothic"="IPAPGothic"',
            '"ＭＳ ゴシック"="IPAGothic"', '"MS Gothic"="IPAGothic"', "",
            "[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]",
            '"Decorated"="N"', '"Managed"="N"', ""]) + "\n")
        self.map_ports({})
        self.stop_wineserver()
        marker.write_text(PREFIX_VERSION)
        self.metrics["prefix_seconds"] = round(time.monotonic() - started, 1)

    # --- helpers in the scenario ---------------------------------------------------------------
    def start_sim(self, *options, name="sim"):
        report = self.artifacts / f"{name}-report.json"
        out = open(self.artifacts / f"{name}.out", "wb+")
        err = open(self.artifacts / f"{name}.err", "wb")
        process = subprocess.Popen([self.args.sim, "--report", str(report), *options], stdout=out,
                                   stderr=err, stdin=subprocess.DEVNULL, start_new_session=True)
        self.sims.append(process)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            first = (self.artifacts / f"{name}.out").read_text(errors="replace").split("\n")
            if len(first) > 1 and first[0].startswith("PTY "):
                return first[0][4:].strip(), process, report
            check(process.poll() is None, f"the simulator ended at once: {process.returncode}")
            time.sleep(0.05)
        raise Failed("the simulator printed no pseudo-terminal")

    def open_pty(self):
        """A pseudo-terminal the harness holds: anything the program writes to it stays there."""
        master, slave = pty.openpty()
        # The harness keeps the slave open as well, so what was written stays readable after the
        # program has closed its end.
        path = os.ttyname(slave)
        self.ptys += [master, slave]
        return master, path

    def start_tool(self):
        self.tool_log = open(self.artifacts / "tool.log", "wb")
        started = time.time()
        self.tool = subprocess.Popen(["wine", self.args.exe], stdout=self.tool_log,
                                     stderr=self.tool_log, stdin=subprocess.DEVNULL,
                                     env=self.env(), start_new_session=True)
        return started

    def wait_tool(self, timeout):
        try:
            return self.tool.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failed(f"the program did not end within {timeout} s")

    def probe_wait(self, timeout, *conditions, name="wait"):
        """Waits until every condition holds; returns the probe's snapshot of that moment."""
        self.counter += 1
        out = self.artifacts / f"{self.counter:02d}-{name}.json"
        with open(out, "wb") as stdout, open(self.artifacts / "probe.err", "ab") as stderr:
            result = subprocess.run(["wine", self.args.probe, "wait", str(int(timeout * 1000)),
                                     *conditions], stdout=stdout, stderr=stderr,
                                    stdin=subprocess.DEVNULL, env=self.env(),
                                    timeout=timeout + 60)
        snapshot = json.loads(out.read_text(encoding="utf-8"))
        snapshot["met"] = result.returncode == 0
        return snapshot

    def start_probe_wait(self, timeout, *conditions, name="wait"):
        """Starts a probe that waits in the background; returns once it is polling."""
        self.counter += 1
        out = self.artifacts / f"{self.counter:02d}-{name}.json"
        err = self.artifacts / f"{self.counter:02d}-{name}.err"
        stdout, stderr = open(out, "wb"), open(err, "wb")
        process = subprocess.Popen(["wine", self.args.probe, "wait", str(int(timeout * 1000)),
                                    *conditions], stdout=stdout, stderr=stderr,
                                   stdin=subprocess.DEVNULL, env=self.env())
        deadline = time.monotonic() + 30
        while "ready" not in err.read_text(errors="replace"):
            check(time.monotonic() < deadline and process.poll() is None, "the probe did not start")
            time.sleep(0.01)
        return process, out

    def snapshot(self, name="snapshot"):
        self.counter += 1
        out = self.artifacts / f"{self.counter:02d}-{name}.json"
        with open(out, "wb") as stdout:
            subprocess.run(["wine", self.args.probe, "snapshot"], stdout=stdout,
                           stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=self.env(),
                           timeout=60)
        return json.loads(out.read_text(encoding="utf-8"))

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env(), check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def key(self, name):
        self.xdotool("key", name)

    def click(self, rect):
        x, y = (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2
        self.xdotool("mousemove", str(x), str(y), "click", "1")

    def screenshot(self, name, windows=()):
        """The whole screen; with `windows`, also the part they cover (name-window.png)."""
        path = self.artifacts / f"{name}.png"
        subprocess.run(["import", "-window", "root", str(path)], env=self.env(), check=True,
                       timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if windows:
            margin = 6
            left = max(0, min(w["rect"][0] for w in windows) - margin)
            top = max(0, min(w["rect"][1] for w in windows) - margin)
            right = max(w["rect"][2] for w in windows) + margin
            bottom = max(w["rect"][3] for w in windows) + margin
            subprocess.run(["convert", str(path), "-crop",
                            f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
                            str(self.artifacts / f"{name}-window.png")], check=True, timeout=60)
        return path

    def close(self):
        if self.tool is not None and self.tool.poll() is None:
            self.tool.kill()
            self.tool.wait()
        if self.display is not None:
            self.stop_wineserver()
        for sim in self.sims:
            if sim.poll() is None:
                sim.terminate()
                try:
                    sim.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    sim.kill()
                    sim.wait()
        for master in self.ptys:
            os.close(master)
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        if self.metrics:
            (self.artifacts / "metrics.json").write_text(json.dumps(self.metrics, indent=2))
            for key, value in self.metrics.items():
                print(f"metric {key}: {value}")


# --- snapshot queries --------------------------------------------------------------------------
def visible(snapshot):
    return [w for w in snapshot["windows"] if w["visible"]]


def window_with_title(snapshot, title):
    found = [w for w in visible(snapshot) if w["title"] == title]
    check(found, f"no visible window titled {title!r}; visible: "
                 f"{[w['title'] for w in visible(snapshot)]}")
    return found[0]


def window_with_control(snapshot, control_id):
    for w in visible(snapshot):
        if any(c["id"] == control_id for c in w["controls"]):
            return w
    raise Failed(f"no visible window with control {control_id}")


def check_frame(window, caption):
    """The result dialogs have a caption but no system menu, so no close box; the progress dialog
    has neither."""
    style = window["style"]
    check(bool(style & WS_CAPTION) == caption and not style & WS_SYSMENU,
          f"window {window['title']!r} style {style:#x}")


def control(window, control_id):
    for c in window["controls"]:
        if c["id"] == control_id:
            return c
    raise Failed(f"window {window['title']!r} has no control {control_id}")


def tool_windows(snapshot):
    """The visible windows of the program's process (found by its hidden main window)."""
    mains = [w for w in snapshot["windows"] if w["class"] == MAIN_CLASS]
    if not mains:
        return []
    pid = mains[0]["pid"]
    return [w for w in visible(snapshot) if w["pid"] == pid]


# --- steps shared by the scenarios -------------------------------------------------------------
def expect_prompt(session, metrics_key=None):
    """Starts the program and waits for the prompt; checks its texts, buttons and the raised
    priority. Returns the prompt window."""
    waiter, out = session.start_probe_wait(30, "title=" + PROMPT_CAPTION, name="prompt")
    launched = session.start_tool()
    waiter.wait(timeout=90)
    snapshot = json.loads(out.read_text(encoding="utf-8"))
    check(waiter.returncode == 0, "the prompt did not appear")
    if metrics_key:
        session.metrics[metrics_key] = round(snapshot["time"] - launched, 3)
    prompt = window_with_title(snapshot, PROMPT_CAPTION)
    session.prompt = prompt
    check(control(prompt, MESSAGE_BOX_TEXT_ID)["text"] == PROMPT_TEXT,
          f"prompt text: {control(prompt, MESSAGE_BOX_TEXT_ID)['text']!r}")
    buttons = {c["id"] for c in prompt["controls"] if c["class"].lower() == "button"}
    check(buttons == {6, 7}, f"the prompt should offer Yes and No only: {buttons}")
    mains = [w for w in snapshot["windows"] if w["class"] == MAIN_CLASS]
    check(len(mains) == 1 and mains[0]["title"] == MAIN_TITLE and not mains[0]["visible"],
          f"hidden main window: {mains}")
    check(mains[0]["priority"] == HIGH_PRIORITY_CLASS,
          f"priority class {mains[0]['priority']:#x}, expected high")
    return prompt


def check_report_intact(session, report_path, srec):
    report = json.loads(Path(report_path).read_text())
    expected_sha = flat_image_sha256(srec)
    check(report["good_lines"] == 9319 and report["lines_received"] == 9319,
          f"lines: good {report['good_lines']}, received {report['lines_received']}")
    check(report["bad_line_count"] == 0, f"bad lines: {report['bad_lines']}")
    check(report["image"]["flat_sha256"] == expected_sha,
          "the memory image the device received differs from the S-record file")
    check(report["ack_received"], "the device did not receive ESC 0x91")
    check(report["unexpected_host_packets"] == [],
          f"unexpected packets from the host: {report['unexpected_host_packets']}")
    return report


def wait_sim(process, timeout=30):
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failed("the simulator did not end after the program closed the port")


def run_to_success(session, ports_number, screenshots):
    sim_path, sim, report = session.start_sim()
    session.map_ports({ports_number: sim_path})
    expect_prompt(session, metrics_key="startup_to_prompt_s" if screenshots else None)
    if screenshots:
        session.screenshot("prompt", [session.prompt])
    # Yes is the default button: Enter answers it.
    waiter, out = session.start_probe_wait(120, "title=" + SUCCESS_CAPTION, name="success")
    confirmed = time.time()
    session.key("Return")
    if screenshots:
        middle = session.probe_wait(60, "pos=1001:300", name="mid-run")
        dialog = window_with_control(middle, 1001)
        session.screenshot("progress", [dialog])
        check(dialog["title"] == "", "the progress dialog has no caption")
        check_frame(dialog, caption=False)
        check(control(dialog, 1002)["text"] == "プログラムをダウンロード中です", "control 1002")
        label = control(dialog, 1014)["text"]
        check(re.fullmatch(r"[ \d]{2}\d%完了", label) and control(dialog, 1001)["position"] >= 300,
              f"mid-run label {label!r} at bar position {control(dialog, 1001)['position']}")
        check(control(dialog, 1003)["text"] ==
              "電源を抜いたり、ケーブルを外したりしないでください", "control 1003")
        # (A bar at 300 or more also shows that its range is not the default 0..100.)
        end = session.probe_wait(60, "text=1014:100%完了", name="completed")
        check(end["met"], "the label did not reach 100%")
    waiter.wait(timeout=180)
    check(waiter.returncode == 0, "the success dialog did not appear")
    snapshot = json.loads(out.read_text(encoding="utf-8"))
    session.metrics["run_s" if screenshots else f"run_com{ports_number}_s"] = round(
        snapshot["time"] - confirmed, 3)
    dialog = window_with_title(snapshot, SUCCESS_CAPTION)
    check_frame(dialog, caption=True)
    check(control(dialog, 1011)["text"] == "ダウンロード終了しました", "control 1011")
    check(control(dialog, 1012)["text"] ==
          "一度電源を切り10秒以上間をとってから再度電源を投入してください", "control 1012")
    check(control(dialog, 1)["text"] == "確認", "OK button")
    check(session.tool.poll() is None, "the program ended before its success was confirmed")
    if screenshots:
        time.sleep(0.3)  # let the subclass stage run and the dialog paint
        session.screenshot("success", [dialog])
    return sim, report, dialog


def run_to_failure(session, code, screenshot=False):
    sim_path, sim, report = session.start_sim(*FAILURE_FAULTS[code])
    session.map_ports({1: sim_path})
    expect_prompt(session)
    waiter, out = session.start_probe_wait(120, f"text=1010:{code:03d}",
                                           "title=" + FAILURE_CAPTION, name="failure")
    session.key("Return")
    waiter.wait(timeout=180)
    snapshot = json.loads(out.read_text(encoding="utf-8"))
    check(waiter.returncode == 0,
          f"no failure dialog showing {code:03d}; visible: "
          f"{[(w['title'], [(c['id'], c['text']) for c in w['controls']]) for w in visible(snapshot)]}")
    dialog = window_with_title(snapshot, FAILURE_CAPTION)
    check_frame(dialog, caption=True)
    check(control(dialog, 1008)["text"] == "ファームウェアダウンロードは失敗しました", "control 1008")
    check(control(dialog, 1009)["text"] == "理由:", "control 1009")
    check(control(dialog, 1)["text"] == "確認", "OK button")
    time.sleep(0.3)  # let the subclass stage run and the dialog paint
    if screenshot:
        session.screenshot(f"failure-{code:03d}", [dialog])
    return sim, report, dialog


def expect_exit(session, code, timeout=20):
    result = session.wait_tool(timeout)
    check(result == code, f"exit code {result}, expected {code}")


def still_shown(session, title, seconds=1.0):
    time.sleep(seconds)
    check(session.tool.poll() is None, "the program ended")
    window_with_title(session.snapshot("still-shown"), title)


# --- scenarios ---------------------------------------------------------------------------------
def scenario_prefix(session, _):
    session.ensure_prefix()


def scenario_success(session, _):
    sim, report, _ = run_to_success(session, 1, screenshots=True)
    session.key("Return")
    expect_exit(session, 0)
    wait_sim(sim)
    result = check_report_intact(session, report, session.args.srec)
    session.metrics["sim_lines_ms"] = result["timings_ms"]["lines"]


def scenario_success_com3(session, _):
    sim, report, _ = run_to_success(session, 3, screenshots=False)
    session.key("Return")
    expect_exit(session, 0)
    wait_sim(sim)
    check_report_intact(session, report, session.args.srec)


def scenario_declined(session, _):
    master, path = session.open_pty()
    session.map_ports({1: path})
    prompt = expect_prompt(session)
    session.click(control(prompt, 7)["rect"])  # No
    expect_exit(session, 0)
    ready, _, _ = select.select([master], [], [], 0.5)
    written = os.read(master, 4096) if ready else b""
    check(written == b"", f"a port was opened and written to: {len(written)} bytes")
    snapshot = session.snapshot()
    check(not any(w["class"] == MAIN_CLASS for w in snapshot["windows"]), "main window left")
    progress = [p for p in sorted(session.artifacts.glob("*.json"))
                if any(any(c["id"] == 1001 for c in w["controls"])
                       for w in json.loads(p.read_text(encoding="utf-8"))["windows"])]
    check(not progress, f"a progress dialog was seen: {progress}")


def scenario_no_device(session, _):
    session.map_ports({})
    expect_prompt(session)
    waiter, out = session.start_probe_wait(120, "title=" + FAILURE_CAPTION, name="message")
    session.key("Return")
    waiter.wait(timeout=180)
    check(waiter.returncode == 0, "no message box under the failure caption")
    snapshot = json.loads(out.read_text(encoding="utf-8"))
    box = window_with_title(snapshot, FAILURE_CAPTION)
    check(control(box, MESSAGE_BOX_TEXT_ID)["text"] == NO_TARGET_TEXT,
          f"message: {control(box, MESSAGE_BOX_TEXT_ID)['text']!r}")
    buttons = [c for c in box["controls"] if c["class"].lower() == "button"]
    check([b["id"] for b in buttons] == [1], f"the message box should have OK only: {buttons}")
    check(not any(c["id"] == 1010 for c in box["controls"]), "a failure dialog instead of a box")
    # The box is owned by the progress dialog, which stays behind it; the detection's positions
    # 0..6 leave the label at its template text.
    dialog = window_with_control(snapshot, 1001)
    check(control(dialog, 1014)["text"] == "***%完了", f"label {control(dialog, 1014)['text']!r}")
    time.sleep(0.3)
    session.screenshot("no-device", tool_windows(snapshot))
    session.key("Return")
    expect_exit(session, 1)


def scenario_failure(session, code_text):
    code = int(code_text)
    sim, _, _ = run_to_failure(session, code, screenshot=True)
    session.key("Return")
    expect_exit(session, 1)
    wait_sim(sim)


def scenario_stopped(session, how):
    """Stopped from outside mid-transfer: the port is closed and the exit code says failure."""
    message, parameter = STOP_MESSAGES[how]
    # Paced as on a wire, so the transfer is surely under way when the message comes.
    sim_path, sim, report_path = session.start_sim("--pace")
    session.map_ports({1: sim_path})
    expect_prompt(session)
    session.key("Return")
    check(session.probe_wait(60, "pos=1001:100", name="mid-run")["met"],
          "the transfer did not get under way")
    code, _ = session.wine(session.args.probe, "post", MAIN_CLASS, hex(message), str(parameter),
                           log_name="post")
    check(code == 0, "the probe could not post to the main window")
    expect_exit(session, 1)
    # The simulator ends at the first close after download mode.
    wait_sim(sim, timeout=10)
    report = json.loads(Path(report_path).read_text())
    check(report["host_closes"] >= 1, "the simulator did not see the port close")
    check(report["download_mode"] and 0 < report["lines_received"] < 9319,
          f"lines received: {report['lines_received']}")
    check(not report["ack_received"], "the device was acknowledged")


def scenario_closed_at_prompt(session, _):
    """A close request while the prompt waits is no answer: nothing is sent, exit code 1."""
    master, path = session.open_pty()
    session.map_ports({1: path})
    expect_prompt(session)
    message, parameter = STOP_MESSAGES["close"]
    code, _ = session.wine(session.args.probe, "post", MAIN_CLASS, hex(message), str(parameter),
                           log_name="post")
    check(code == 0, "the probe could not post to the main window")
    expect_exit(session, 1)
    ready, _, _ = select.select([master], [], [], 0.5)
    written = os.read(master, 4096) if ready else b""
    check(written == b"", f"a port was opened and written to: {len(written)} bytes")


def scenario_second_instance(session, _):
    session.map_ports({})
    expect_prompt(session)
    before = {w["hwnd"] for w in visible(session.snapshot("before"))}
    log = open(session.artifacts / "second.log", "wb")
    started = time.monotonic()
    second = subprocess.Popen(["wine", session.args.exe], stdout=log, stderr=log,
                              stdin=subprocess.DEVNULL, env=session.env(), start_new_session=True)
    try:
        code = second.wait(timeout=30)
    except subprocess.TimeoutExpired:
        second.kill()
        raise Failed("the second copy did not end")
    elapsed = time.monotonic() - started
    session.metrics["second_copy_s"] = round(elapsed, 3)
    check(code == 1, f"the second copy exited with {code}, expected 1")
    after = visible(session.snapshot("after"))
    check({w["hwnd"] for w in after} == before,
          f"windows changed: {[(w['class'], w['title']) for w in after]}")
    check(session.tool.poll() is None, "the first copy ended")
    prompt = window_with_title(session.snapshot("prompt-again"), PROMPT_CAPTION)
    session.click(control(prompt, 7)["rect"])  # No: the first copy ends normally
    expect_exit(session, 0)


def scenario_confirm_keys(session, _):
    """Esc does nothing on either result dialog; the space bar and a click on OK confirm."""
    sim, _, _ = run_to_failure(session, 5)
    session.key("Escape")
    still_shown(session, FAILURE_CAPTION)
    session.key("space")
    expect_exit(session, 1)
    wait_sim(sim)
    session.stop_wineserver()

    sim, _, dialog = run_to_success(session, 1, screenshots=False)
    time.sleep(0.3)
    session.key("Escape")
    still_shown(session, SUCCESS_CAPTION)
    session.click(control(dialog, 1)["rect"])
    expect_exit(session, 0)
    wait_sim(sim)


SCENARIOS = {
    "prefix": scenario_prefix,
    "success": scenario_success,
    "success-com3": scenario_success_com3,
    "declined": scenario_declined,
    "no-device": scenario_no_device,
    "failure": scenario_failure,
    "second-instance": scenario_second_instance,
    "stopped": scenario_stopped,
    "closed-at-prompt": scenario_closed_at_prompt,
    "confirm-keys": scenario_confirm_keys,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the Windows program")
    parser.add_argument("--probe", required=True, help="the Win32 probe")
    parser.add_argument("--sim", required=True, help="the device simulator")
    parser.add_argument("--srec", required=True, help="the S-record file the program embeds")
    parser.add_argument("--work", required=True, help="folder for the Wine prefix")
    parser.add_argument("--artifacts", required=True, help="folder for screenshots and logs")
    parser.add_argument("--locale", default=JAPANESE_LOCALE,
                        help="LANG and LC_ALL of the Wine programs (the prefix: Japanese)")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("argument", nargs="?")
    args = parser.parse_args()
    for path in (args.exe, args.probe, args.sim):
        if not os.path.isfile(path):
            print(f"missing: {path} (build the Windows preset first)", file=sys.stderr)
            return 1

    name = args.scenario + (f"-{args.argument}" if args.argument else "")
    if args.locale != JAPANESE_LOCALE:
        name += "-" + args.locale.split(".")[0]
    session = Session(args, name)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    started = time.monotonic()
    try:
        session.start_xvfb()
        if args.scenario != "prefix":
            session.ensure_prefix()
        SCENARIOS[args.scenario](session, args.argument)
    except Failed as failure:
        print(f"FAILED {name}: {failure}", file=sys.stderr)
        print(f"artifacts: {session.artifacts}", file=sys.stderr)
        try:
            session.screenshot("at-failure")
        except Exception:  # the display may be gone
            pass
        return 1
    finally:
        session.close()
    print(f"passed {name} in {time.monotonic() - started:.1f} s; artifacts: {session.artifacts}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
