"""The stations' messages into PostgreSQL: a broker and a database of the
test's own (mosquitto on the loopback address, a PostgreSQL cluster in a
private folder listening on a socket there only), network-ingest between
them, stations publishing replays; the three queries of
docs/network-queries.sql answered as the stations' own reports say, and bad
messages kept aside with their reason while the good ones go on.

Environment: SOUNDER_EXE, BEACON_EXE, HF_CHANNEL_EXE, INGEST_EXE. Skipped,
saying why, where PostgreSQL's server programs are missing."""
import csv
import datetime
import glob
import io
import os
import pwd
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mqtt_broker import Broker  # noqa: E402

SOUNDER = os.environ.get("SOUNDER_EXE", "sounder")
BEACON = os.environ.get("BEACON_EXE", "beacon")
HF_CHANNEL = os.environ.get("HF_CHANNEL_EXE", "hf-channel")
INGEST = os.environ.get("INGEST_EXE", "network-ingest")
QUERIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../docs/network-queries.sql")
# (station, dial [Hz], channel SNR [dB]); A on two bands with one spool, as one station's two runs.
RUNS = [("T1A", 10144000, 20), ("T1A", 14100000, 2), ("T2B/P", 7039000, 12)]


def postgres_bin():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
    return os.path.dirname(found[-1]) if found else None


class Postgres:
    """A cluster of the test's own: no TCP, a socket in its folder. The
    server will not run as root, so under root it runs as the system's
    postgres user, which owns the folder."""

    def __init__(self, folder):
        self.bin = postgres_bin()
        self.folder = os.path.join(folder, "pg")
        os.makedirs(self.folder)
        self.user = []
        if os.geteuid() == 0:
            owner = pwd.getpwnam("postgres")
            os.chmod(folder, 0o755)
            os.chown(self.folder, owner.pw_uid, owner.pw_gid)
            self.user = ["runuser", "-u", "postgres", "--"]
        data = os.path.join(self.folder, "data")
        self.run([f"{self.bin}/initdb", "-D", data, "--auth=trust", "--username=hfnet", "--no-sync"])
        self.log = os.path.join(self.folder, "server.log")
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(
                self.user + [f"{self.bin}/postgres", "-D", data, "-k", self.folder, "-c", "listen_addresses=",
                             "-c", "fsync=off", "-p", "5432"], stdout=subprocess.DEVNULL, stderr=log)
        self.conninfo = f"host={self.folder} port=5432 user=hfnet dbname=postgres"
        deadline = time.monotonic() + 60
        while subprocess.run(["psql", self.conninfo, "-c", "select 1"], capture_output=True).returncode != 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                with open(self.log) as log:
                    raise RuntimeError("PostgreSQL did not start: " + log.read())
            time.sleep(0.1)

    def run(self, command):
        subprocess.run(self.user + command, check=True, capture_output=True)

    def query(self, sql):
        out = subprocess.run(["psql", self.conninfo, "-XAtc", sql], check=True, capture_output=True, text=True)
        return out.stdout.strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)


def psql_sections(conninfo, variables):
    """docs/network-queries.sql run by psql, its answers by the \\echo before each."""
    command = ["psql", conninfo, "-X", "--csv", "-v", "ON_ERROR_STOP=1", "-f", QUERIES]
    for name, value in variables.items():
        command += ["-v", f"{name}={value}"]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("psql: " + done.stderr)
    out = done.stdout
    sections, name = {}, None
    for line in out.splitlines():
        if line in ("snr_and_delay", "one_minute", "availability"):
            name, sections[line] = line, []
        elif name and line and line != "SET":
            sections[name].append(line)
    return {name: list(csv.DictReader(io.StringIO("\n".join(lines)))) for name, lines in sections.items()}


def report_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def number(text):
    return None if text == "" else float(text)


@unittest.skipUnless(postgres_bin(), "PostgreSQL's server programs (/usr/lib/postgresql/*/bin) are not installed: "
                     "apt-get install postgresql")
class IngestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="network_db_test_")
        cls.stops = []
        cls.ingest_err = open(os.path.join(cls.dir, "ingest.err"), "w")
        cls.stops.append(cls.ingest_err.close)
        try:
            cls.db = Postgres(cls.dir)
            cls.stops.append(cls.db.stop)
            cls.broker = Broker(os.path.join(cls.dir, "broker"))
            cls.stops.append(cls.broker.stop)
            cls.ingest = subprocess.Popen(
                [INGEST, f"127.0.0.1:{cls.broker.port}", "net/#", "ingest-test", cls.db.conninfo],
                stderr=cls.ingest_err)
            cls.stops.append(cls.stop_ingest)
            cls.wait_for(lambda: cls.db.query("select to_regclass('rejected') is not null") == "t"
                         and "ingest-test 1 net/#" in cls.read("broker/broker.log"))
            cls.publish_runs()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for stop in reversed(cls.stops):
            stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def stop_ingest(cls):
        if cls.ingest.poll() is None:
            cls.ingest.terminate()
            cls.ingest.wait(timeout=30)

    @classmethod
    def read(cls, name):
        with open(os.path.join(cls.dir, name)) as f:
            return f.read()

    @classmethod
    def wait_for(cls, condition, seconds=60):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("waited in vain; see " + cls.dir)
            if cls.ingest.poll() is not None:
                raise AssertionError("network-ingest ended: " + cls.read("ingest.err"))
            time.sleep(0.1)

    @classmethod
    def publish_runs(cls):
        """Each run: 70 s of the beacon through a two-path channel, replayed
        and published (the recordings name no start: 1970-01-01T00:00 on)."""
        run = lambda command: subprocess.run(command, cwd=cls.dir, check=True, capture_output=True)  # noqa: E731
        run([BEACON, "--wav", "tx.wav", "--seconds", "70"])
        cls.reports = []
        for i, (station, dial, snr) in enumerate(RUNS):
            run([HF_CHANNEL, "tx.wav", f"rx{i}.wav", "--preset", "low-latitude-moderate", "--snr", str(snr),
                 "--seed", str(i + 1)])
            run([SOUNDER, "--replay", f"rx{i}.wav", "--headless", "--report", f"r{i}.csv", "--publish",
                 f"mqtt://127.0.0.1:{cls.broker.port}/net", "--station", station, "--dial-hz", str(dial),
                 "--publish-spool", f"spool-{station.replace('/', '-')}"])
            cls.reports.append(report_rows(os.path.join(cls.dir, f"r{i}.csv")))
        total = sum(len(r) for r in cls.reports)
        cls.wait_for(lambda: cls.db.query("select count(*) from blocks") == str(total)
                     and cls.db.query("select count(*) from minutes") == str(2 * len(RUNS)))

    def answers(self, station="T1A"):
        return psql_sections(self.db.conninfo, {"station": station, "day": "1970-01-01",
                                                "minute": "1970-01-01 00:00", "from": "1970-01-01",
                                                "to": "1970-01-02"})

    def test_snr_and_delay_of_a_station_over_a_day_are_its_reports(self):
        rows = self.answers()["snr_and_delay"]
        for dial, report in ((10144000, self.reports[0]), (14100000, self.reports[1])):
            got = [r for r in rows if float(r["dial_hz"]) == dial]
            self.assertEqual(len(got), len(report))
            for answer, row in zip(got, report):
                self.assertEqual(number(answer["snr_db"]), number(row["snr_db"]), row["block"])
                self.assertEqual(number(answer["path1_delay_ms"]), number(row["path1_delay_ms"]), row["block"])
                self.assertEqual(answer["measurement_state"], row["measurement_state"])
                # The block's time is the recording's time of its last sample, from 1970-01-01 here.
                utc = datetime.datetime.fromisoformat(answer["utc"]).timestamp()
                self.assertAlmostEqual(utc, float(row["time_s"]), delta=0.0011)

    def test_every_station_at_one_minute_as_their_reports_say(self):
        rows = self.answers()["one_minute"]
        self.assertEqual([(r["station"], float(r["dial_hz"])) for r in rows],
                         sorted((s, float(d)) for s, d, _ in RUNS))
        for answer in rows:
            i = next(i for i, (s, d, _) in enumerate(RUNS) if s == answer["station"] and d == float(answer["dial_hz"]))
            minute = [r for r in self.reports[i] if float(r["time_s"]) < 60]
            snr = [float(r["snr_db"]) for r in minute if r["snr_db"] != ""]
            self.assertEqual(int(answer["blocks"]), len(minute))
            self.assertEqual(int(answer["snr_db_n"]), len(snr))
            self.assertEqual(float(answer["snr_db_min"]), min(snr))
            self.assertEqual(float(answer["snr_db_max"]), max(snr))
            self.assertAlmostEqual(float(answer["snr_db_median"]), statistics.median(snr), places=9)

    def test_availability_per_station_and_band_as_their_reports_say(self):
        rows = self.answers()["availability"]
        bands = {10144000: "30m", 14100000: "20m", 7039000: "40m"}
        expected = []
        for (station, dial, _), report in zip(RUNS, self.reports):
            tracking = sum(1 for r in report if r["measurement_state"] == "tracking")
            expected.append((station, bands[dial], len(report), tracking, round(100 * tracking / len(report), 2)))
        got = [(r["station"], r["band"], int(r["blocks"]), int(r["tracking"]), float(r["availability_percent"]))
               for r in rows]
        self.assertEqual(got, sorted(expected))

    def test_a_recording_published_again_adds_nothing(self):
        # Its spool numbers on from the first run's: the same blocks are known by their times.
        counts = self.db.query("select (select count(*) from blocks), (select sum(seq) from blocks), (select count(*) from minutes)")
        done = subprocess.run([SOUNDER, "--replay", "rx0.wav", "--headless", "--publish",
                               f"mqtt://127.0.0.1:{self.broker.port}/net", "--station", "T1A", "--dial-hz",
                               "10144000", "--publish-spool", "spool-T1A"], cwd=self.dir, capture_output=True)
        self.assertEqual(done.returncode, 0)
        self.publish_marker("T1A-again")
        self.assertEqual(self.db.query("select (select count(*) from blocks), (select sum(seq) from blocks), (select count(*) from minutes)"),
                         counts)

    def publish_marker(self, station):
        """A status message after everything published before it: once it is
        stored, so is all that came before (one connection, in order)."""
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.broker.port), "-q", "1", "-t",
                        f"net/{station}/status", "-m", '{"schema":"psk-sounder/status/1","station":"' + station +
                        '","utc":"2026-12-13T17:44:33.386Z","state":"online","locator":"","dial_hz":null}'],
                       check=True)
        self.wait_for(lambda: self.db.query(f"select count(*) from status where station = '{station}'") == "1")

    def test_bad_messages_are_kept_aside_and_the_good_ones_go_on(self):
        for payload in ("not json at all", '{"schema":"psk-sounder/blocks/9","seq":1}', '{"station":"X"}'):
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.broker.port), "-q", "1",
                            "-t", "net/T9BAD/blocks", "-m", payload], check=True)
        self.publish_marker("T9BAD")
        self.assertEqual(self.db.query("select count(*) from rejected where topic = 'net/T9BAD/blocks'"), "3")
        reasons = self.db.query("select reason from rejected order by id").splitlines()
        self.assertIn("invalid input syntax for type json", reasons[0])
        self.assertIn("not a block message: psk-sounder/blocks/9", reasons[1])
        self.assertIn("not a block message: no schema", reasons[2])
        self.assertEqual(self.db.query("select convert_from(payload, 'UTF8') from rejected order by id limit 1"),
                         "not json at all")


if __name__ == "__main__":
    unittest.main()
