"""Firefox driven through Marionette, its own remote protocol, for the browser view's tests:
Debian ships Firefox ESR but no geckodriver, and Marionette is what geckodriver speaks to it.
The surface is the part of selenium's driver the tests use (get, find_element with "id" or
"tag name", execute_script, an element's text, attribute, display and screenshot, quit), so
that the same tests run in Chromium and in Firefox.

Marionette's frames are LENGTH:JSON; a command is [0, id, name, parameters], its answer
[1, id, error, result]."""

import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # WebDriver's key for an element reference

# A quiet profile: Marionette on a port the system chooses (written to MarionetteActivePort),
# and none of the start-up's network calls, which have no network to reach here.
PREFERENCES = {
    "marionette.port": 0,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.normandy.enabled": False,
    "app.update.disabledForTesting": True,
    "messaging-system.rsexperimentloader.enabled": False,
    "services.settings.server": "http://127.0.0.1:9/",
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
}


class MarionetteError(Exception):
    pass


class Element:
    def __init__(self, driver, reference):
        self.driver = driver
        self.reference = reference

    def _ask(self, command, /, **parameters):
        return self.driver.command(command, id=self.reference, **parameters)

    @property
    def text(self):
        return self._ask("WebDriver:GetElementText")

    def get_attribute(self, name):
        return self._ask("WebDriver:GetElementAttribute", name=name)

    def is_displayed(self):
        return self._ask("WebDriver:IsElementDisplayed")

    @property
    def screenshot_as_png(self):
        return base64.b64decode(self._ask("WebDriver:TakeScreenshot", full=False, hash=False,
                                          scroll=True))


class Firefox:
    """A headless Firefox of its own profile, started here and driven over Marionette."""

    def __init__(self, binary="/usr/bin/firefox-esr", width=1400, height=1000, timeout=60):
        self.profile = tempfile.mkdtemp(prefix="kf-firefox-")
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for name, value in PREFERENCES.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        environment = dict(os.environ, MOZ_HEADLESS="1")
        environment.pop("DISPLAY", None)
        self.log = open(os.path.join(self.profile, "firefox.log"), "w")
        self.process = subprocess.Popen(
            [binary, "--headless", "--marionette", "--no-remote", "--profile", self.profile,
             "--width", str(width), "--height", str(height)],
            stdout=self.log, stderr=subprocess.STDOUT, env=environment)
        self.socket = None
        self.buffer = b""
        self.next_id = 0
        try:
            self._connect(timeout)
            self.command("WebDriver:NewSession", capabilities={"pageLoadStrategy": "normal"})
            self.command("WebDriver:SetTimeouts", pageLoad=timeout * 1000)
        except Exception:
            self.quit()
            raise

    def _connect(self, timeout):
        port_file = os.path.join(self.profile, "MarionetteActivePort")
        deadline = time.monotonic() + timeout
        while True:  # the port is written once Marionette listens
            if self.process.poll() is not None:
                raise MarionetteError("firefox ended with status %d before Marionette listened"
                                      % self.process.returncode)
            try:
                with open(port_file) as f:
                    port = int(f.read().strip())
                break
            except (OSError, ValueError):
                pass
            if time.monotonic() > deadline:
                raise MarionetteError("Marionette never listened")
            time.sleep(0.1)
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        hello = self._receive()
        if hello.get("marionetteProtocol") != 3:
            raise MarionetteError("not Marionette's protocol 3: %r" % hello)

    def _receive(self):
        while b":" not in self.buffer:
            self._read()
        length, _, rest = self.buffer.partition(b":")
        length = int(length)
        self.buffer = rest
        while len(self.buffer) < length:
            self._read()
        frame, self.buffer = self.buffer[:length], self.buffer[length:]
        return json.loads(frame)

    def _read(self):
        chunk = self.socket.recv(1 << 16)
        if not chunk:
            raise MarionetteError("Marionette closed the connection")
        self.buffer += chunk

    def command(self, name, /, **parameters):
        self.next_id += 1
        data = json.dumps([0, self.next_id, name, parameters]).encode()
        self.socket.sendall(str(len(data)).encode() + b":" + data)
        while True:
            kind, number, error, result = self._receive()
            if kind == 1 and number == self.next_id:
                break
        if error:
            raise MarionetteError("%s: %s: %s" % (name, error.get("error"), error.get("message")))
        return result.get("value") if isinstance(result, dict) and "value" in result else result

    def get(self, url):
        self.command("WebDriver:Navigate", url=url)

    def find_element(self, by, value):
        using, value = {"id": ("css selector", "#" + value), "tag name": ("tag name", value)}[by]
        found = self.command("WebDriver:FindElement", using=using, value=value)
        return Element(self, found[ELEMENT])

    def execute_script(self, script, *args):
        return self.command("WebDriver:ExecuteScript", script=script, args=list(args))

    def quit(self):
        try:
            if self.socket is not None:
                self.command("Marionette:Quit", flags=["eForceQuit"])
        except (OSError, MarionetteError):
            pass
        finally:
            if self.socket is not None:
                self.socket.close()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.log.close()
            shutil.rmtree(self.profile, ignore_errors=True)
