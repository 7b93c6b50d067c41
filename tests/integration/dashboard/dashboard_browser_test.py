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

from station_fixture import SMALL_IMAGE, Bench, free_port

SCREENSHOTS = os.environ.get("Q57_SCREENSHOTS", "screenshots")


def browser(width, height, language="en"):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     f"--window-size={width},{height}", f"--lang={language}",
                     "--hide-scrollbars"]:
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
        station = self.bench.station("--labels", self.labels({"socket-1": "Bay 1"}))
        driver = self.open(station)
        station.plug("socket-1", self.bench.sim())
        writing = wait(driver, state_is("socket-1", "writing"), 30, "writing")
        self.assertEqual(writing.find_element(By.CLASS_NAME, "name").text, "Bay 1")
        wait(driver, lambda d: int(tile(d, "socket-1").get_attribute("data-percent") or 0) > 0, 30,
             "a percent")
        done = wait(driver, state_is("socket-1", "ok"), 60, "ok")
        self.assertEqual(done.get_attribute("data-percent"), "100")
        self.assertIn("remove the unit", done.text)
        self.assertIn("SN 57000123", done.text)
        header = driver.find_element(By.ID, "header").text
        self.assertIn("1 ok", header)
        self.shot(driver, "unit-ok")

    def test_a_unit_pulled_mid_run_turns_red_with_012(self):
        station = self.bench.station()
        driver = self.open(station)
        station.plug("socket-1", self.bench.sim("--pace"))
        station.plug("socket-2", self.bench.sim("--pace"))
        wait(driver, lambda d: int(tile(d, "socket-1").get_attribute("data-percent") or 0) >= 2,
             30, "writing under way")
        station.pull("socket-1")
        pulled = wait(driver, lambda d: tile(d, "socket-1").get_attribute("data-code") == "012" and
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
        wait(driver, lambda d: int(tile(d, "socket-1").get_attribute("data-percent") or 0) >= 3,
             30, "writing under way")
        before = int(tile(driver, "socket-1").get_attribute("data-percent"))
        driver.refresh()
        wait(driver, state_is("socket-1", "writing"), 10, "writing after the reload")
        after = int(tile(driver, "socket-1").get_attribute("data-percent"))
        self.assertGreaterEqual(after, before)
        self.assertLessEqual(after, before + 3)
        self.assertIn("SN 57000123", tile(driver, "socket-1").text)

    def test_the_page_says_it_lost_the_station_and_recovers(self):
        port = free_port()
        station = self.bench.station("--image", SMALL_IMAGE, port=port)
        station.plug("socket-1", self.bench.sim())
        self.assertIsNotNone(station.wait_for(lambda e: e["event"] == "ended", 30))
        driver = self.open(station)
        wait(driver, state_is("socket-1", "ok"), 10, "ok")
        self.assertEqual(station.stop(), 128 + signal.SIGTERM)
        body = driver.find_element(By.TAG_NAME, "body")
        wait(driver, lambda d: body.get_attribute("data-connection") == "lost", 15, "lost")
        self.assertIn("connection to the station lost", driver.find_element(By.ID, "banner").text)
        self.shot(driver, "station-lost")
        again = self.bench.station("--image", SMALL_IMAGE, port=port)
        wait(driver, lambda d: body.get_attribute("data-connection") == "live", 20, "back")
        # The new station's own view: the unit still in its socket is known again, not written.
        wait(driver, state_is("socket-1", "waiting", "ok"), 10, "the slot again")
        self.assertFalse(driver.find_element(By.ID, "banner").is_displayed())
        self.assertIsNotNone(again.url)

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

    def labels(self, labels):
        path = os.path.join(self.bench.root, f"labels-{len(labels)}.txt")
        with open(path, "w") as f:
            for slot, label in labels.items():
                f.write(f"{slot} {label}\n")
        return path


if __name__ == "__main__":
    unittest.main()
