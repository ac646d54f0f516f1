#!/usr/bin/python3
"""The real program's frame rate on the demo recording with its outputs attached: with
--serve and 0 or 8 viewers reading everything (pictures included), and with --mqtt and a
subscriber; each run measured from the JSON lines' own times over the same span.

usage: bench/outputs/program_fps.py BUILD_DIR [SECONDS] [CORES]   (CORES: taskset's list)"""

import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from outputs_support import Child, Program, WebSocket, free_port  # noqa: E402

build = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
cores = sys.argv[3] if len(sys.argv) > 3 else None
binary = os.path.join(build, "apps", "kinectFaces", "bin", "kinectFaces")
demo = os.path.join(HERE, "..", "..", ".cache", "demo")


def rate(program):
    """Frames a second over the lines of the measured span (the first 2 s left out)."""
    import json
    times = [json.loads(line)["time"] for line in program.all_lines("out")]
    times = [t for t in times if t >= 2]
    return (len(times) - 1) / (times[-1] - times[0]) if len(times) > 1 else 0


def read_all(ws):
    try:
        while True:
            ws.receive()
    except (EOFError, OSError):
        pass  # the program ended


def run(label, args, viewers=0, broker_port=None):
    command_prefix = ["taskset", "-c", cores] if cores else []
    program = Program(binary, demo, args, json=True)
    if command_prefix:
        subprocess.run(command_prefix[:2] + ["-a", "-p", cores, str(program.process.pid)],
                       check=True, stdout=subprocess.DEVNULL)
    readers = []
    if "--serve" in args:
        url = program.url()
        port = int(url.rsplit(":", 1)[1].split("/")[0])
        for _ in range(viewers):
            ws = WebSocket("127.0.0.1", port, "/ws", origin="http://127.0.0.1:%d" % port)
            t = threading.Thread(target=read_all, args=(ws,), daemon=True)
            t.start()
            readers.append(ws)
    program.wait_for(r'"time":%d\.' % int(seconds + 2), "out", timeout=seconds + 60)
    program.end()
    print("%-40s %6.2f fps" % (label, rate(program)), flush=True)
    for ws in readers:
        ws.close()
    program.__exit__()


run("no outputs", [])
run("--serve, no viewer", ["--serve", "0"])
run("--serve, 8 viewers (pictures too)", ["--serve", "0"], viewers=8)
port = free_port()
conf = "/tmp/kf-fps-mosquitto-%d.conf" % port
with open(conf, "w") as f:
    f.write("listener %d 127.0.0.1\nallow_anonymous true\nlog_dest stderr\n" % port)
broker = Child(["mosquitto", "-c", conf])
broker.wait_for(r"mosquitto version \S+ running")
subscriber = Child(["mosquitto_sub", "-p", str(port), "-t", "kinectfaces/#"])
run("--mqtt, a subscriber", ["--mqtt", "mqtt://127.0.0.1:%d" % port])
subscriber.end()
broker.end()
os.remove(conf)
