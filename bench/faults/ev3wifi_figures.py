#!/usr/bin/env python3
"""The round-trip probe of run_ev3wifi.sh and the figures of its run, from its logs.

  ev3wifi_figures.py echo ADDRESS PORT SECONDS    answers datagrams until "quit" or the time
  ev3wifi_figures.py reach ADDRESS PORT SECONDS   one answer within the time, then "quit"
  ev3wifi_figures.py probe ADDRESS PORT SECONDS   a probe every 100 ms, one line each, then "quit"
  ev3wifi_figures.py figures WORK DELAY JITTER LOSS COMMAND_MS
"""

import json
import socket
import statistics
import sys
import time

PROBE_TIMEOUT = 1.0


def echo(address, port, seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, port))
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        sock.settimeout(max(0.01, end - time.monotonic()))
        try:
            data, peer = sock.recvfrom(64)
        except socket.timeout:
            break
        if data == b"quit":
            break
        sock.sendto(data, peer)


def ask(sock, address, port, n):
    """The round trip of probe n in ms, or None when no answer came in time."""
    sent = time.monotonic()
    sock.sendto(b"%d" % n, (address, port))
    while True:
        left = PROBE_TIMEOUT - (time.monotonic() - sent)
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            data, _ = sock.recvfrom(64)
        except socket.timeout:
            return None
        if data == b"%d" % n:
            return (time.monotonic() - sent) * 1000


def probe(address, port, seconds, until_answer=False):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    end = time.monotonic() + seconds
    n = 0
    answered = False
    while time.monotonic() < end:
        started = time.monotonic()
        rtt = ask(sock, address, port, n)
        n += 1
        if until_answer:
            if rtt is not None:
                answered = True
                break
        else:
            print("lost" if rtt is None else "%.1f ms" % rtt, flush=True)
        time.sleep(max(0.0, 0.1 - (time.monotonic() - started)))
    for _ in range(3):  # the end may be lost too
        sock.sendto(b"quit", (address, port))
    return answered or not until_answer


def stamped(path):
    """(seconds, text) for each line that has the time in front."""
    with open(path, errors="replace") as f:
        for line in f:
            stamp, _, text = line.rstrip("\n").partition(" ")
            try:
                yield float(stamp), text
            except ValueError:
                continue


def jsons(path):
    for t, text in stamped(path):
        try:
            yield t, json.loads(text)
        except ValueError:
            continue


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))]


def spread(values):
    if not values:
        return "none"
    return "median %.0f, 90 %% %.0f, longest %.0f" % (
        statistics.median(values), percentile(values, 0.9), max(values))


