#!/usr/bin/python3
"""An example consumer of several kinectFaces sensors feeding one MQTT broker: it follows
every sensor's status and the people tracker's events, and prints one line for each:

    DEMO0000000000A1 online
    DEMO0000000000A1 event {"id": 3, "time": 12.5, "type": "entered"}
    DEMO0000000000A1 offline

usage: kinectfaces_consumer.py [--host HOST] [--port PORT] [--prefix PREFIX]
                               [--user USER] [--ca FILE]   (password: KINECTFACES_MQTT_PASSWORD)
Needs python3-paho-mqtt (Debian)."""

import argparse
import json
import os
import sys

import paho.mqtt.client as mqtt


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=1883)
    parser.add_argument("--prefix", default="kinectfaces")
    parser.add_argument("--user")
    parser.add_argument("--ca", help="check a TLS broker against this CA")
    args = parser.parse_args()

    def on_connect(client, userdata, flags, rc):
        if rc != 0:
            sys.exit("the broker refused us: " + mqtt.connack_string(rc))
        # '+' stands for every sensor's serial: one subscription follows them all.
        client.subscribe([(args.prefix + "/+/status", 1), (args.prefix + "/+/events", 1)])

    def on_message(client, userdata, message):
        serial, leaf = message.topic.split("/")[-2:]
        if leaf == "status":
            print(serial, message.payload.decode(), flush=True)
        else:
            event = json.loads(message.payload)
            print(serial, "event", json.dumps(event, sort_keys=True), flush=True)

    client = mqtt.Client()
    if args.user:
        client.username_pw_set(args.user, os.environ.get("KINECTFACES_MQTT_PASSWORD"))
    if args.ca:
        client.tls_set(ca_certs=args.ca)
    client.on_connect = on_connect
    client.on_message = on_message
    client.connect(args.host, args.port)
    try:
        client.loop_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
