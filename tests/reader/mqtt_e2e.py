"""ds18b20-read publishing to a real mosquitto broker on a free port of
127.0.0.1, watched by mosquitto_sub: the readings, Home Assistant's discovery,
the availability and its last will, an outage of the broker in the middle of
a loop, credentials and TLS.

Needs THERMO_READER (the program) and THERMO_SIM (ds18b20-sim) in the environment.
"""

import json
import os
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402

RUN_TIMEOUT_S = 60.0
OUTAGE_S = 5.0
HOST = socket.gethostname()
STATE = "ds18b20/%s/COM3" % HOST
AVAILABILITY = STATE + "/availability"
# Two sensors of a bus, as the simulator takes them.
FIRST = "288D7C6B5A010023"
SECOND = "2801000000000029"
DISCOVERY = "homeassistant/sensor/ds18b20_%s_COM3/config" % HOST.replace(".", "_")
# What Home Assistant needs to make a temperature sensor of the config alone.
DISCOVERY_KEYS = {"name", "unique_id", "device_class", "unit_of_measurement", "state_topic",
                  "value_template", "availability_topic", "payload_available",
                  "payload_not_available", "device"}


def payloads(messages, topic):
    return [payload for _, _, t, payload in messages if t == topic]


class MqttTest(unittest.TestCase):
    def setUp(self):
        self.folder, self.env, self.sensor = servers.sensor_on_com3(self, 21.5)

    def broker(self, config_lines=("allow_anonymous true",), port=None):
        broker = servers.mosquitto(self.folder, config_lines, port).start()
        self.addCleanup(broker.stop)
        return broker

    def subscriber(self, broker, *extra):
        subscriber = servers.Subscriber(broker, extra)
        self.addCleanup(subscriber.stop)
        return subscriber

    def reader_args(self, broker, *args):
        return [os.environ["THERMO_READER"], "COM3", "--mqtt",
                "%s:%d" % (servers.LOOPBACK, broker.port)] + list(args)

    def run_reader(self, broker, *args):
        return subprocess.run(self.reader_args(broker, *args), env=self.env, capture_output=True,
                              timeout=RUN_TIMEOUT_S)

    def start_reader(self, broker, *args):
        reader = subprocess.Popen(self.reader_args(broker, *args), env=self.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(reader.kill)
        return reader

    def test_readings_discovery_and_availability(self):
        broker = self.broker()
        watcher = self.subscriber(broker)
        done = self.run_reader(broker, "--every", "1", "--count", "2", "--format", "json")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        seen = watcher.wait_for(lambda m: payloads(m, AVAILABILITY)[-1:] == ["offline"])
        self.assertIsNotNone(seen, watcher.messages())
        states = [(qos, json.loads(p)) for _, qos, t, p in seen if t == STATE]
        printed = [json.loads(line) for line in done.stdout.decode().splitlines()]
        self.assertEqual([s for _, s in states], printed)
        self.assertEqual({(qos, s["celsius"], s["port"]) for qos, s in states}, {(1, 21.5, "COM3")})
        self.assertEqual(payloads(seen, AVAILABILITY), ["online", "offline"])
        # One who subscribes later gets the config and the availability retained.
        later = self.subscriber(broker)
        kept = later.wait_for(lambda m: len(m) >= 2, 5)
        self.assertIsNotNone(kept, later.messages())
        retained = {t: p for r, _, t, p in kept if r}
        self.assertEqual(set(retained), {DISCOVERY, AVAILABILITY}, kept)
        self.assertEqual(retained[AVAILABILITY], "offline")
        config = json.loads(retained[DISCOVERY])
        self.assertLessEqual(DISCOVERY_KEYS, set(config))
        self.assertEqual((config["device_class"], config["unit_of_measurement"]),
                         ("temperature", "°C"))
        self.assertEqual((config["state_topic"], config["availability_topic"]),
                         (STATE, AVAILABILITY))
        self.assertIn(HOST.replace(".", "_"), config["unique_id"])
        self.assertIn("COM3", config["unique_id"])
        self.assertEqual(config["value_template"], "{{ value_json.celsius }}")

    def test_topic_prefix_discovery_prefix_and_no_discovery(self):
        broker = self.broker()
        watcher = self.subscriber(broker)
        done = self.run_reader(broker, "--mqtt-topic", "house/cellar", "--discovery-prefix", "ha")
        self.assertEqual(done.returncode, 0, done.stderr)
        seen = watcher.wait_for(lambda m: payloads(m, "house/cellar/COM3/availability")[-1:]
                                == ["offline"])
        self.assertIsNotNone(seen, watcher.messages())
        self.assertEqual(json.loads(payloads(seen, "house/cellar/COM3")[0])["celsius"], 21.5)
        config = json.loads(payloads(seen, "ha/sensor/ds18b20_%s_COM3/config"
                                     % HOST.replace(".", "_"))[0])
        self.assertEqual(config["state_topic"], "house/cellar/COM3")
        done = self.run_reader(broker, "--mqtt-topic", "attic", "--no-discovery")
        self.assertEqual(done.returncode, 0, done.stderr)
        seen = watcher.wait_for(lambda m: payloads(m, "attic/COM3/availability")[-1:]
                                == ["offline"])
        self.assertIsNotNone(seen, watcher.messages())
        topics = {t for _, _, t, _ in seen if t.startswith("attic/")}
        self.assertEqual(topics, {"attic/COM3", "attic/COM3/availability"})
        self.assertEqual(len([t for _, _, t, _ in seen if t.startswith("ha/")]), 1)

    def test_a_bus_has_a_topic_and_a_config_a_sensor(self):
        self.sensor.stop()
        self.folder, self.env, self.sensor = servers.sensor_on_com3(
            self, 0, ["--sensor", FIRST + ":-10.125", "--sensor", SECOND + ":23.4"])
        broker = self.broker()
        watcher = self.subscriber(broker)
        done = self.run_reader(broker, "--all", "--every", "1", "--count", "2", "--format", "json")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        seen = watcher.wait_for(lambda m: payloads(m, AVAILABILITY)[-1:] == ["offline"])
        self.assertIsNotNone(seen, watcher.messages())
        printed = [json.loads(line) for line in done.stdout.decode().splitlines()]
        later = self.subscriber(broker)
        kept = later.wait_for(lambda m: len(m) >= 3, 5)
        self.assertIsNotNone(kept, later.messages())
        retained = {t: p for r, _, t, p in kept if r}
        for code, celsius in ((FIRST, -10.125), (SECOND, 23.375)):
            topic = STATE + "/" + code
            states = [json.loads(p) for p in payloads(seen, topic)]
            self.assertEqual(states, [r for r in printed if r["sensor"] == code])
            self.assertEqual({(s["celsius"], s["port"], s["sensor"]) for s in states},
                             {(celsius, "COM3", code)})
            config = json.loads(retained.pop(DISCOVERY.replace("_COM3/", "_COM3_%s/" % code)))
            self.assertLessEqual(DISCOVERY_KEYS, set(config))
            self.assertEqual((config["state_topic"], config["availability_topic"]),
                             (topic, AVAILABILITY))
            self.assertIn(code, config["unique_id"])
            self.assertIn(code, config["name"])
        self.assertEqual(retained, {AVAILABILITY: "offline"})
        self.assertEqual(payloads(seen, STATE), [], "no message for the port alone")

    def test_a_killed_reader_leaves_offline_behind(self):
        broker = self.broker()
        watcher = self.subscriber(broker)
        reader = self.start_reader(broker, "--every", "1")
        self.assertIsNotNone(watcher.wait_for(lambda m: payloads(m, STATE)), watcher.messages())
        self.assertEqual(payloads(watcher.messages(), AVAILABILITY), ["online"])
        reader.send_signal(signal.SIGKILL)
        reader.wait(timeout=RUN_TIMEOUT_S)
        seen = watcher.wait_for(lambda m: payloads(m, AVAILABILITY)[-1:] == ["offline"])
        self.assertIsNotNone(seen, watcher.messages())
        later = self.subscriber(broker)
        self.assertIsNotNone(later.wait_for(
            lambda m: (True, 1, AVAILABILITY, "offline") in m, 5), later.messages())

    def test_a_broker_away_for_five_seconds_costs_no_reading(self):
        broker = self.broker()
        watcher = self.subscriber(broker)
        readings = 12
        started = time.monotonic()
        reader = self.start_reader(broker, "--every", "1", "--count", str(readings),
                                   "--format", "json")
        self.assertIsNotNone(watcher.wait_for(lambda m: len(payloads(m, STATE)) >= 2),
                             watcher.messages())
        broker.stop()
        time.sleep(OUTAGE_S)
        broker.start()
        back = self.subscriber(broker)
        # Sent again on reconnection, to a broker that kept nothing.
        resumed = back.wait_for(lambda m: len(payloads(m, STATE)) >= 2 and payloads(m, DISCOVERY))
        self.assertIsNotNone(resumed, back.messages())
        stdout, stderr = reader.communicate(timeout=RUN_TIMEOUT_S)
        took = time.monotonic() - started
        self.assertEqual(reader.returncode, 0, stderr)
        printed = [json.loads(line) for line in stdout.decode().splitlines()]
        self.assertEqual([p["status"] for p in printed], ["ok"] * readings)
        self.assertLess(took, readings + 2, "the loop waited for the broker")
        warnings = stderr.decode().splitlines()
        self.assertEqual(len(warnings), 1, warnings)
        self.assertRegex(warnings[0], r"^ds18b20-read: MQTT broker 127\.0\.0\.1:\d+: .+; "
                                      r"readings are published again once it is back$")
        published = payloads(watcher.messages(), STATE) + payloads(back.messages(), STATE)
        self.assertLess(len(published), readings, "readings in the outage cannot reach it")
        self.assertTrue(set(published) <= {line for line in stdout.decode().splitlines()})

    def test_credentials_from_the_environment_or_a_file_and_refused_ones(self):
        users = os.path.join(self.folder, "users")
        subprocess.run(["mosquitto_passwd", "-c", "-b", users, "reader", "right horse"],
                       check=True, capture_output=True)
        broker = self.broker(["allow_anonymous false", "password_file " + users])
        watcher = self.subscriber(broker, "-u", "reader", "-P", "right horse")
        secret = os.path.join(self.folder, "secret")
        with open(secret, "w", encoding="utf-8") as f:
            f.write("right horse\nthe second line is no part of it\n")
        done = self.run_reader(broker, "--mqtt-user", "reader", "--mqtt-password-file", secret)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.env["DS18B20_MQTT_PASSWORD"] = "right horse"
        done = self.run_reader(broker, "--mqtt-user", "reader")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIsNotNone(watcher.wait_for(lambda m: len(payloads(m, STATE)) == 2),
                             watcher.messages())
        for user, password in (("reader", "wrong"), ("nobody", "right horse"), (None, None)):
            with self.subTest(user=user):
                self.env["DS18B20_MQTT_PASSWORD"] = password or ""
                done = self.run_reader(broker, *(["--mqtt-user", user] if user else []))
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, b"")
                said = done.stderr.decode()
                self.assertRegex(said, r"^ds18b20-read: the MQTT broker 127\.0\.0\.1:\d+ refused "
                                       r"the connection: .*(not authori[sz]ed|bad user name)")
        done = self.run_reader(broker, "--mqtt-user", "reader", "--mqtt-password", "x")
        self.assertEqual(done.returncode, 64)
        self.assertIn("no password on the command line", done.stderr.decode())

    def test_tls_with_a_certificate_made_here(self):
        ca_key, ca = os.path.join(self.folder, "ca.key"), os.path.join(self.folder, "ca.crt")
        key, request = os.path.join(self.folder, "broker.key"), os.path.join(self.folder, "b.csr")
        certificate = os.path.join(self.folder, "broker.crt")
        extensions = os.path.join(self.folder, "san.ext")
        with open(extensions, "w", encoding="utf-8") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        for command in (
                ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                 "-days", "1", "-subj", "/CN=ds18b20 test CA"],
                ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
                 "-subj", "/CN=127.0.0.1"],
                ["x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                 "-out", certificate, "-days", "1", "-extfile", extensions]):
            subprocess.run(["openssl"] + command, check=True, capture_output=True)
        broker = self.broker(["allow_anonymous true", "cafile " + ca, "certfile " + certificate,
                              "keyfile " + key])
        watcher = self.subscriber(broker, "--cafile", ca)
        done = self.run_reader(broker, "--mqtt-cafile", ca)
        self.assertEqual(done.returncode, 0, done.stderr)
        seen = watcher.wait_for(lambda m: payloads(m, AVAILABILITY)[-1:] == ["offline"])
        self.assertIsNotNone(seen, watcher.messages())
        self.assertEqual(json.loads(payloads(seen, STATE)[0])["celsius"], 21.5)
        # The system's authorities do not know this one: nothing is sent, and it is told.
        done = self.run_reader(broker, "--mqtt-tls")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("MQTT broker", done.stderr.decode())
        self.assertEqual(len(payloads(watcher.messages(), STATE)), 1)


if __name__ == "__main__":
    unittest.main()
