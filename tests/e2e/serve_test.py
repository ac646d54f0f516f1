#!/usr/bin/python3
"""The browser view (--serve) of the real program playing the demo recording: the page in a
real headless Chromium (through chromium-driver) shows the three faces, the numbers and the
pictures, and reconnects by itself when the program restarts; the token, the Origin, the
viewers' limit and a viewer that stops reading, against the real binary.

usage: serve_test.py KINECT_FACES DEMO_DIR"""

import json
import os
import stat
import sys
import tempfile
import time
import unittest
import urllib.parse

from outputs_support import Program, WebSocket, SAFETY, http_status, read_png

BINARY, DEMO = sys.argv[1], sys.argv[2]


def address(url):
    u = urllib.parse.urlsplit(url)
    return u.hostname, u.port, urllib.parse.parse_qs(u.query).get("token", [""])[0]


def frames_and_status(ws, count):
    """The next count text messages, parsed, pictures skipped."""
    got = []
    while len(got) < count:
        opcode, payload = ws.receive()
        if opcode == 8:
            raise EOFError("closed by the server")
        if opcode == 1:
            got.append(json.loads(payload))
    return got


def next_status(ws, accept=lambda s: True):
    deadline = time.monotonic() + SAFETY
    while True:
        if time.monotonic() > deadline:
            raise AssertionError("no status as awaited within %d s" % SAFETY)
        opcode, payload = ws.receive()
        if opcode == 8:
            raise EOFError("closed by the server")
        if opcode == 1:
            message = json.loads(payload)
            if "status" in message and accept(message["status"]):
                return message["status"]