def figures(work, delay, jitter, loss, command_ms):
    marks = {}
    for t, text in stamped(work + "/marks.log"):
        marks.setdefault(text, t)
    start, connected = marks["start"], marks["connected"]
    parted, healed, stop = marks["partition"], marks["healed"], marks["stop"]
    reconnected = marks.get("reconnected")
    out = []
    say = out.append

    rtts = []
    lost = 0
    with open(work + "/rtt.txt") as f:
        for line in f:
            if line.startswith("lost"):
                lost += 1
            elif line.strip():
                rtts.append(float(line.split()[0]))
    round_trip = statistics.median(rtts) + command_ms
    say("Link: %d +- %d ms each way, %d %% of the packets lost each way; brick %d ms a command"
        % (delay, jitter, loss, command_ms))
    say("Round trip (UDP, %d probes over the bad link, %d lost): %s ms; with the brick's command "
        "time a read's round trip is about %.0f ms, two of them %.0f ms"
        % (len(rtts) + lost, lost, spread(rtts), round_trip, 2 * round_trip))
    with open(work + "/counters.txt") as f:
        for line in f:
            say(line.rstrip())

    sim = list(jsons(work + "/sim.log"))
    trace = list(jsons(work + "/trace.log"))
    platform = list(stamped(work + "/platform.log"))

    # Values: each instance dN reads port N, whose values are N * 10000 and counting up.
    read_at = {}
    for t, e in sim:
        if e.get("event") == "read" and isinstance(e.get("value"), (int, float)):
            read_at.setdefault((e["port"] + 1, int(e["value"])), t)
    outputs = {n: [] for n in range(1, 5)}
    for t, e in trace:
        if e.get("event") == "output" and e.get("from", "").endswith(".distance"):
            outputs[int(e["from"][1:].split(".")[0])].append((t, int(e["value"])))
    phases = [("bad link", connected + 1, parted), ("after", (reconnected or healed) + 1, stop)]
    say("")
    say("Values: instance dN reads port N, whose brick gives N * 10000 + 0, 1, 2, ...")
    for n, values in outputs.items():
        wrong = sum(1 for _, v in values if v // 10000 != n)
        disorder = sum(1 for a, b in zip(values, values[1:]) if b[1] <= a[1])
        rates = []
        for _, a, b in phases:
            got = sum(1 for t, _ in values if a <= t < b)
            rates.append("%.1f/s %s" % (got / (b - a), _))
        say("  d%d: %d values, %d of another port, %d out of order; %s"
            % (n, len(values), wrong, disorder, ", ".join(rates)))

    # Backlog: the brick's requests not answered yet, on the connection of the moment; and how
    # long a value takes from the brick's read to the platform, in thirds of each phase.
    say("")
    say("Backlog: requests waiting in the brick (largest), and the time from the brick's read to "
        "the platform's output, per third of each phase (ms)")
    outstanding = 0
    series = []
    for t, e in sim:
        if e.get("event") == "connection" and e.get("state") == "open":
            outstanding = 0
        elif e.get("event") == "frame" and e.get("dir") == "in" and e.get("type") == 0:
            outstanding += 1
        elif e.get("event") == "frame" and e.get("dir") == "out":
            outstanding = max(0, outstanding - 1)
        series.append((t, outstanding))
    delays = []
    for n, values in outputs.items():
        for t, v in values:
            if (n, v) in read_at:
                delays.append((t, (t - read_at[(n, v)]) * 1000))
    for name, a, b in phases:
        third = (b - a) / 3
        parts = []
        for k in range(3):
            lo, hi = a + k * third, a + (k + 1) * third
            waiting = [o for t, o in series if lo <= t < hi]
            took = [d for t, d in delays if lo <= t < hi]
            parts.append("%d waiting, %s" % (max(waiting, default=0),
                                            "median %.0f, longest %.0f" % (
                                                statistics.median(took), max(took))
                                            if took else "no values"))
        say("  %s: %s" % (name, "; ".join(parts)))
    skips = sum(1 for _, text in platform if "answers slower than it is asked" in text)
    say("  the link's lines that the brick answers slower than asked: %d" % skips)

    # Motor: each power injected, to the brick's run of it.
    injected = [(t, int(e["value"])) for t, e in trace
                if e.get("event") == "injected" and e.get("to") == "motor.inValue"]
    powers = [(t, e["power"]) for t, e in sim
              if e.get("event") == "motor" and e.get("op") == "power"]
    latencies = []
    missing = 0
    for t, value in injected:
        if not (connected <= t < parted or (reconnected and reconnected + 1 <= t < stop - 1)):
            continue
        ran = next((r for r, p in powers if r >= t and p == value), None)
        if ran is None or ran - t > 5:
            missing += 1
        else:
            latencies.append((ran - t) * 1000)
    within = sum(1 for d in latencies if d <= 2 * round_trip)
    # A power that the brick ran after a newer one had been sent: late, from a connection that
    # the link had given up, say.
    stale = []
    for ran, value in powers:
        sent = [(t, v) for t, v in injected if t <= ran]
        if sent and sent[-1][1] != value:
            own = [t for t, v in sent if v == value]
            if own:
                stale.append(ran - own[-1])
    say("")
    say("Motor: %d powers sent while connected, %d did not arrive; from the input to the brick's "
        "run of the frame: %s ms; %d of %d (%.0f %%) within two round trips (%.0f ms)"
        % (len(latencies) + missing, missing, spread(latencies), within, len(latencies),
           100.0 * within / max(1, len(latencies)), 2 * round_trip))
    say("  powers the brick ran after a newer one had been sent: %d%s" % (
        len(stale), " (the oldest sent %.1f s before it ran)" % max(stale) if stale else ""))

    # The partition: when the link gave up, when it was back, when values came again.
    say("")
    gave_up = next((t for t, text in platform if t >= parted and (
        "stopped answering" in text or "giving the connection up" in text)), None)
    last_before = max((t for v in outputs.values() for t, _ in v if t < parted + 1), default=None)
    first_after = min((t for v in outputs.values() for t, _ in v if t >= healed), default=None)
    say("Partition of %.1f s:" % (healed - parted))
    say("  the link gave up the silent brick %s" % (
        "%.1f s after the partition began" % (gave_up - parted) if gave_up else "never"))
    say("  the link was unlocked again %s" % (
        "%.1f s after the partition ended" % (reconnected - healed) if reconnected
        else "never (within the wait)"))
    if first_after:
        say("  values: the last %+.1f s from the partition's start, the next %.1f s after its end"
            % ((last_before or parted) - parted, first_after - healed))
    else:
        say("  no values after the partition")
    # What the brick took, after the partition, on the connection that the link had given up.
    session = 0
    parted_session = None
    late_frames = 0
    for t, e in sim:
        if e.get("event") == "connection" and e.get("state") == "open":
            session += 1
        if parted_session is None and t >= parted:
            parted_session = session
        if (t >= healed and session == parted_session and e.get("event") == "frame"
                and e.get("dir") == "in"):
            late_frames += 1
    say("  frames that reached the brick after the partition on the connection given up: %d"
        % late_frames)
    say("Run: %.0f s from the start, connected after %.1f s" % (stop - start, connected - start))
    print("\n".join(out))


def main():
    command = sys.argv[1]
    if command == "echo":
        echo(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
    elif command in ("probe", "reach"):
        ok = probe(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), command == "reach")
        sys.exit(0 if ok else 1)
    elif command == "figures":
        figures(sys.argv[2], *(int(a) for a in sys.argv[3:7]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
