"""The dashboard in a real browser: Debian's headless Chromium driven through chromedriver. The
page is read through the DOM (the tiles' data-slot, data-state and data-percent), waited on with
WebDriver, since the events arrive after the page has loaded. Screenshots go to Q57_SCREENSHOTS."""

import os
import signal
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from dashboard_hostile_test import PER_ADDRESS_STREAMS, Trickle, other_host
from sse_client import EventStream
from station_fixture import SMALL_IMAGE, Bench, free_port
from station_suspect_test import Shift, make_suspect, serial

SCREENSHOTS = os.environ.get("Q57_SCREENSHOTS", "screenshots")


def browser(width, height, language="en", extra=()):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     f"--window-size={width},{height}", f"--lang={language}",
                     "--hide-scrollbars", *extra]:
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    # The window's outside is not the page's: make the page itself the size asked for.
    inner = driver.execute_script("return [window.innerWidth, window.innerHeight]")
    driver.set_window_size(2 * width - inner[0], 2 * height - inner[1])
    return driver


def tile(driver, slot):
    found = driver.find_elements(By.CSS_SELECTOR, f'.tile[data-slot="{slot}"]')
    return found[0] if found else None


def attribute(driver, slot, name):
    """The tile's attribute; None while the page has no tile for the slot yet (a wait's condition
    is then false, not an error: WebDriverWait passes only its own exceptions over)."""
    t = tile(driver, slot)
    return t.get_attribute(name) if t is not None else None


def percent(driver, slot):
    return int(attribute(driver, slot, "data-percent") or 0)


def wait(driver, condition, seconds, what):
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.05).until(lambda d: condition(d))
    except TimeoutException:
        raise AssertionError(f"{what}: not within {seconds} s; page: "
                             + driver.find_element(By.TAG_NAME, "body").text[:600]) from None


def state_is(slot, *states):
    def check(driver):
        t = tile(driver, slot)
        return t if t is not None and t.get_attribute("data-state") in states else None
    return check


