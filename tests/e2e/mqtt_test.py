#!/usr/bin/python3
"""The broker feed (--mqtt) of the real program playing the demo recording, against a real
mosquitto started here on a free loopback port: the messages and their order, the retained
status and the last will, a broker that goes away for 10 s and comes back, TLS from a CA
made here with openssl, a password file, a wrong password, an unreachable broker; and the
example consumer of tools/mqtt-consumer.

usage: mqtt_test.py KINECT_FACES DEMO_DIR LOCALHOST_V6_FIRST
(the last a library preloaded into the program: "localhost" resolves to ::1, then 127.0.0.1)"""

import getpass
import json
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import paho.mqtt.client as mqtt

from outputs_support import Child, Program, SAFETY, free_port

BINARY, DEMO, LOCALHOST_V6_FIRST = sys.argv[1:4]
del sys.argv[1:4]  # the rest is unittest's
if not os.path.isfile(LOCALHOST_V6_FIRST):
    sys.exit("mqtt_test.py: no library %s to preload" % LOCALHOST_V6_FIRST)
HERE = os.path.dirname(os.path.abspath(__file__))
CONSUMER = os.path.join(HERE, "..", "..", "tools", "mqtt-consumer", "kinectfaces_consumer.py")


def demo_serial():
    with open(os.path.join(DEMO, "device.txt")) as f:
        for line in f:
            if line.startswith("serial="):
                return line.strip().split("=", 1)[1]
    raise AssertionError("no serial in device.txt")


SERIAL = demo_serial()


class Broker:
    """mosquitto on a loopback port, with the listener's extra lines; ready once it says so."""

    def __init__(self, folder, port=None, extra=""):
        self.port = port or free_port()
        self.conf = os.path.join(folder, "mosquitto-%d.conf" % self.port)
        with open(self.conf, "w") as f:
            # Run as ourselves: started as root it would become the mosquitto user, who cannot
            # read the test's folder.
            f.write("listener %d 127.0.0.1\nuser %s\nlog_dest stderr\nlog_type all\n%s\n"
                    % (self.port, getpass.getuser(), extra or "allow_anonymous true"))
        self.start()

    def start(self):
        self.child = Child(["mosquitto", "-c", self.conf])
        self.child.wait_for(r"mosquitto version \S+ running")

    def stop(self):
        self.child.end()
        self.child.__exit__()


class Subscriber:
    """A paho client that keeps every message it gets, in order."""

    def __init__(self, port, topic, tls_ca=None, user=None, password=None):
        self.messages = []
        self.changed = threading.Condition()
        self.client = mqtt.Client()
        if user:
            self.client.username_pw_set(user, password)
        if tls_ca:
            self.client.tls_set(ca_certs=tls_ca)
        subscribed = queue.Queue()
        self.client.on_connect = lambda c, u, f, rc: c.subscribe(topic, 1)
        self.client.on_subscribe = lambda c, u, mid, q: subscribed.put(q)
        self.client.on_message = self._on_message
        self.client.connect("localhost" if tls_ca else "127.0.0.1", port)
        self.client.loop_start()
        subscribed.get(timeout=SAFETY)

    def _on_message(self, client, userdata, message):
        with self.changed:
            self.messages.append((message.topic, message.payload.decode(), message.retain))
            self.changed.notify_all()

    def wait_for(self, condition, what):
        deadline = time.monotonic() + SAFETY
        with self.changed:
            while not condition(self.messages):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("never got %s; got %s" % (what, self.messages[-5:]))
                self.changed.wait(left)
            return list(self.messages)

    def frames(self, topic="kinectfaces/%s/frame" % SERIAL):
        with self.changed:
            return [json.loads(p) for t, p, _ in self.messages if t == topic]

    def wait_frames(self, count, topic="kinectfaces/%s/frame" % SERIAL):
        self.wait_for(lambda ms: sum(1 for t, _, _ in ms if t == topic) >= count,
                      "%d frames on %s" % (count, topic))
        return self.frames(topic)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def statuses(messages, serial=SERIAL, prefix="kinectfaces"):
    return [(p, r) for t, p, r in messages if t == "%s/%s/status" % (prefix, serial)]


