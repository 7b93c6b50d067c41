"""The dashboard while runs cannot be recorded: the log and the store of runs on a small tmpfs made
full. The page says that the station takes no unit and why, and what waits for the log and the
store, until there is room again; /state says the same. Mounting the tmpfs needs root: without
it the test is skipped, saying so."""

import json
import os
import subprocess
import tempfile
import unittest
import urllib.request

from selenium.webdriver.common.by import By

from dashboard_browser_test import browser, state_is, tile, wait
from station_fixture import SMALL_IMAGE, Bench


class SmallDisk:
    """A tmpfs of its own, filled by a file that takes every block left."""

    def __init__(self, size):
        self.path = tempfile.mkdtemp(prefix="q57disk_")
        self.mounted = False
        if os.geteuid() != 0:
            self.problem = "mounting a small tmpfs needs root"
            return
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", self.path],
                              capture_output=True, text=True)
        self.problem = None if done.returncode == 0 else "cannot mount a tmpfs: " + done.stderr
        self.mounted = done.returncode == 0

    def fill(self):
        with open(os.path.join(self.path, "filler"), "wb", buffering=0) as filler:
            size = 65536
            while size > 0:
                try:
                    filler.write(b"f" * size)
                except OSError:
                    size //= 2

    def make_room(self):
        os.unlink(os.path.join(self.path, "filler"))

    def close(self):
        if self.mounted:
            subprocess.run(["umount", "-l", self.path])
        os.rmdir(self.path)


class DashboardRecords(unittest.TestCase):
    def setUp(self):
        self.disk = SmallDisk("4m")
        self.addCleanup(self.disk.close)
        if self.disk.problem:
            self.skipTest(self.disk.problem)
        self.bench = Bench()
        self.addCleanup(self.bench.close)
        self.drivers = []
        self.addCleanup(lambda: [d.quit() for d in self.drivers])

    def test_the_page_says_what_cannot_be_recorded_until_there_is_room(self):
        station = self.bench.station("--log", os.path.join(self.disk.path, "results.jsonl"),
                                     "--store", os.path.join(self.disk.path, "runs.sqlite"),
                                     "--image", SMALL_IMAGE)
        driver = browser(1366, 768)
        self.drivers.append(driver)
        driver.get(station.url)
        wait(driver, lambda d: d.find_element(By.TAG_NAME, "body").get_attribute(
            "data-connection") == "live", 10, "the page connects")
        self.disk.fill()
        station.plug("socket-1", self.bench.sim())
        wait(driver, state_is("socket-1", "ok"), 30, "the first unit written")
        alert = wait(driver, lambda d: "nothing can record" in d.find_element(
            By.ID, "recording").text and d.find_element(By.ID, "recording"), 20, "the alert")
        self.assertIn("No space left on device", alert.text)
        records = driver.find_element(By.ID, "records").text
        self.assertIn("1 waiting for the store", records)
        self.assertIn("1 waiting for the log", records)
        with urllib.request.urlopen(station.url + "state") as answer:
            state = json.load(answer)
        self.assertFalse(state["station"]["taking_units"])
        self.assertIn("store:", state["station"]["not_taking_reason"])
        self.assertEqual(state["tally"]["store_waiting"], 1)
        # A unit put in meanwhile is not started: its tile says why.
        station.plug("socket-2", self.bench.sim())
        waiting = wait(driver, state_is("socket-2", "unavailable"), 20, "the second slot")
        self.assertIn("not taking units", waiting.text)
        driver.save_screenshot(os.path.join(os.environ.get("Q57_SCREENSHOTS", "screenshots"),
                                            "not-taking-units.png"))
        self.disk.make_room()
        wait(driver, lambda d: d.find_element(By.ID, "recording").text == "" and
             d.find_element(By.ID, "records").text == "", 20, "the alert gone")
        wait(driver, state_is("socket-2", "ok"), 30, "the second unit written")
        self.assertEqual(len(open(os.path.join(self.disk.path, "results.jsonl")).readlines()), 2)


if __name__ == "__main__":
    unittest.main()
