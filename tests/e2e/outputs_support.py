"""What the browser-view and broker tests share: the real program as a child process whose
lines are awaited as they come, a free loopback port, a minimal WebSocket client that can
stop reading, and a PNG reader for screenshots. Waits are on events (a line, a message);
their timeouts are only safety nets."""

import base64
import os
import re
import signal
import socket
import struct
import subprocess
import threading
import time
import zlib

SAFETY = 60  # seconds: only ever reached when something is broken


class Child:
    """A child process whose standard output and error are read by threads; waits are on the
    lines they bring."""

    def __init__(self, command, env=None, stdin=False):
        environment = dict(os.environ)
        environment.pop("DISPLAY", None)
        environment.pop("WAYLAND_DISPLAY", None)
        environment.update(env or {})
        self.lines = []  # (stream, line, monotonic time)
        self.changed = threading.Condition()
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                        env=environment)
        self.readers = [threading.Thread(target=self._read, args=(s, n), daemon=True)
                        for s, n in ((self.process.stdout, "out"), (self.process.stderr, "err"))]
        for r in self.readers:
            r.start()

    def _read(self, stream, name):
        for raw in stream:
            with self.changed:
                self.lines.append((name, raw.decode("utf-8", "replace").rstrip("\n"),
                                   time.monotonic()))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_for(self, pattern, stream=None, timeout=SAFETY, start=0):
        """The first match of pattern in a line from index start on, waiting for it."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for i in range(start, len(self.lines)):
                    name, line, _ = self.lines[i]
                    if stream in (None, name):
                        m = regex.search(line)
                        if m:
                            return m
                if self.process.poll() is not None and all(not r.is_alive() for r in self.readers):
                    raise AssertionError("program ended (%s) without a line matching %r:\n%s"
                                         % (self.process.returncode, pattern, self.text()))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no line matching %r:\n%s" % (pattern, self.text()))
                self.changed.wait(left)

    def count(self, pattern, stream=None):
        regex = re.compile(pattern)
        with self.changed:
            return sum(1 for n, line, _ in self.lines
                       if stream in (None, n) and regex.search(line))

    def all_lines(self, stream=None):
        with self.changed:
            return [line for n, line, _ in self.lines if stream in (None, n)]

    def text(self, stream=None):
        with self.changed:
            return "\n".join(line for n, line, _ in self.lines if stream in (None, n))[-6000:]


    def end(self, sig=signal.SIGTERM, timeout=SAFETY):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        return self.wait(timeout)

    def wait(self, timeout=SAFETY):
        """Its exit status, once it ended by itself and its lines are all read."""
        self.process.wait(timeout)
        for r in self.readers:
            r.join(timeout)
        return self.process.returncode

    def __enter__(self):
        return self

    def url(self):
        """The browser view's address, from the line that gives it."""
        return self.wait_for(r"browser view: (http://\S+)").group(1)

    def send(self, line):
        """A line on its standard input."""
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def __exit__(self, *exc):
        if self.process.stdin:
            self.process.stdin.close()
        if self.process.poll() is None:
            self.process.kill()
        self.wait()
        self.process.stdout.close()
        self.process.stderr.close()


class Program(Child):
    """The program playing the demo recording, without a display."""

    def __init__(self, binary, demo, args, env=None, json=False):
        super().__init__([binary, "--headless", "--replay", demo] + (["--json"] if json else [])
                         + args, env)



def free_port():
    """A TCP port free on the loopback address now (for servers that cannot report their own)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebSocket:
    """A WebSocket client of a few lines, so that a test can set any Origin, leave out the
    token, or stop reading."""

    def __init__(self, host, port, path, origin=None, receive_buffer=None, host_header=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(SAFETY)
        self.sock.connect((host, port))
        key = base64.b64encode(os.urandom(16)).decode()
        request = ("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                   % (path, host_header or "%s:%d" % (host, port), key))
        if origin is not None:
            request += "Origin: %s\r\n" % origin
        self.sock.sendall((request + "\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        status = head.split(b"\r\n")[0].split(b" ")
        self.status = int(status[1]) if len(status) > 1 else 0

    def _take(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def receive(self):
        """The next message as (opcode, payload); control frames other than close skipped."""
        while True:
            b0, b1 = self._take(2)
            length = b1 & 127
            if length == 126:
                length = struct.unpack(">H", self._take(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._take(8))[0]
            payload = self._take(length)
            opcode = b0 & 15
            if opcode in (1, 2, 8):
                return opcode, payload

    def send_text(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81, 0x80 | len(data)]) if len(data) < 126 else \
            bytes([0x81, 0x80 | 126]) + struct.pack(">H", len(data))
        self.sock.sendall(header + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(data)))

    def close(self):
        self.sock.close()


def http_status(url, headers=None):
    """The status of a GET of url, without following anything."""
    import http.client
    import urllib.parse
    u = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(u.hostname, u.port, timeout=SAFETY)
    connection.request("GET", u.path + ("?" + u.query if u.query else ""), headers=headers or {})
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response.status, body


def read_png(data):
    """(width, height, rows of RGBA or RGB tuples) of an 8-bit, non-interlaced PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG form"
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(line)
        previous = line
    return width, height, channels, rows