class Feed(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def assertInOrder(self, frames):
        numbers = [f["frame"] for f in frames]
        self.assertEqual(numbers, sorted(set(numbers)), "frames out of order or twice")

    def test_frames_in_order_retained_status_last_will_and_prefix(self):
        broker = Broker(self.dir)
        try:
            sub = Subscriber(broker.port, "#")
            url = "mqtt://127.0.0.1:%d" % broker.port
            program = Program(BINARY, DEMO, ["--mqtt", url])
            frames = sub.wait_frames(30)
            self.assertInOrder(frames)
            self.assertEqual(len(frames[-1]["faces"]), 3)
            self.assertEqual(statuses(sub.messages)[0], ("online", False))
            self.assertEqual(program.count(r"connected to %s, publishing to kinectfaces/%s/$"
                                           % (url, SERIAL)), 1)
            # One who comes later learns at once that the sensor is online...
            late = Subscriber(broker.port, "kinectfaces/+/status")
            late.wait_for(lambda ms: ("kinectfaces/%s/status" % SERIAL, "online", True) in ms,
                          "the retained online")
            late.close()
            # ...and, when the program dies without a word, the broker's last will says so.
            program.end(signal.SIGKILL)
            program.__exit__()
            sub.wait_for(lambda ms: statuses(ms)[-1:] == [("offline", False)], "the last will")
            late = Subscriber(broker.port, "kinectfaces/+/status")
            late.wait_for(lambda ms: statuses(ms) == [("offline", True)], "the retained offline")
            late.close()

            # Ended in order, under another prefix: offline retained too, and quickly.
            program = Program(BINARY, DEMO, ["--mqtt", url, "--mqtt-prefix", "site/hall"])
            topic = "site/hall/%s/frame" % SERIAL
            self.assertInOrder(sub.wait_frames(10, topic))
            sub.wait_for(lambda ms: statuses(ms, prefix="site/hall")[-1:] == [("online", False)],
                         "online under the prefix")
            started = time.monotonic()
            self.assertEqual(program.end(), 0)
            self.assertLess(time.monotonic() - started, 5)
            program.__exit__()
            sub.wait_for(lambda ms: statuses(ms, prefix="site/hall")[-1:] == [("offline", False)],
                         "offline at the end")
            late = Subscriber(broker.port, "site/hall/+/status")
            late.wait_for(lambda ms: statuses(ms, prefix="site/hall") == [("offline", True)],
                          "the retained offline at the end")
            late.close()
            sub.close()
        finally:
            broker.stop()

    def test_an_unreachable_broker(self):
        port = free_port()  # nobody listens there
        ca = self.make_certificates()["ca.pem"]
        for case, url, extra, required in (
                ("asked to be there", "mqtt://127.0.0.1:%d" % port, [], True),
                ("asked to be there, over TLS", "mqtts://127.0.0.1:%d" % port,
                 ["--mqtt-ca", ca], True),
                ("tried in the background", "mqtt://127.0.0.1:%d" % port, [], False)):
            with self.subTest(case):
                args = ["--mqtt", url] + extra + (["--mqtt-required"] if required else [])
                with Program(BINARY, DEMO, args, json=not required) as program:
                    if required:
                        self.assertEqual(program.wait(), 2)
                        self.assertIn("[ error ] --mqtt: cannot reach the broker at %s: "
                                      "Connection refused" % url, program.text("err"))
                        self.assertEqual(program.count(r"\[warning\]"), 0, program.text())
                    else:
                        program.wait_for(r'"frame":30,', "out")
                        self.assertEqual(program.count("cannot reach the broker"), 1)
                        self.assertEqual(program.end(), 0)

    def test_the_broker_away_for_ten_seconds(self):
        broker = Broker(self.dir)
        program = Program(BINARY, DEMO, ["--mqtt", "mqtt://127.0.0.1:%d" % broker.port],
                          json=True)
        try:
            sub = Subscriber(broker.port, "kinectfaces/#")
            sub.wait_frames(40)  # two seconds of frames before, to compare the rate with
            sub.close()
            broker.stop()
            program.wait_for("lost the broker")
            away = time.monotonic()
            time.sleep(10)  # the outage itself, not a wait for anything
            broker.start()
            sub = Subscriber(broker.port, "kinectfaces/#")
            frames = sub.wait_frames(10)
            self.assertInOrder(frames)
            sub.wait_for(lambda ms: ("online", False) in statuses(ms), "online again")
            again = program.wait_for(r"connected again to \S+; (\d+) messages could not be sent")
            # The frame loop never waited for the broker: JSON lines kept coming while it was
            # away, at a rate not far below the one before (a loop that waited on each try
            # would all but stop), with no long gap; and each of those frames is counted as
            # not sent (its line read a little late at most, on a busy machine).
            times = [t for n, _, t in program.lines if n == "out"]
            during = [t for t in times if away <= t < away + 10]
            before = [t for t in times if times[0] + 1 <= t < away]
            gaps = [b - a for a, b in zip(during, during[1:])]
            self.assertGreater(len(before), 10)
            self.assertGreater(len(during), 10)
            self.assertGreaterEqual(int(again.group(1)), 0.9 * len(during))
            self.assertGreater(len(during) / 10, 0.25 * len(before) / (away - times[0] - 1),
                               "the frame rate fell while the broker was away")
            self.assertLess(max(gaps), 3, "the frame loop stalled")
            sub.close()
            self.assertEqual(program.end(), 0)
        finally:
            program.__exit__()
            broker.stop()

    def make_certificates(self):
        """A CA, and a broker certificate it signs for localhost and 127.0.0.1."""
        def openssl(*args):
            subprocess.run(["openssl"] + list(args), cwd=self.dir, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for ca in ("ca", "other-ca"):
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=kinectFaces test %s" % ca, "-keyout", ca + ".key", "-out", ca + ".pem")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                "-keyout", "broker.key", "-out", "broker.csr")
        with open(os.path.join(self.dir, "san.ext"), "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        openssl("x509", "-req", "-in", "broker.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "broker.pem")
        return {name: os.path.join(self.dir, name)
                for name in ("ca.pem", "other-ca.pem", "broker.pem", "broker.key")}

    def test_tls_with_a_ca_of_our_own(self):
        files = self.make_certificates()
        broker = Broker(self.dir, extra="allow_anonymous true\ncafile %s\ncertfile %s\nkeyfile %s"
                        % (files["ca.pem"], files["broker.pem"], files["broker.key"]))
        try:
            url = "mqtts://localhost:%d" % broker.port
            # The broker listens on 127.0.0.1 alone; on Debian "localhost" is ::1 first.
            for case, env in (("localhost as this machine has it", {}),
                              ("localhost as ::1, then 127.0.0.1",
                               {"LD_PRELOAD": LOCALHOST_V6_FIRST,
                                "ASAN_OPTIONS": "verify_asan_link_order=0"})):
                with self.subTest(case):
                    sub = Subscriber(broker.port, "kinectfaces/#", tls_ca=files["ca.pem"])
                    with Program(BINARY, DEMO, ["--mqtt", url, "--mqtt-ca", files["ca.pem"],
                                                "--mqtt-required"], env) as program:
                        self.assertInOrder(sub.wait_frames(10))
                        self.assertEqual(program.end(), 0)
                        self.assertEqual(program.count(r"\[warning\]|ld\.so"), 0, program.text())
                    sub.close()
            # A broker the CA did not sign is not spoken to.
            with Program(BINARY, DEMO, ["--mqtt", url, "--mqtt-ca", files["other-ca.pem"],
                                        "--mqtt-required"]) as program:
                self.assertEqual(program.wait(), 2)
                self.assertIn("[ error ] --mqtt: ", program.text("err"))
        finally:
            broker.stop()

    def test_a_password_file_the_environment_and_a_wrong_password(self):
        passwords = os.path.join(self.dir, "passwords")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "sensor", "s3cret-word"],
                       check=True)
        os.chmod(passwords, 0o600)
        broker = Broker(self.dir, extra="allow_anonymous false\npassword_file %s" % passwords)
        right = os.path.join(self.dir, "right")
        wrong = os.path.join(self.dir, "wrong")
        for path, word in ((right, "s3cret-word\n"), (wrong, "guess\n")):
            with open(path, "w") as f:
                f.write(word)
        url = "mqtt://sensor@127.0.0.1:%d" % broker.port
        try:
            sub = Subscriber(broker.port, "kinectfaces/#", user="sensor", password="s3cret-word")
            for case, args, env in (
                    ("from a file", ["--mqtt-password-file", right], {}),
                    ("from the environment", [], {"KINECTFACES_MQTT_PASSWORD": "s3cret-word"})):
                with self.subTest(case):
                    seen = len(sub.frames())
                    with Program(BINARY, DEMO, ["--mqtt", url] + args, env=env) as program:
                        sub.wait_frames(seen + 10)
                        self.assertEqual(program.end(), 0)
                        self.assertEqual(program.count("s3cret"), 0)
            for case, required in (("required", True), ("not required", False)):
                with self.subTest("a wrong password, " + case):
                    args = ["--mqtt", url, "--mqtt-password-file", wrong]
                    with Program(BINARY, DEMO, args + (["--mqtt-required"] if required else []),
                                 json=not required) as program:
                        if required:
                            self.assertEqual(program.wait(), 2)
                        else:
                            program.wait_for(r'"frame":40,', "out")
                            self.assertEqual(program.end(), 0)
                        self.assertEqual(program.count(r"refused us: Connection Refused: not authorised"), 1,
                                         program.text())
                        self.assertEqual(program.count("guess"), 0)
            sub.close()
        finally:
            broker.stop()

    def test_the_trackers_events_one_a_message_and_the_example_consumer(self):
        broker = Broker(self.dir)
        try:
            consumer = Child([sys.executable, CONSUMER, "--port", str(broker.port)])
            sub = Subscriber(broker.port, "kinectfaces/+/events")
            args = ["--track", "--mqtt", "mqtt://127.0.0.1:%d" % broker.port]
            with Program(BINARY, DEMO, args) as program:
                consumer.wait_for("^%s online$" % SERIAL)
                # The demo's three people enter, each event its own message (on a loaded
                # machine one may be confirmed a frame later than the others).
                events = sub.wait_for(lambda ms: len(ms) >= 3, "three events")
                parsed = [json.loads(p) for _, p, _ in events[:3]]
                self.assertEqual(sorted((e["type"], e["id"]) for e in parsed),
                                 [("entered", 1), ("entered", 2), ("entered", 3)])
                self.assertTrue(all(t == "kinectfaces/%s/events" % SERIAL for t, _, _ in events))
                for person in (1, 2, 3):
                    consumer.wait_for('^%s event .*"id": %d, .*"type": "entered"' % (SERIAL, person))
                program.end(signal.SIGKILL)
            consumer.wait_for("^%s offline$" % SERIAL)
            consumer.end(signal.SIGINT)
            consumer.__exit__()
            sub.close()
        finally:
            broker.stop()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
