"""The receiver publishing to a real broker (mosquitto, started here on the
loopback address only): messages valid by docs/publish-schema.json and equal
to the report block for block; a broker stopped and started again mid-run;
a wrong password; a broker that never answers; TLS.

Environment: SOUNDER_EXE, BEACON_EXE, PUBLISH_SCHEMA; PUBLISH_OUTAGE_SECONDS
(default 3) for the stop (scripts/publish-outage-check runs it with 60)."""
import calendar
import csv
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mqtt_broker import Broker, Subscriber  # noqa: E402

SOUNDER = os.environ.get("SOUNDER_EXE", "sounder")
REPLAY_JOB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts/replay-job")
SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts")
COLLECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts/publish-collect")
BEACON = os.environ.get("BEACON_EXE", "beacon")
SCHEMA_PATH = os.environ.get("PUBLISH_SCHEMA", os.path.join(os.path.dirname(__file__), "../../../docs/publish-schema.json"))
OUTAGE_SECONDS = float(os.environ.get("PUBLISH_OUTAGE_SECONDS", "3"))
RETRY_MAX_SECONDS = 8  # the publisher's longest wait between attempts
STATION = "T1EST/P"
TOPIC = "net/T1EST-P"
BLOCK_SECONDS = 1024 / 9600  # one block: 256 symbols of 4 samples


def validator():
    with open(SCHEMA_PATH) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    return jsonschema.Draft7Validator(schema)


def messages(lines, kind):
    """The payloads of PREFIX/STATION/KIND lines, in arrival order."""
    return [json.loads(line.split(" ", 1)[1]) for line in lines if line.split(" ", 1)[0] == f"{TOPIC}/{kind}"]


def blocks_of(lines):
    """Every block of the block messages, in order, each with its message's identity."""
    return [dict(block, station=m["station"], dial_hz=m["dial_hz"]) for m in messages(lines, "blocks")
            for block in m["blocks"]]


def arrival_seqs(lines):
    return [json.loads(line.split(" ", 1)[1])["seq"] for line in lines
            if line.split(" ", 1)[0] in (f"{TOPIC}/blocks", f"{TOPIC}/minutes")]


def report_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def same_value(text, value):
    """A report field and its JSON value say the same."""
    if isinstance(value, str):
        return text == value  # the message column is text even when empty
    if text == "":
        return value is None
    return isinstance(value, (int, float)) and float(text) == float(value)


