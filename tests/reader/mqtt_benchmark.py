"""Figures, never a verdict: ds18b20-read's time from start to exit for one
reading, plain and published to a local mosquitto, and an --every 1 --count 5
loop with the broker down.

Usage: mqtt_benchmark.py READER SIM
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402

RUNS = 10


def timed(command, env, expected=0):
    started = time.monotonic()
    done = subprocess.run(command, env=env, capture_output=True, timeout=60)
    took = time.monotonic() - started
    if done.returncode != expected:
        raise RuntimeError("%s: %s" % (command, done.stderr.decode()))
    return took


def main(reader, sim):
    folder = tempfile.mkdtemp(prefix="ds18b20-mqtt-bench-")
    sensor = broker = None
    try:
        env = dict(os.environ, DS18B20_COM_PATTERN=os.path.join(folder, "COM%d"), HOME=folder)
        sensor = servers.Sensor(sim, os.path.join(folder, "COM3"), folder, 21.5)
        broker = servers.mosquitto(folder).start()
        address = "%s:%d" % (servers.LOOPBACK, broker.port)
        plain, published = [], []
        for _ in range(RUNS):
            plain.append(timed([reader, "COM3"], env))
            published.append(timed([reader, "COM3", "--mqtt", address], env))
        broker.stop()
        # Nothing is published: the run ends with the status that says so.
        down = timed([reader, "COM3", "--mqtt", address, "--every", "1", "--count", "5"], env, 69)
        plain_ms, published_ms = statistics.median(plain) * 1000, statistics.median(published) * 1000
        print("ds18b20-read, one reading, median of %d: plain %.1f ms, with --mqtt to a local "
              "broker %.1f ms (%+.1f ms; goal: at most +20 ms)"
              % (RUNS, plain_ms, published_ms, published_ms - plain_ms))
        print("ds18b20-read --every 1 --count 5 --mqtt with the broker down: %.2f s (goal: 4 to 5 s)"
              % down)
    finally:
        if broker:
            broker.stop()
        if sensor:
            sensor.stop()
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
