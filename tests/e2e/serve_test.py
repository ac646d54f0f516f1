#!/usr/bin/python3
"""The browser view (--serve) of the real program playing the demo recording: the page in a
real headless Chromium (through chromium-driver) shows the three faces, the numbers and the
pictures, and reconnects by itself when the program restarts; the token, the Origin, the
viewers' limit and a viewer that stops reading, against the real binary. The page's cases run
in Firefox ESR too, driven over its own Marionette protocol (marionette.py).

The room from above, drawn from the tracker's people as its format gives them, is tested on
the view's server alone (web_view_probe), fed lines made here.

usage: serve_test.py KINECT_FACES DEMO_DIR WEB_VIEW_PROBE"""

import json
import os
import stat
import sys
import tempfile
import time
import unittest
import urllib.parse

from outputs_support import Child, Program, WebSocket, SAFETY, http_status, read_png

BINARY, DEMO, PROBE = sys.argv[1], sys.argv[2], sys.argv[3]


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


class Page:
    """The page's cases, for a browser class to run: setUpClass makes cls.driver."""

    def wait_page(self, condition, what):
        deadline = time.monotonic() + SAFETY
        last = None
        while True:
            try:
                if condition(self.driver):
                    return
            except Exception as e:  # an element the page has not made yet
                last = e
            if time.monotonic() > deadline:
                try:
                    header = self.driver.find_element("tag name", "header").text
                except Exception as e:
                    header = "(no header: %s)" % e
                self.fail("the page never showed %s; it shows: %s%s" % (
                    what, header, "; last error: %s" % last if last else ""))
            time.sleep(0.1)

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


    def test_the_programs_tracker_shows_its_people_in_the_room(self):
        with Program(BINARY, DEMO, ["--serve", "0", "--track"]) as program:
            self.driver.get(program.url())
            self.wait_page(lambda d: d.find_element("tag name", "body").get_attribute("data-people")
                           == "1 2 3"
                           and d.find_element("id", "roomFigure").is_displayed(),
                           "the three people and the room")
            width, height, channels, rows = self.canvas_pixels("room")
            dots = sum(1 for row in rows for x in range(0, width * channels, channels)
                       if row[x] > 150 and row[x + 1] > 120 and row[x + 2] < 100)
            self.assertGreater(dots, 3 * 20, "no people's dots")
            program.end()

    def test_draws_the_room_from_above_from_the_trackers_people(self):
        probe = Child([PROBE], stdin=True)
        try:
            self.driver.get(probe.url())
            self.wait_page(lambda d: self.shown("state") == "live", "the link up")
            status = {"fps": 20, "sensor": "streaming", "sensorFps": 30, "viewers": 1,
                      "band": {"nearMm": 1000, "farMm": 2500}, "focalPixels": 575.8,
                      "width": 640, "height": 480,
                      "dropped": {"lines": 0, "pictures": 0, "viewers": 0}}
            probe.send(json.dumps({"status": status}))
            # Person 1 walks across 2 m away; person 7 stands at 1.2 m, to the right.
            walk = [-0.6 + 0.05 * k for k in range(25)]
            for k, x in enumerate(walk):
                people = [{"id": 1, "seen": True, "blob": 0, "positionM": [x, 0.1, 2.0],
                           "faces": [{"face": 0, "positionM": [x, -0.2, 2.0]}]},
                          {"id": 7, "seen": True, "blob": 1, "positionM": [0.3, 0.0, 1.2],
                           "faces": []}]
                probe.send(json.dumps({
                    "version": 2, "frame": k + 1, "time": k / 20, "sensorTime": k, "dropped": 0,
                    "blobs": [{"x": 100, "y": 100, "w": 80, "h": 200, "area": 9000, "depthMm": 2000},
                              {"x": 400, "y": 150, "w": 120, "h": 250, "area": 20000, "depthMm": 1200}],
                    "faces": [{"blob": 0, "x": 120, "y": 110, "w": 30, "h": 30, "distanceMm": 2000,
                               "widthM": 0.14}],
                    "people": people, "events": []}))
            self.wait_page(lambda d: self.shown("frame") == str(len(walk))
                           and d.find_element("id", "roomFigure").is_displayed(),
                           "the last frame with the room")
            width, height, channels, rows = self.canvas_pixels("room")
            shown = width / 480.0  # the canvas's 480 pixels as the page shows them

            def at(x, z):  # as the page places a point: the sensor bottom middle
                scale = (480 - 20) / (2.5 + 0.5)
                return int((240 + x * scale) * shown), int((470 - z * scale) * shown)

            def colour_near(point, wanted, reach=3):
                px, py = point
                for y in range(max(0, py - reach), min(height, py + reach + 1)):
                    for x in range(max(0, px - reach), min(width, px + reach + 1)):
                        r, g, b = rows[y][x * channels:x * channels + 3]
                        if wanted(r, g, b):
                            return True
                return False
            # The page's colours, as a scaled picture blends them with the background.
            yellow = lambda r, g, b: r > 150 and g > 120 and b < 100 and r > b + 80
            cyan = lambda r, g, b: b > 120 and g > 90 and r < 100 and b > r + 60
            grey = lambda r, g, b: 60 < b < 160 and b > r + 8 and abs(g - (r + b) / 2) < 20
            self.assertTrue(colour_near(at(walk[-1], 2.0), yellow), "person 1's dot")
            self.assertTrue(colour_near(at(0.3, 1.2), yellow), "person 7's dot")
            for x in (-0.5, -0.2, 0.1):
                self.assertTrue(colour_near(at(x, 2.0), yellow), "no trail at x %.1f" % x)
            self.assertFalse(colour_near(at(-0.3, 1.2), yellow), "a trail where nobody walked")
            for z in (1.0, 2.5):
                self.assertTrue(colour_near(at(0, z), cyan), "no band line at %.1f m" % z)
            # The field of view: 320 pixels either side at 575.8 pixels of focal length.
            edge = 320 / 575.8 * 2.8
            self.assertTrue(colour_near(at(edge, 2.8), grey), "no field of view line")
        finally:
            probe.__exit__()


class Chromium(Page, unittest.TestCase):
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


class Firefox(Page, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists("/usr/bin/firefox-esr"):
            raise unittest.SkipTest("no /usr/bin/firefox-esr (firefox-esr; install-deps.sh --test)")
        from marionette import Firefox as Driver
        cls.driver = Driver(timeout=SAFETY)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()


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
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