class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1400,1000", "--no-first-run"):
            options.add_argument(flag)
        options.binary_location = "/usr/bin/chromium"
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.driver.set_page_load_timeout(SAFETY)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def wait_page(self, condition, what):
        from selenium.webdriver.support.ui import WebDriverWait
        try:
            return WebDriverWait(self.driver, SAFETY, poll_frequency=0.1).until(
                lambda d: condition(d))
        except Exception:
            self.fail("the page never showed %s; it shows: %s" % (
                what, self.driver.find_element("tag name", "header").text))

    def shown(self, element_id):
        return self.driver.find_element("id", element_id).text

    def canvas_pixels(self, element_id):
        png = self.driver.find_element("id", element_id).screenshot_as_png
        return read_png(png)

    def test_shows_the_faces_numbers_and_pictures_and_reconnects(self):
        with Program(BINARY, DEMO, ["--serve", "0"]) as first:
            url = first.url()
            host, port, _ = address(url)
            self.assertEqual(host, "127.0.0.1")
            self.driver.get(url)
            self.wait_page(lambda d: self.shown("faces") == "3" and self.shown("sensor") == "streaming"
                           and int(d.find_element("tag name", "body").get_attribute("data-pictures")) >= 4,
                           "three faces, a streaming sensor and pictures")
            self.assertEqual(self.shown("state"), "live")
            self.assertEqual(self.shown("blobs"), "3")
            fps = float(self.shown("fps").split()[0])
            self.assertGreater(fps, 0)
            self.assertLessEqual(fps, 25)
            self.assertEqual(self.shown("viewers"), "1")
            self.assertRegex(self.shown("dropped"), r"^lines \d+, pictures \d+, viewers 0$")
            # Without a tracker there is no room to draw.
            self.assertFalse(self.driver.find_element("id", "roomFigure").is_displayed())

            # The mask: gray picture, magenta blob boxes only the page draws.
            width, height, channels, rows = self.canvas_pixels("mask")
            magenta = bright = 0
            for row in rows:
                for x in range(0, width * channels, channels):
                    r, g, b = row[x], row[x + 1], row[x + 2]
                    magenta += r > 200 and g < 80 and b > 200
                    bright += r > 200 and g > 200 and b > 200
            self.assertGreater(magenta, 300, "no blob boxes drawn")
            self.assertGreater(bright, width * height // 20, "no mask picture")
            # The camera: a picture (many levels of gray), and white face boxes on it.
            width, height, channels, rows = self.canvas_pixels("camera")
            levels = set()
            white = 0
            for row in rows:
                for x in range(0, width * channels, channels * 3):
                    levels.add(row[x] // 8)
                    white += row[x] > 245 and row[x + 1] > 245 and row[x + 2] > 245
            self.assertGreater(len(levels), 16, "no camera picture")
            self.assertGreater(white, 30, "no face boxes")

            first.end()
            self.wait_page(lambda d: self.shown("state") == "reconnecting", "the link down")
            # The same address again: the page left open finds the new program by itself.
            with Program(BINARY, DEMO, ["--serve", str(port)]) as second:
                self.assertEqual(second.url(), url)
                self.wait_page(lambda d: self.shown("state") == "live" and self.shown("faces") == "3",
                               "the link up again with three faces")
                second.end()


class Access(unittest.TestCase):
    def setUp(self):
        self.config = tempfile.TemporaryDirectory()
        self.env = {"XDG_CONFIG_HOME": self.config.name}

    def tearDown(self):
        self.config.cleanup()

    def test_any_other_address_needs_the_token_kept_in_the_configuration_folder(self):
        token_file = os.path.join(self.config.name, "kinectFaces", "serve-token")
        with Program(BINARY, DEMO, ["--serve", "0.0.0.0:0"], env=self.env) as program:
            url = program.url()
            _, port, token = address(url)
            self.assertRegex(token, r"^[0-9a-f]{64}$")
            with open(token_file) as f:
                self.assertEqual(f.read().strip(), token)
            self.assertEqual(stat.S_IMODE(os.stat(token_file).st_mode), 0o600)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(token_file)).st_mode), 0o700)
            base = "http://127.0.0.1:%d" % port
            origin = base
            status, body = http_status(url)
            self.assertEqual(status, 200)
            self.assertIn(b"<canvas id=\"camera\"", body)
            for case, path in (("no token", "/"), ("a wrong token", "/?token=" + "0" * 64),
                               ("a token cut short", "/?token=" + token[:-1]),
                               ("another path without it", "/ws"), ("a file", "/../CMakeLists.txt")):
                with self.subTest(case):
                    self.assertEqual(http_status(base + path)[0], 403)
            self.assertEqual(http_status(base + "/favicon.ico?token=" + token)[0], 404)
            for case, path, origin_sent, expected in (
                    ("no token", "/ws", origin, 403),
                    ("a wrong token", "/ws?token=" + "1" * 64, origin, 403),
                    ("a foreign Origin", "/ws?token=" + token, "http://example.com", 403),
                    ("no Origin", "/ws?token=" + token, None, 403),
                    ("another port's Origin", "/ws?token=" + token, "http://127.0.0.1:1", 403),
                    ("the page's Origin", "/ws?token=" + token, origin, 101)):
                with self.subTest(case):
                    ws = WebSocket("127.0.0.1", port, path, origin=origin_sent)
                    self.assertEqual(ws.status, expected)
                    ws.close()
            program.end()
        # The next start keeps the token, so that an open page reconnects.
        with Program(BINARY, DEMO, ["--serve", "0.0.0.0:0"], env=self.env) as program:
            self.assertEqual(address(program.url())[2], token)
            program.end()

    def test_a_token_file_others_may_read_is_refused(self):
        path = os.path.join(self.config.name, "token")
        with open(path, "w") as f:
            f.write("ab" * 32 + "\n")
        os.chmod(path, 0o644)
        with Program(BINARY, DEMO, ["--serve", "0.0.0.0:0", "--serve-token-file", path]) as program:
            self.assertEqual(program.wait(), 2)
            self.assertIn("may be read by others", program.text("err"))

    def test_the_loopback_view_refuses_foreign_hosts_and_origins(self):
        with Program(BINARY, DEMO, ["--serve", "0"]) as program:
            _, port, token = address(program.url())
            self.assertEqual(token, "")
            base = "http://127.0.0.1:%d/" % port
            self.assertEqual(http_status(base)[0], 200)
            # A page of another site whose name resolves here (DNS rebinding).
            self.assertEqual(http_status(base, {"Host": "attacker.example:%d" % port})[0], 403)
            ws = WebSocket("127.0.0.1", port, "/ws", origin="http://attacker.example")
            self.assertEqual(ws.status, 403)
            ws.close()
            ws = WebSocket("127.0.0.1", port, "/ws", origin="http://localhost:%d" % port,
                           host_header="localhost:%d" % port)
            self.assertEqual(ws.status, 101)
            ws.close()
            program.end()

    def test_eight_viewers_at_most_a_slow_one_dropped_and_nothing_changes_the_program(self):
        with Program(BINARY, DEMO, ["--serve", "0"], json=True) as program:
            _, port, _ = address(program.url())
            origin = "http://127.0.0.1:%d" % port
            viewers = [WebSocket("127.0.0.1", port, "/ws", origin=origin) for _ in range(8)]
            self.assertEqual([v.status for v in viewers], [101] * 8)
            ninth = WebSocket("127.0.0.1", port, "/ws", origin=origin)
            self.assertEqual(ninth.status, 503)
            ninth.close()
            watcher = viewers[0]
            self.assertEqual(next_status(watcher, lambda s: s["viewers"] == 8)["viewers"], 8)
            # A viewer sends what it likes: nothing it says changes the program.
            watcher.send_text('{"near": 100, "far": 200}')
            before = next_status(watcher)
            for v in viewers[2:]:
                v.close()
            # The one that stays without reading, its receive buffer small, is dropped...
            slow = viewers[1]
            after = next_status(watcher, lambda s: s["dropped"]["viewers"] >= 1 and s["viewers"] == 1)
            self.assertEqual(after["band"], before["band"])
            # ...while the frames go on for the others.
            frame = max(m["frame"] for m in frames_and_status(watcher, 20) if "frame" in m)
            self.assertGreater(frame, 0)
            # A ninth place is free again.
            again = WebSocket("127.0.0.1", port, "/ws", origin=origin)
            self.assertEqual(again.status, 101)
            again.close()
            slow.close()
            watcher.close()
            self.assertEqual(program.end(), 0)
            # The program's own stream did not wait for the slow viewer.
            lines = [json.loads(line) for line in program.all_lines("out")]
            self.assertGreater(len(lines), 20)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
