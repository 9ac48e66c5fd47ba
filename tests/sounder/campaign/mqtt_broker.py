"""A mosquitto broker of the test's own on the loopback address, and its
subscriber client writing what it gets to a file."""
import getpass
import os
import shutil
import signal
import socket
import subprocess
import time


# Debian puts the broker in /usr/sbin, which a user's PATH may leave out.
MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """mosquitto on 127.0.0.1 only, on a free port, its state in `folder`.
    Persistent, so that a subscriber's session and the messages queued for it
    outlive a restart, as a production broker's do."""

    def __init__(self, folder, password_file=None, tls=None):
        self.folder = folder
        self.port = free_port()
        os.makedirs(folder, exist_ok=True)
        lines = [f"listener {self.port} 127.0.0.1",
                 "max_queued_messages 0",
                 # Every packet in the log: a test tells QoS 1 redeliveries (DUP) from repeats.
                 "log_type all",
                 "persistence true",
                 # Started by root, mosquitto would become user "mosquitto", which cannot write here.
                 f"user {getpass.getuser()}",
                 f"persistence_location {folder}/"]
        if password_file:
            lines += ["allow_anonymous false", f"password_file {password_file}"]
        else:
            lines += ["allow_anonymous true"]
        if tls:
            lines += [f"cafile {tls['ca']}", f"certfile {tls['cert']}", f"keyfile {tls['key']}"]
        self.conf = os.path.join(folder, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.process = None
        self.start()

    def start(self):
        with open(os.path.join(self.folder, "broker.log"), "a") as log:
            self.process = subprocess.Popen([MOSQUITTO, "-c", self.conf], stdout=log, stderr=log)
        deadline = time.time() + 60  # a ceiling: a loaded machine starts it slowly
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("mosquitto did not start; see " + os.path.join(self.folder, "broker.log"))

    def subacks(self, client_id):
        """How many subscriptions of `client_id` the broker has acknowledged."""
        path = os.path.join(self.folder, "broker.log")
        if not os.path.exists(path):
            return 0
        with open(path) as f:
            return sum(1 for line in f if f"Sending SUBACK to {client_id}" in line)

    def redeliveries(self, topic_part):
        """Messages on topics holding `topic_part` that went out again with
        the DUP flag: to a subscriber after a restart, or from a publisher
        whose acknowledgement was lost."""
        with open(os.path.join(self.folder, "broker.log")) as f:
            return sum(1 for line in f if "PUBLISH" in line and "(d1," in line and topic_part in line)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=10)
        self.process = None


class Subscriber:
    """mosquitto_sub with a persistent session at QoS 1: "TOPIC PAYLOAD" lines."""

    def __init__(self, broker, topic, path, client_id="test-subscriber", extra=()):
        self.path = path
        self.out = open(path, "w")
        subscribed = broker.subacks(client_id)
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-c", "-i", client_id,
             "-t", topic, "-v", *extra], stdout=self.out, stderr=subprocess.DEVNULL)
        # Subscribed before anything is published: the broker has said so.
        deadline = time.time() + 60
        while broker.subacks(client_id) == subscribed:
            if time.time() > deadline or self.process.poll() is not None:
                raise RuntimeError(f"mosquitto_sub {client_id} did not subscribe; see the broker's log")
            time.sleep(0.05)

    def lines(self):
        self.out.flush()
        with open(self.path) as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def wait_for(self, predicate, seconds=60):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if predicate(self.lines()):
                return True
            time.sleep(0.1)
        return predicate(self.lines())

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.out.close()