class PublishTest(unittest.TestCase):
    recording_seconds = 70  # two UTC minutes from the epoch: 0..60 s and 60..70 s

    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="publish_broker_test_")
        cls.recording = os.path.join(cls.shared, "rx.wav")
        subprocess.run([BEACON, "--wav", cls.recording, "--seconds", str(cls.recording_seconds)], cwd=cls.shared,
                       check=True, capture_output=True)
        cls.plain_report = os.path.join(cls.shared, "plain.csv")
        subprocess.run([SOUNDER, "--replay", cls.recording, "--headless", "--report", cls.plain_report],
                       cwd=cls.shared, check=True, capture_output=True)
        cls.rows = report_rows(cls.plain_report)
        cls.validator = validator()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="publish_case_", dir=self.shared)
        self.cleanups = []

    def tearDown(self):
        for stop in reversed(self.cleanups):
            stop()
        if os.environ.get("KEEP_BROKER_LOG"):
            shutil.copy(os.path.join(self.dir, "broker", "broker.log"), os.environ["KEEP_BROKER_LOG"])

    def broker(self, **kwargs):
        b = Broker(os.path.join(self.dir, "broker"), **kwargs)
        self.cleanups.append(b.stop)
        return b

    def subscriber(self, broker, extra=()):
        s = Subscriber(broker, "net/#", os.path.join(self.dir, "sub.txt"), extra=extra)
        self.cleanups.append(s.stop)
        return s

    def sounder(self, *args, env=None, timeout=300):
        run_env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        run_env.update(env or {})
        return subprocess.run([SOUNDER, "--replay", self.recording, *args], cwd=self.dir, env=run_env,
                              capture_output=True, text=True, timeout=timeout)

    def publish_args(self, port, scheme="mqtt", user=""):
        return ["--publish", f"{scheme}://{user}127.0.0.1:{port}/net", "--station", STATION, "--locator", "IO91wm",
                "--dial-hz", "10144000", "--publish-spool", "spool"]

    def expected_count(self):
        """A replay's messages: its blocks 50 a message, a minute's last
        message short, each minute's summary after it."""
        first = sum(1 for r in self.rows if float(r["time_s"]) < 60)
        return -(-first // 50) + -(-(len(self.rows) - first) // 50) + 2

    def assert_valid(self, lines):
        for line in lines:
            self.validator.validate(json.loads(line.split(" ", 1)[1]))

    def assert_in_order_once(self, lines, count):
        seqs = arrival_seqs(lines)
        repeated = sorted({q for q in seqs if seqs.count(q) > 1})
        self.assertEqual(repeated, [], "a sequence number arrived twice")
        self.assertEqual(seqs, list(range(1, count + 1)))

    def assert_blocks_match_report(self, blocks, rows):
        self.assertEqual(len(blocks), len(rows))
        for row, block in zip(rows, blocks):
            columns = block["columns"]
            for name, text in row.items():
                if name in columns:
                    self.assertTrue(same_value(text, columns[name]),
                                    f"block {row['block']} {name}: report {text!r}, message {columns[name]!r}")
            self.assertTrue(set(row) - {"utc"} <= set(columns), "every report column is in the message")

    def publish_run(self, *args):
        """Replays with `args` publishing to a fresh broker; returns the broker,
        the run and the messages it published, each valid and arrived once in
        order."""
        broker = self.broker()
        sub = self.subscriber(broker)
        done = self.sounder(*args, *self.publish_args(broker.port))
        self.assertEqual(done.returncode, 0, done.stderr)
        n = self.expected_count()
        self.assertTrue(sub.wait_for(lambda lines: len(arrival_seqs(lines)) >= n), f"{len(sub.lines())} lines")
        lines = sub.lines()
        self.assert_valid(lines)
        self.assert_in_order_once(lines, n)
        return broker, done, lines

    def retained_status(self, broker, extra=()):
        out = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", f"{TOPIC}/status",
                              "-C", "1", "-W", "5", *extra], capture_output=True, text=True)
        return json.loads(out.stdout)

    def test_replay_messages_validate_and_match_the_report(self):
        broker, done, lines = self.publish_run("--headless", "--report", "r.csv")
        self.assertNotIn("publish", done.stderr)
        rows = report_rows(os.path.join(self.dir, "r.csv"))
        self.assertEqual(rows, self.rows)  # publishing changes nothing in the report
        blocks = blocks_of(lines)
        self.assert_blocks_match_report(blocks, rows)
        self.assertEqual(blocks[0]["station"], STATION)
        self.assertEqual(blocks[0]["dial_hz"], 10144000)
        minutes = messages(lines, "minutes")
        self.assertEqual([m["utc"] for m in minutes], ["1970-01-01T00:00:00.000Z", "1970-01-01T00:01:00.000Z"])
        self.assertEqual(sum(m["blocks"] for m in minutes), len(rows))
        self.assertEqual(minutes[0]["blocks"], sum(1 for r in rows if float(r["time_s"]) < 60))
        status = self.retained_status(broker)
        self.assertEqual(status["state"], "offline")
        self.assertEqual(status["last_block_utc"], blocks[-1]["utc"])
        self.assertEqual(status["units"]["snr_db"], "dB")
        # The spool is empty: every message was acknowledged.
        self.assertEqual([f for f in os.listdir(os.path.join(self.dir, "spool")) if f.endswith(".spool")], [])

    def test_chosen_columns_publish_a_compact_message(self):
        chosen = ["snr_db", "path1_delay_ms", "measurement_state"]
        _, _, lines = self.publish_run("--headless", "--report", "r.csv", "--publish-columns", ",".join(chosen))
        compact = messages(lines, "blocks")
        self.assertEqual({m["schema"] for m in compact}, {"psk-sounder/block-columns/1"})
        blocks = blocks_of(lines)
        self.assertEqual(len(blocks), len(self.rows))
        for row, block in zip(self.rows, blocks):
            self.assertEqual(list(block["columns"]), chosen)
            for name in chosen:
                self.assertTrue(same_value(row[name], block["columns"][name]), f"block {row['block']} {name}")
        # The minute summaries keep every column.
        self.assertIn("bits", messages(lines, "minutes")[0]["columns"])
        self.assertEqual(report_rows(os.path.join(self.dir, "r.csv")), self.rows)

    def test_an_unknown_chosen_column_is_refused_at_start(self):
        broker = self.broker()
        done = self.sounder("--headless", "--report", "r.csv", *self.publish_args(broker.port),
                            "--publish-columns", "snr_db,snr")
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
        self.assertIn("--publish-columns: no column 'snr' (the columns: block,time_s,", done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "r.csv")))

    def test_schema_rejects_a_broken_message(self):
        broker = self.broker()
        sub = self.subscriber(broker)
        self.assertEqual(self.sounder("--headless", *self.publish_args(broker.port)).returncode, 0)
        self.assertTrue(sub.wait_for(lambda lines: len(messages(lines, "blocks")) > 0))
        message = messages(sub.lines(), "blocks")[-1]
        self.validator.validate(message)
        block = message["blocks"][0]
        for broken in ({"seq": 0}, {"schema": "psk-sounder/blocks/9"}, {"blocks": []},
                       {"blocks": [dict(block, utc="1970-01-01 00:00:00")]},
                       {"blocks": [dict(block, columns=dict(block["columns"], bits="0121"))]},
                       {"blocks": [dict(block, columns=dict(block["columns"], snr_db="12 dB"))]}):
            with self.assertRaises(jsonschema.ValidationError, msg=str(broken)):
                self.validator.validate(dict(message, **broken))

    def test_window_run_publishes_its_log_rows(self):
        # The window's run publishes through its campaign: the log's columns (utc, lost_bytes too).
        _, _, lines = self.publish_run("--headless", "--snapshot", "s.png")
        blocks = blocks_of(lines)
        self.assert_blocks_match_report(blocks, self.rows)
        self.assertEqual(blocks[0]["columns"]["lost_bytes"], 0)
        self.assertEqual(blocks[5]["columns"]["utc"], blocks[5]["utc"])

    def test_broker_stopped_and_started_mid_run(self):
        # The window's replay goes at the recording's pace: the receiver runs
        # on while the broker is away, and the spool keeps what it makes. Each
        # step waits for the blocks it needs (a loaded machine replays behind
        # the recording's pace), and the run ends as by its close box once the
        # recording's blocks have all arrived.
        broker = self.broker()
        sub = self.subscriber(broker)
        # after: past the publisher's next attempt once the broker is back
        # (its waits double from 1 s while the broker is away), so that the
        # spool goes out while the receiver still makes blocks.
        before = 3.0
        after = min(OUTAGE_SECONDS + 1, RETRY_MAX_SECONDS) + 2
        seconds = before + OUTAGE_SECONDS + after
        recording = os.path.join(self.dir, "long.wav")
        subprocess.run([BEACON, "--wav", recording, "--seconds", str(int(seconds) + 1)], cwd=self.dir, check=True,
                       capture_output=True)
        run_env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        err_path = os.path.join(self.dir, "sounder.err")
        with open(err_path, "w") as err_file:
            process = subprocess.Popen([SOUNDER, "--replay", recording, *self.publish_args(broker.port),
                                        "--publish-wait", "3"],
                                       cwd=self.dir, env=run_env, stdout=subprocess.DEVNULL, stderr=err_file)
        self.cleanups.append(lambda: process.poll() is None and process.kill())
        # `before` seconds of the recording published, one block a message.
        self.assertTrue(sub.wait_for(lambda lines: len(arrival_seqs(lines)) >= int(before / BLOCK_SECONDS), 120))
        published_before = len(arrival_seqs(sub.lines()))
        broker.stop()
        time.sleep(OUTAGE_SECONDS)  # the outage itself
        self.assertIsNone(process.poll(), "the receiver runs on while the broker is away")
        broker.start()
        blocks_made = int(seconds / BLOCK_SECONDS)
        self.assertTrue(sub.wait_for(lambda lines: len(blocks_of(lines)) >= blocks_made - 10, 300))
        process.terminate()  # as the close box
        process.wait(timeout=120)
        with open(err_path) as f:
            err = f.read()
        self.assertEqual(process.returncode, 0, err)
        lines = sub.lines()
        self.assert_valid(lines)
        seqs = arrival_seqs(lines)
        self.assertGreater(published_before, 10)  # one block a message at the recording's pace
        # QoS 1 is at least once: a message in flight to the subscriber when
        # the broker stops goes to it again after the restart, flagged DUP.
        # Such a repeat is the protocol's, and its sequence number shows it;
        # anything else arrives exactly once, every one in order.
        repeats = len(seqs) - len(set(seqs))
        redelivered = broker.redeliveries(f"'{TOPIC}/blocks'") + broker.redeliveries(f"'{TOPIC}/minutes'")
        self.assertLessEqual(repeats, redelivered, f"repeats that are no redelivery: {seqs}")
        first_arrivals = list(dict.fromkeys(seqs))
        self.assertEqual(first_arrivals, list(range(1, len(first_arrivals) + 1)))
        # Every block the receiver made in the run, the outage's included, arrived once and in order.
        block_numbers = list(dict.fromkeys(b["columns"]["block"] for b in blocks_of(lines)))
        self.assertEqual(block_numbers, list(range(1, len(block_numbers) + 1)))
        self.assertGreater(len(block_numbers), (seconds - 2) / BLOCK_SECONDS)
        self.assertEqual(err.count("lost the broker"), 1, err)
        self.assertEqual(err.count("answers again"), 1, err)
        self.assertNotIn("not acknowledged", err)
        print(f"\nbroker stopped {OUTAGE_SECONDS:.0f} s: {len(first_arrivals)} messages ({published_before} before the "
              f"stop), blocks 1 to {block_numbers[-1]}, all in order; {repeats} QoS 1 redelivery(ies) after the "
              "restart", file=sys.stderr)

    def test_live_capture_publishes(self):
        # The beacon played into a private sound server's null sink, captured
        # back by the receiver (headless, live): the log's rows with the clock's time.
        sound = os.path.join(self.dir, "sound")
        started = subprocess.run([os.path.join(SCRIPTS, "sound-server-start"), sound], capture_output=True,
                                 text=True)
        self.cleanups.append(lambda: subprocess.run([os.path.join(SCRIPTS, "sound-server-stop"), sound]))
        self.assertEqual(started.returncode, 0, started.stderr)
        server = started.stdout.strip().split("=", 1)[1]
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PULSE_SERVER=server)
        beacon = subprocess.Popen([BEACON, "--on"], cwd=self.dir, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.cleanups.append(lambda: beacon.poll() is None and (beacon.terminate(), beacon.wait(10)))
        broker = self.broker()
        sub = self.subscriber(broker)
        self.assertTrue(self.beacon_plays(env), "the beacon does not play")
        before = time.time()
        done = subprocess.run([SOUNDER, "--headless", "--quit-after", "5", *self.publish_args(broker.port)],
                              cwd=self.dir, env=env, capture_output=True, text=True, timeout=120)
        after = time.time()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(sub.wait_for(lambda lines: any("offline" in line for line in lines)))
        lines = sub.lines()
        self.assert_valid(lines)
        self.assert_in_order_once(lines, len(arrival_seqs(lines)))
        blocks = blocks_of(lines)
        self.assertTrue(all(len(m["blocks"]) == 1 for m in messages(lines, "blocks")))  # live: one block a message
        self.assertGreater(len(blocks), 30)  # about 9.4 a second for 5 s
        self.assertEqual([b["columns"]["block"] for b in blocks], list(range(1, len(blocks) + 1)))
        times = [calendar.timegm(time.strptime(b["utc"][:19], "%Y-%m-%dT%H:%M:%S")) for b in blocks]
        self.assertGreater(min(times), before - 5)
        self.assertLess(max(times), after + 5)
        self.assertIn("lost_bytes", blocks[-1]["columns"])
        self.assertGreater(max(b["columns"]["snr_db"] or -99 for b in blocks), 20)  # the beacon was heard
        status = self.retained_status(broker)
        self.assertEqual(status["settings"]["mode"], "live")
        self.assertEqual(status["last_block_utc"], blocks[-1]["utc"])

    @staticmethod
    def beacon_plays(env, ceiling=60):
        """Waits until the sound server plays the beacon's stream (False after `ceiling` seconds)."""
        deadline = time.monotonic() + ceiling
        while time.monotonic() < deadline:
            listed = subprocess.run(["pactl", "list", "sink-inputs"], env=env, capture_output=True, text=True)
            if 'application.process.binary = "beacon"' in listed.stdout:
                return True
            time.sleep(0.1)
        return False

    def test_wrong_password_then_the_right_one(self):
        password_file = os.path.join(self.dir, "passwords")
        subprocess.run(["mosquitto_passwd", "-c", "-b", password_file, "station7", "right"], check=True)
        broker = self.broker(password_file=password_file)
        sub = Subscriber(broker, "net/#", os.path.join(self.dir, "sub.txt"), extra=("-u", "station7", "-P", "right"))
        self.cleanups.append(sub.stop)
        done = self.sounder("--headless", "--report", "r.csv", *self.publish_args(broker.port, user="station7@"),
                            "--publish-wait", "3", env={"SOUNDER_PUBLISH_PASSWORD": "wrong"})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(report_rows(os.path.join(self.dir, "r.csv")), self.rows)
        self.assertEqual(done.stderr.count("refused the connection"), 1, done.stderr)
        self.assertIn("not authorised", done.stderr)
        n = self.expected_count()
        self.assertIn(f"{n} messages not acknowledged", done.stderr)
        self.assertEqual(arrival_seqs(sub.lines()), [])
        # The right password, from a file: the spool goes out first, then this run's messages.
        with open(os.path.join(self.dir, "pw"), "w") as f:
            f.write("right\n")
        again = self.sounder("--headless", *self.publish_args(broker.port, user="station7@"),
                             "--publish-password-file", "pw")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertTrue(sub.wait_for(lambda lines: len(arrival_seqs(lines)) >= 2 * n))
        lines = sub.lines()
        self.assert_in_order_once(lines, 2 * n)
        blocks = blocks_of(lines)
        self.assert_blocks_match_report(blocks[:len(self.rows)], self.rows)
        self.assert_blocks_match_report(blocks[len(self.rows):], self.rows)

    def test_broker_that_never_answers(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)  # takes connections, never says a word
        self.cleanups.append(silent.close)
        started = time.time()
        done = self.sounder("--headless", "--report", "r.csv", *self.publish_args(silent.getsockname()[1]),
                            "--publish-wait", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertLess(time.time() - started, 30)
        self.assertEqual(report_rows(os.path.join(self.dir, "r.csv")), self.rows)
        self.assertEqual(done.stderr.count("no answer from the broker"), 1, done.stderr)
        self.assertIn(f"{self.expected_count()} messages not acknowledged", done.stderr)

    def test_collector_writes_daily_files(self):
        broker = self.broker()
        folder = os.path.join(self.dir, "archive")
        subscribed = broker.subacks("collector-1")
        collector = subprocess.Popen([COLLECT, folder, "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                                      "-c", "-i", "collector-1", "-t", "net/+/blocks", "-t", "net/+/minutes"],
                                     start_new_session=True)
        self.cleanups.append(lambda: os.killpg(collector.pid, 15))
        # Subscribed before anything is published: the broker has said so.
        deadline = time.monotonic() + 60
        while broker.subacks("collector-1") == subscribed and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreater(broker.subacks("collector-1"), subscribed, "the collector did not subscribe")
        self.assertEqual(self.sounder("--headless", *self.publish_args(broker.port)).returncode, 0)
        today = time.strftime("%Y-%m-%d", time.gmtime())
        path = os.path.join(folder, today + ".txt")
        deadline = time.time() + 20
        lines = []
        while time.time() < deadline and len(lines) < self.expected_count():
            time.sleep(0.2)
            if os.path.exists(path):
                with open(path) as f:
                    lines = f.read().splitlines()
        self.assertEqual(len(lines), self.expected_count())
        self.assertTrue(all(line.startswith(today + "T") and line.split(" ")[0].endswith("+0000") for line in lines))
        stored = [line.split(" ", 1)[1] for line in lines]  # "TOPIC PAYLOAD", as the tests read them
        self.assert_valid(stored)
        self.assert_in_order_once(stored, self.expected_count())
        self.assert_blocks_match_report(blocks_of(stored), self.rows)

    def test_tls(self):
        tls = self.make_certificates()
        broker = self.broker(tls=tls)
        sub = self.subscriber(broker, extra=("--cafile", tls["ca"]))
        done = self.sounder("--headless", *self.publish_args(broker.port, scheme="mqtts"), "--publish-ca", tls["ca"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(sub.wait_for(lambda lines: len(arrival_seqs(lines)) >= self.expected_count()))
        self.assert_in_order_once(sub.lines(), self.expected_count())

    def make_certificates(self):
        d = os.path.join(self.dir, "tls")
        os.makedirs(d)
        run = lambda *args: subprocess.run(["openssl", *args], cwd=d, check=True, capture_output=True)
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test CA",
            "-keyout", "ca.key", "-out", "ca.pem")
        run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
            "-out", "server.csr")
        with open(os.path.join(d, "san.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "san.ext", "-out", "server.pem")
        return {"ca": os.path.join(d, "ca.pem"), "cert": os.path.join(d, "server.pem"),
                "key": os.path.join(d, "server.key")}


class ReplayJobTest(unittest.TestCase):
    """scripts/replay-job, the batch scheduler's job, run here as an array would run it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="replay_job_test_")
        self.cleanups = []
        os.makedirs(os.path.join(self.dir, "audio"))
        with open(os.path.join(self.dir, "list.txt"), "w") as f:
            for seconds in (3, 4, 5):
                name = f"day{seconds}.wav"
                subprocess.run([BEACON, "--wav", os.path.join(self.dir, "audio", name), "--seconds", str(seconds)],
                               cwd=self.dir, check=True, capture_output=True)
                f.write(f"audio/{name}\n")

    def tearDown(self):
        for stop in reversed(self.cleanups):
            stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def job(self, *args, env=None):
        return subprocess.run([REPLAY_JOB, *args], cwd=self.dir, capture_output=True, text=True,
                              env=dict(os.environ, SOUNDER=SOUNDER, **(env or {})))

    def direct_report(self, name):
        path = os.path.join(self.dir, f"direct-{name}.csv")
        subprocess.run([SOUNDER, "--replay", os.path.join(self.dir, "audio", name + ".wav"), "--headless",
                        "--report", path], cwd=tempfile.mkdtemp(dir=self.dir), check=True, capture_output=True)
        with open(path) as f:
            return f.read()

    def read(self, *parts):
        with open(os.path.join(self.dir, *parts)) as f:
            return f.read()

    def test_array_of_jobs_side_by_side_writes_each_report(self):
        # The whole array at once, as a scheduler with free nodes starts it; the index from its variable.
        jobs = [subprocess.Popen([REPLAY_JOB, "list.txt", "-", "out", "--", "--threads", "1"], cwd=self.dir,
                                 env=dict(os.environ, SOUNDER=SOUNDER, SLURM_ARRAY_TASK_ID=str(i)),
                                 stderr=subprocess.PIPE, text=True) for i in (1, 2, 3)]
        for job in jobs:
            _, err = job.communicate(timeout=120)
            self.assertEqual(job.returncode, 0, err)
        for seconds in (3, 4, 5):
            self.assertEqual(self.read("out", f"day{seconds}.csv"), self.direct_report(f"day{seconds}"))
        # Run again: every report is there, nothing is replayed.
        again = self.job("list.txt", "2", "out")
        self.assertEqual(again.returncode, 0)
        self.assertIn("day4.csv is there already", again.stderr)

    def test_a_job_killed_half_way_leaves_no_report_and_runs_again(self):
        # The receiver has written the whole report when the scheduler kills
        # the job (a receiver that finished, then a job that could not end):
        # the report was the job's own and never reached the results.
        mark = os.path.join(self.dir, "replayed")
        wrapper = os.path.join(self.dir, "slow-sounder")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{SOUNDER}" "$@"\ntouch "{mark}"\nexec sleep 600\n')
        os.chmod(wrapper, 0o755)
        job = subprocess.Popen([REPLAY_JOB, "list.txt", "2", "out"], cwd=self.dir, start_new_session=True,
                               env=dict(os.environ, SOUNDER=wrapper), stderr=subprocess.DEVNULL)
        self.cleanups.append(lambda: job.poll() is None and os.killpg(job.pid, signal.SIGKILL))
        deadline = time.monotonic() + 120
        while not os.path.exists(mark) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(mark), "the receiver of the job did not finish")
        os.killpg(job.pid, signal.SIGKILL)
        job.wait()
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out", "day4.csv")))
        again = self.job("list.txt", "2", "out")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(self.read("out", "day4.csv"), self.direct_report("day4"))

    def test_bad_list_or_index_is_one_line(self):
        for args, message in ((("list.txt", "4", "out"), "has no recording number 4"),
                              (("list.txt", "0", "out"), "counts lines from 1"),
                              (("missing.txt", "1", "out"), "cannot read the list"),
                              (("list.txt", "-", "out"), "no index given"),
                              (("list.txt", "1", "out", "--threads", "1"), "follow '--'")):
            done = self.job(*args, env={"SLURM_ARRAY_TASK_ID": "", "SGE_TASK_ID": "", "PBS_ARRAY_INDEX": ""}
                            if args[1] == "-" else None)
            self.assertEqual(done.returncode, 2, args)
            self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
            self.assertIn(message, done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out", "day3.csv")))

    def test_job_publishes_through_its_own_spool(self):
        broker = Broker(os.path.join(self.dir, "broker"))
        self.cleanups.append(broker.stop)
        sub = Subscriber(broker, "net/#", os.path.join(self.dir, "sub.txt"))
        self.cleanups.append(sub.stop)
        done = self.job("list.txt", "3", "out", "--", "--publish", f"mqtt://127.0.0.1:{broker.port}/net",
                        "--station", STATION)
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = report_rows(os.path.join(self.dir, "out", "day5.csv"))
        self.assertTrue(sub.wait_for(lambda lines: len(blocks_of(lines)) >= len(rows)))
        self.assertEqual([b["columns"]["block"] for b in blocks_of(sub.lines())], [int(r["block"]) for r in rows])
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "out", "jobs", "3", "spool", "state")))


if __name__ == "__main__":
    unittest.main()