class DashboardBrowser(unittest.TestCase):
    def setUp(self):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        self.bench = Bench()
        self.addCleanup(self.bench.close)
        self.drivers = []
        self.addCleanup(self.quit_drivers)

    def quit_drivers(self):
        for driver in self.drivers:
            driver.quit()

    def open(self, station, width=1366, height=768, language="en"):
        driver = browser(width, height, language)
        self.drivers.append(driver)
        driver.get(station.url)
        wait(driver, lambda d: d.find_element(By.TAG_NAME, "body").get_attribute(
            "data-connection") == "live", 10, "the page connects")
        return driver

    def shot(self, driver, name):
        driver.save_screenshot(os.path.join(SCREENSHOTS, name + ".png"))

    def test_a_unit_turns_its_tile_to_writing_then_ok(self):
        station = self.bench.station("--labels", self.labels({"socket-1": "Bay 1"}),
                                     "--serial-pattern", "SN ([0-9]+)")
        driver = self.open(station)
        station.plug("socket-1", self.bench.sim())
        writing = wait(driver, state_is("socket-1", "writing"), 30, "writing")
        self.assertEqual(writing.find_element(By.CLASS_NAME, "name").text, "Bay 1")
        # The serial shows with the result it belongs to, not before.
        self.assertEqual(writing.find_element(By.CLASS_NAME, "beside").text, "")
        wait(driver, lambda d: percent(d, "socket-1") > 0, 30,
             "a percent")
        done = wait(driver, state_is("socket-1", "ok"), 60, "ok")
        self.assertEqual(done.get_attribute("data-percent"), "100")
        self.assertIn("remove the unit", done.text)
        self.assertIn("SN 57000123", done.text)
        self.assertEqual(done.find_element(By.CLASS_NAME, "beside").text, "57000123")
        header = driver.find_element(By.ID, "header").text
        self.assertIn("1 ok", header)
        self.shot(driver, "unit-ok")

    def test_a_unit_pulled_mid_run_turns_red_with_012(self):
        station = self.bench.station()
        driver = self.open(station)
        station.plug("socket-1", self.bench.sim("--pace"))
        station.plug("socket-2", self.bench.sim("--pace"))
        wait(driver, lambda d: percent(d, "socket-1") >= 2,
             30, "writing under way")
        station.pull("socket-1")
        pulled = wait(driver, lambda d: attribute(d, "socket-1", "data-code") == "012" and
                      tile(d, "socket-1"), 20, "012")
        self.assertEqual(pulled.get_attribute("data-last"), "failed")
        colour = pulled.value_of_css_property("border-top-color")
        self.assertEqual(colour, "rgba(229, 57, 53, 1)")  # the failure's red
        self.assertIn("012", pulled.text)
        self.assertIn("check the cable", pulled.text)
        self.assertEqual(tile(driver, "socket-2").get_attribute("data-state"), "writing")
        self.shot(driver, "unit-pulled")

    def test_a_reload_mid_run_shows_the_same_state(self):
        station = self.bench.station()
        driver = self.open(station)
        station.plug("socket-1", self.bench.sim("--pace"))
        wait(driver, lambda d: percent(d, "socket-1") >= 3,
             30, "writing under way")
        before = int(tile(driver, "socket-1").get_attribute("data-percent"))
        driver.refresh()
        wait(driver, state_is("socket-1", "writing"), 10, "writing after the reload")
        after = int(tile(driver, "socket-1").get_attribute("data-percent"))
        self.assertGreaterEqual(after, before)
        self.assertLessEqual(after, before + 3)
        self.assertIn("SN 57000123", tile(driver, "socket-1").text)

    def test_the_page_says_the_station_stopped_or_was_lost_and_recovers(self):
        cases = [
            # how the station ends, data-station, data-connection, the banner
            (signal.SIGTERM, "stopped", None, "the station has stopped", "station-stopped"),
            (signal.SIGKILL, None, "lost", "connection to the station lost", "station-lost"),
        ]
        for sig, station_word, connection, banner, shot in cases:
            with self.subTest(signal=sig):
                port = free_port()
                station = self.bench.station("--image", SMALL_IMAGE, port=port)
                station.plug("socket-1", self.bench.sim())
                self.assertIsNotNone(station.wait_for(lambda e: e["event"] == "ended", 30))
                driver = self.open(station)
                wait(driver, state_is("socket-1", "ok"), 10, "ok")
                station.stop(sig)
                body = driver.find_element(By.TAG_NAME, "body")
                if station_word:
                    wait(driver, lambda d: body.get_attribute("data-station") == station_word, 15,
                         station_word)
                if connection:
                    wait(driver, lambda d: body.get_attribute("data-connection") == connection,
                         15, connection)
                # The page has noticed the stream's end too: what it says stays.
                wait(driver, lambda d: d.execute_script(
                    "return source && source.readyState !== EventSource.OPEN"), 15, "the end")
                self.assertIn(banner, driver.find_element(By.ID, "banner").text)
                self.shot(driver, shot)
                self.bench.station("--image", SMALL_IMAGE, port=port)
                wait(driver, lambda d: body.get_attribute("data-connection") == "live", 20, "back")
                # The new station's own view: the unit still in its socket is known again.
                wait(driver, state_is("socket-1", "waiting", "ok"), 10, "the slot again")
                wait(driver, lambda d: not d.find_element(By.ID, "banner").is_displayed(), 10,
                     "the banner gone")
                self.bench.stations[-1].stop()
                os.unlink(os.path.join(self.bench.folder, "socket-1"))

    def fit(self, driver, width, height, smallest_font):
        fits = driver.execute_script("""
          const tiles = [...document.querySelectorAll('.tile')];
          const inside = tiles.every(t => { const r = t.getBoundingClientRect();
            return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight + 0.5 &&
                   r.right <= innerWidth + 0.5; });
          const names = [...document.querySelectorAll('.tile .name')].every(
            n => n.scrollWidth <= n.clientWidth);
          const font = parseFloat(getComputedStyle(document.querySelector('.tile')).fontSize);
          return {inside, names, font,
                  scroll: document.documentElement.scrollHeight <= innerHeight &&
                          document.documentElement.scrollWidth <= innerWidth,
                  size: [innerWidth, innerHeight]};""")
        self.assertEqual(fits["size"], [width, height])
        self.assertTrue(fits["inside"], fits)
        self.assertTrue(fits["scroll"], fits)
        self.assertTrue(fits["names"], fits)  # every label whole
        self.assertGreaterEqual(fits["font"], smallest_font, fits)

    def test_64_slots_fit_a_laptop(self):
        names = [f"pci-0000:00:14.0-usb-0:{n}:1.0-port0" for n in range(1, 65)]
        for name in names:
            os.symlink("/dev/null", os.path.join(self.bench.folder, name))
        station = self.bench.station(
            "--labels", self.labels({name: f"Bay {n}" for n, name in enumerate(names, 1)}))
        driver = self.open(station, 1366, 768)
        wait(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".tile")) == 64, 10, "64 tiles")
        self.fit(driver, 1366, 768, 9)
        self.assertEqual(tile(driver, names[6]).find_element(By.CLASS_NAME, "name").text, "Bay 7")
        self.shot(driver, "slots-64-1366x768")

    def test_16_slots_on_a_wall_screen(self):
        # A shift in full swing: most units writing, two failed, two done, two without an answer.
        kinds = [("--pace",)] * 10 + [("--error-after", "40")] * 2 + [()] * 2 + [("--silent",)] * 2
        station = self.bench.station(
            "--labels", self.labels({f"socket-{n:02}": f"Bay {n}" for n in range(1, 17)}))
        driver = self.open(station, 1920, 1080)
        for n, kind in enumerate(kinds, 1):
            station.plug(f"socket-{n:02}", self.bench.sim(*kind))
        wait(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, '.tile[data-state="ok"]')) == 2
             and len(d.find_elements(By.CSS_SELECTOR, '.tile[data-state="failed"]')) == 2, 60,
             "two ok and two failed")
        wait(driver, lambda d: all(int(t.get_attribute("data-percent") or 0) >= 3 for t in
                                   d.find_elements(By.CSS_SELECTOR, '.tile[data-state="writing"]')),
             30, "writing under way")
        self.fit(driver, 1920, 1080, 28)
        self.shot(driver, "slots-16-1920x1080")

    # The suspect tile: its state word and symbol, its colour, the units to retest and what to
    # do, and the slot's yield, in each language.
    SUSPECT_WORDS = [
        # language, state word, what to do, ok, failed, unit
        ("en", "\u26a0 suspect socket", "check the socket; retest these units on another slot",
         "ok", "failed", "unit "),
        ("ja", "\u26a0 ソケット不良の疑い",
         "ソケットを点検してください。これらのユニットは別のスロットで再試験してください",
         "成功", "失敗", "ユニット "),
    ]

    def test_the_suspect_tile_in_both_languages(self):
        station = self.bench.station("--labels", self.labels({"bad": "Bay 2", "good": "Bay 1"}))
        make_suspect(self, self.bench, station)
        for language, state, action, ok, failed, _ in self.SUSPECT_WORDS:
            with self.subTest(language=language):
                driver = self.open(station, language=language)
                suspect = wait(driver, state_is("bad", "suspect"), 10, "suspect")
                self.assertEqual(suspect.find_element(By.CLASS_NAME, "state").text, state)
                self.assertEqual(suspect.find_element(By.CLASS_NAME, "action").text, action)
                self.assertEqual(suspect.find_element(By.CLASS_NAME, "result").text,
                                 f"012: 3 ({serial(1)}, {serial(2)}, {serial(3)})")
                self.assertEqual(suspect.find_element(By.CLASS_NAME, "yield").text,
                                 f"0 {ok} \u00b7 3 {failed} (012: 3)")
                self.assertEqual(suspect.value_of_css_property("border-top-color"),
                                 "rgba(193, 88, 220, 1)")  # the suspect's violet
                # The other slot: its yield, and no suspicion.
                good = tile(driver, "good")
                self.assertEqual(good.get_attribute("data-suspect"), "")
                self.assertEqual(good.find_element(By.CLASS_NAME, "yield").text,
                                 f"1 {ok} \u00b7 0 {failed}")
                self.shot(driver, f"suspect-{language}")
        # A unit written into the suspect slot shows its bar and keeps the violet; its ok clears it.
        driver = self.drivers[0]
        station.plug("bad", self.bench.sim("--pace"))
        writing = wait(driver, state_is("bad", "writing"), 30, "writing into the suspect slot")
        self.assertEqual(writing.get_attribute("data-suspect"), "1")
        self.assertEqual(writing.value_of_css_property("border-top-color"), "rgba(193, 88, 220, 1)")

    def test_every_slot_fails_says_so_above_the_tiles(self):
        station = self.bench.station()
        shift = Shift(self, self.bench, station)
        for n in range(1, 4):
            shift.fail("a", n)
        for language, says in [("en", "every slot fails: check the image and the line"),
                               ("ja", "すべてのスロットで失敗しています: イメージとラインを確認してください")]:
            with self.subTest(language=language):
                driver = self.open(station, language=language)
                verdict = wait(driver, lambda d: d.find_element(By.ID, "verdict").text and
                               d.find_element(By.ID, "verdict"), 10, "the verdict")
                self.assertEqual(verdict.text, says)
                self.assertEqual(tile(driver, "a").get_attribute("data-state"), "empty")
        shift.ok("a")
        wait(driver, lambda d: d.find_element(By.ID, "verdict").text == "", 10, "the verdict ends")

    # The README's pictures: a shift in full swing, one suspect slot among the others.
    SHIFTS = [
        # slots, width, height, writing, ok, failed (009), no answer, picture
        (64, 1366, 768, 18, 12, 4, 1, "shift-64-1366x768"),
        (16, 1920, 1080, 8, 3, 1, 0, "shift-16-1920x1080"),
    ]

    def test_a_shift_with_a_suspect_slot(self):
        for slots, width, height, writing, ok, failed, silent, picture in self.SHIFTS:
            with self.subTest(slots=slots):
                bench = Bench()
                try:
                    self.shift(bench, slots, width, height, writing, ok, failed, silent, picture)
                finally:
                    bench.close()

    def shift(self, bench, slots, width, height, writing, ok, failed, silent, picture):
        names = [f"bay-{n:02}" for n in range(1, slots + 1)]
        path = os.path.join(bench.root, "labels.txt")
        with open(path, "w") as f:
            f.writelines(f"{name}\tBay {n}\n" for n, name in enumerate(names, 1))
        station = bench.station("--labels", path)
        # Bay 5's socket failed three units while Bay 1 wrote one ok.
        make_suspect(self, bench, station, slot="bay-05", good="bay-01")
        kinds = ([("--pace",)] * writing + [()] * ok + [("--error-after", "40")] * failed +
                 [("--silent",)] * silent)
        plugged = [name for name in names if name != "bay-05"][:len(kinds)]
        for n, (name, kind) in enumerate(zip(plugged, kinds), 1):
            station.plug(name, bench.sim(*kind, "--answer", f"ati3=Q57TM3 FW 1.00 SN 57001{n:03}"))
        # The rest had their entry once and have none now: empty sockets.
        empty = names[len(plugged) + 1:]
        for name in empty:
            os.symlink("/dev/null", os.path.join(bench.folder, name))
        for name in empty:
            self.assertIsNotNone(station.wait_for(
                lambda e, name=name: e["event"] == "plugged" and e["slot"] == name, 10))
            os.unlink(os.path.join(bench.folder, name))
        driver = browser(width, height)
        self.drivers.append(driver)
        driver.get(station.url)

        def count(state):
            return lambda d: len(d.find_elements(By.CSS_SELECTOR, f'.tile[data-state="{state}"]'))
        wait(driver, lambda d: count("ok")(d) == ok and count("failed")(d) == failed and
             count("suspect")(d) == 1 and count("empty")(d) == slots - len(plugged) - 1, 90,
             "the shift's mix")
        wait(driver, lambda d: count("writing")(d) == writing and all(
            int(t.get_attribute("data-percent") or 0) >= 3
            for t in d.find_elements(By.CSS_SELECTOR, '.tile[data-state="writing"]')),
             60, "writing under way")
        self.fit(driver, width, height, 9)
        self.assertIn("012: 3", tile(driver, "bay-05").text)
        self.shot(driver, picture)
        driver.quit()
        self.drivers.remove(driver)

    def test_japanese_for_a_japanese_browser(self):
        station = self.bench.station("--image", SMALL_IMAGE)
        driver = self.open(station, language="ja")
        self.assertEqual(driver.find_element(By.TAG_NAME, "html").get_attribute("lang"), "ja")
        station.plug("socket-1", self.bench.sim("--error-after", "5"))
        failed = wait(driver, state_is("socket-1", "failed"), 30, "failed")
        self.assertIn("失敗", failed.text)
        self.assertIn("009", failed.text)
        self.assertIn("デバイスがエラーを報告しました", failed.text)
        self.assertIn("ユニットを別にしてください", failed.text)
        self.assertIn("ステーション", driver.find_element(By.ID, "header").text)
        self.shot(driver, "japanese-failed")

    def test_no_slots_yet(self):
        station = self.bench.station()
        driver = self.open(station)
        said = wait(driver, lambda d: d.find_element(By.ID, "empty").is_displayed() and
                    d.find_element(By.ID, "empty"), 10, "no slots yet")
        self.assertEqual(said.text, "no slots yet")
        os.symlink("/dev/null", os.path.join(self.bench.folder, "socket-1"))
        wait(driver, lambda d: tile(d, "socket-1") is not None and
             not d.find_element(By.ID, "empty").is_displayed(), 10, "the first slot")

    # Every way a tile can end, with each failure's code: what the operator must do and the state
    # word are never cut, in either language, at 16 and 64 slots, with labels too long to fit.
    ENDINGS = ([("failed", code) for code in [1, 2, 5, 7, 8, 9, 10, 11, 12, 99]] +
               [("no-device", None), ("interrupted", None), ("ok", None)])
    LAYOUTS = [
        # slots, width, height, language, label, smallest action text (px)
        (16, 1366, 768, "en", "Bay {n} at the north end of line seven", 14),
        (16, 1366, 768, "ja", "第七ライン北端検査台ベイ{n}番", 14),
        (16, 1920, 1080, "ja", "第七ライン北端検査台ベイ{n}番", 20),
        (64, 1366, 768, "en", "Bay {n} at the north end of line seven", 9),
        (64, 1366, 768, "ja", "第七ライン北端検査台ベイ{n}番", 9),
        (100, 1366, 768, "en", "Bay {n} at the north end of line seven", 6),
        (12, 1366, 768, "ja", "第七ライン北端検査台ベイ{n}", 14),
    ]

    def test_what_to_do_and_the_state_are_never_cut(self):
        for slots, width, height, language, label, smallest in self.LAYOUTS:
            with self.subTest(slots=slots, size=f"{width}x{height}", language=language):
                bench = Bench()
                try:
                    self.tiles_whole(bench, slots, width, height, language, label, smallest)
                finally:
                    bench.close()

    def tiles_whole(self, bench, slots, width, height, language, label, smallest):
        names = [f"pci-0000:00:14.0-usb-0:{n}:1.0-port0" for n in range(1, slots + 1)]
        for name in names:
            os.symlink("/dev/null", os.path.join(bench.folder, name))
        path = os.path.join(bench.root, "labels.txt")
        with open(path, "w") as f:
            for n, name in enumerate(names, 1):
                f.write(f"{name} {label.format(n=n)}\n")
        station = bench.station("--labels", path)
        driver = browser(width, height, language)
        self.drivers.append(driver)
        driver.get(station.url)
        wait(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".tile")) == slots, 10,
             "every tile")
        # The station's own snapshot, each slot given one of the endings as its last run.
        driver.execute_script("""
          const endings = arguments[0];
          return fetch('/state').then(r => r.json()).then(state => {
            state.slots.forEach((tile, n) => {
              const [result, code] = endings[n % endings.length];
              tile.state = result;
              tile.ident = 'Q-57TM3 SN 570001' + String(n).padStart(2, '0');
              tile.last = {result, failure_code: code, unit: 'Q-57TM3 SN 5700012'};
            });
            snapshot(state);
          });""", self.ENDINGS)
        wait(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, '.tile:not([data-last=""])')) == slots,
             10, "the endings drawn")
        cut = driver.execute_script("""
          const cut = [];
          for (const t of document.querySelectorAll('.tile')) {
            const box = t.getBoundingClientRect();
            for (const e of t.querySelectorAll('.action, .state')) {
              const r = e.getBoundingClientRect();
              if (e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight + 1 ||
                  r.bottom > box.bottom + 0.5 || r.right > box.right + 0.5 ||
                  r.top < box.top - 0.5 || r.left < box.left - 0.5 || e.textContent.trim() === '' ||
                  getComputedStyle(e).visibility === 'hidden' || r.height === 0)
                cut.push([t.dataset.slot, t.dataset.code, e.className, e.textContent]);
            }
          }
          return cut;""")
        self.assertEqual(cut, [])
        font = driver.execute_script("""
          return Math.min(...[...document.querySelectorAll('.tile .action')].map(
            e => parseFloat(getComputedStyle(e).fontSize)));""")
        self.assertGreaterEqual(font, smallest)
        self.assertTrue(driver.execute_script(
            "return document.documentElement.scrollHeight <= innerHeight && "
            "document.documentElement.scrollWidth <= innerWidth"))
        self.shot(driver, f"failures-{slots}-{width}x{height}-{language}")
        driver.quit()
        self.drivers.remove(driver)

    def test_twin_names_are_two_tiles(self):
        folder = os.fsencode(self.bench.folder)
        for name in [b"bay-\xff", b"bay-\xfe"] + [f"bay-{n}".encode() for n in range(11)]:
            os.symlink(b"/dev/null", os.path.join(folder, name))
        station = self.bench.station()
        driver = self.open(station)
        wait(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".tile")) == 13, 10,
             "13 tiles")

    def test_at_the_cap_the_page_says_so_and_polls(self):
        station = self.bench.station("--image", SMALL_IMAGE)
        # Other pages of this host hold every place it has for a stream.
        others = [EventStream(station.url) for _ in range(PER_ADDRESS_STREAMS)]
        self.addCleanup(lambda: [s.close() for s in others])
        self.assertEqual([s.status for s in others], [200] * PER_ADDRESS_STREAMS)
        driver = browser(1366, 768)
        self.drivers.append(driver)
        driver.get(station.url)
        body = driver.find_element(By.TAG_NAME, "body")
        wait(driver, lambda d: body.get_attribute("data-connection") == "polling", 15, "polling")
        self.assertEqual(driver.find_element(By.ID, "banner").text,
                         "too many pages are watching this station")
        station.plug("socket-1", self.bench.sim())
        wait(driver, state_is("socket-1", "ok"), 60, "ok, seen by polling")
        self.shot(driver, "too-many-pages")
        # A place frees: the page takes it and goes live.
        for stream in others:
            stream.close()
        wait(driver, lambda d: body.get_attribute("data-connection") == "live", 60, "live again")

    def test_slow_loris_elsewhere_while_the_page_loads(self):
        station = self.bench.station("--image", SMALL_IMAGE)
        trickle = Trickle(station.url, [other_host(0)] * 64)
        self.addCleanup(trickle.close)
        driver = self.open(station)
        station.plug("socket-1", self.bench.sim())
        wait(driver, state_is("socket-1", "ok"), 60, "ok")
        driver.refresh()
        wait(driver, lambda d: d.find_element(By.TAG_NAME, "body").get_attribute(
            "data-connection") == "live", 10, "live after a reload")

    def test_a_rebinding_name_reads_nothing(self):
        station = self.bench.station()
        port = station.url.rsplit(":", 1)[1].strip("/")
        driver = browser(1366, 768, extra=["--host-resolver-rules=MAP rebind.example 127.0.0.1"])
        self.drivers.append(driver)
        for path in ["/", "/state"]:
            driver.get(f"http://rebind.example:{port}{path}")
            text = driver.find_element(By.TAG_NAME, "body").text
            self.assertIn("this station answers to its own names only", text)
            self.assertNotIn("image_sha256", driver.page_source)
            self.assertNotIn("station", driver.execute_script("return Object.keys(window)"))

    def labels(self, labels):
        path = os.path.join(self.bench.root, f"labels-{len(labels)}.txt")
        with open(path, "w") as f:
            for slot, label in labels.items():
                f.write(f"{slot} {label}\n")
        return path


if __name__ == "__main__":
    unittest.main()
