#!/usr/bin/env python3
"""Holds many plain-socket connections against vanehub-sim on loopback and measures the
server: resident memory per connection and CPU time per request.

Starts the program itself (ok-then-push, no infos), spreads the connections over several
127.0.0.x addresses, registers one client per connection and waits for each "OK", then sends
further registrations (one outstanding per connection) and reads the server's CPU time from
/proc. Everything stays on loopback and ends by itself (--time-limit bounds every phase).

    python3 bench/sim_capacity.py --sim build/bin/vanehub-sim --connections 19000
"""
import argparse
import os
import resource
import selectors
import signal
import socket
import subprocess
import sys
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime


def registration(uid, port):
    return (f"Get /ClientRegister?VER=3.8.6.0&UID={uid}&CID=PC%2D1&GUID=%7B{uid}%7D&Domain=CORP"
            f"&OLI=&CV=&CH=&AC=&ID=0 HTTP/1.1\r\nAccept: Accept: */*\r\nUser-Agent: Brannock Vanelink\r\n"
            f"Host: 127.0.0.1:{port}\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n\r\n").encode()


class Conn:
    __slots__ = ("sock", "request", "answers", "buffered", "waiting")

    def __init__(self, sock, request):
        self.sock = sock
        self.request = request
        self.answers = 0
        self.buffered = b""
        self.waiting = False


def count_responses(conn):
    """Counts complete responses in conn.buffered and drops them."""
    n = 0
    while True:
        end = conn.buffered.find(b"\r\n\r\n")
        if end < 0:
            return n
        head = conn.buffered[:end]
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        if len(conn.buffered) < end + 4 + length:
            return n
        conn.buffered = conn.buffered[end + 4 + length:]
        n += 1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sim", default="build/bin/vanehub-sim")
    ap.add_argument("--connections", type=int, default=19000)
    ap.add_argument("--addresses", type=int, default=4, help="127.0.0.1 .. 127.0.0.N")
    ap.add_argument("--requests", type=int, default=100000, help="registrations after the ramp-up")
    ap.add_argument("--time-limit", type=float, default=300, help="seconds per phase")
    args = ap.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    addresses = [f"127.0.0.{i + 1}" for i in range(args.addresses)]
    sim = subprocess.Popen([args.sim, "--port", "0", "--address", ",".join(addresses), "--delivery", "ok-then-push",
                            "--report-every", "0", "--duration", str(int(3 * args.time_limit + 60))],
                           stdout=subprocess.PIPE, text=True)
    try:
        port = int(sim.stdout.readline())
        print(sim.stdout.readline().strip())
        time.sleep(1.0)
        rss0 = rss_kib(sim.pid)
        sel = selectors.DefaultSelector()
        conns = []
        pending = 0
        t0 = time.monotonic()
        # Ramp-up: connect in waves of 500, register, wait for every "OK".
        while len(conns) < args.connections and time.monotonic() - t0 < args.time_limit:
            for _ in range(min(500, args.connections - len(conns))):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.connect((addresses[len(conns) % len(addresses)], port))
                s.setblocking(False)
                c = Conn(s, registration(f"bench{len(conns)}", port))
                s.send(c.request)
                c.waiting = True
                pending += 1
                sel.register(s, selectors.EVENT_READ, c)
                conns.append(c)
            while pending > 0 and time.monotonic() - t0 < args.time_limit:
                for key, _ in sel.select(timeout=1.0):
                    c = key.data
                    data = c.sock.recv(65536)
                    if not data:
                        raise SystemExit("the server closed a connection")
                    c.buffered += data
                    got = count_responses(c)
                    if got and c.waiting:
                        c.waiting = False
                        pending -= 1
                    c.answers += got
        ramp = time.monotonic() - t0
        held = sum(1 for c in conns if c.answers >= 1)
        time.sleep(1.0)
        rss1 = rss_kib(sim.pid)
        print(f"connections held: {held} of {args.connections} over {len(addresses)} addresses in {ramp:.1f} s")
        print(f"server RSS: {rss0} KiB idle, {rss1} KiB with {held} connections: "
              f"{(rss1 - rss0) * 1024 / max(held, 1):.0f} bytes per connection")

        # Requests: one outstanding per connection until the count is reached.
        cpu0 = cpu_seconds(sim.pid)
        t1 = time.monotonic()
        sent = answered = 0
        for c in conns:
            if sent >= args.requests:
                break
            c.sock.send(c.request)
            c.waiting = True
            sent += 1
        while answered < sent and time.monotonic() - t1 < args.time_limit:
            for key, _ in sel.select(timeout=1.0):
                c = key.data
                data = c.sock.recv(65536)
                if not data:
                    raise SystemExit("the server closed a connection")
                c.buffered += data
                got = count_responses(c)
                answered += got
                if got and sent < args.requests:
                    c.sock.send(c.request)
                    sent += 1
        wall = time.monotonic() - t1
        cpu = cpu_seconds(sim.pid) - cpu0
        print(f"requests: {answered} answered in {wall:.2f} s ({answered / wall:.0f}/s); server CPU {cpu:.2f} s: "
              f"{cpu * 1e6 / max(answered, 1):.1f} us per request")
        for c in conns:
            sel.unregister(c.sock)
            c.sock.close()
    finally:
        sim.send_signal(signal.SIGINT)
        try:
            out, _ = sim.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            sim.kill()
            out, _ = sim.communicate()
        summary = [line for line in out.splitlines() if line.startswith("{")]
        if summary:
            print("server summary:", summary[-1][:400])


if __name__ == "__main__":
    sys.exit(main())
