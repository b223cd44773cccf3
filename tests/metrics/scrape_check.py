#!/usr/bin/python3
"""Scrapes both programs' /metrics during a short run on loopback and reads the pages with
the Prometheus client library's own parser (python3-prometheus-client), not with ours: the
page must parse, the histograms must be whole (cumulative buckets, +Inf equal to _count), and
the figures must be the ones each program's JSON report gives at the end.

usage: scrape_check.py LOADWRIGHT VANEHUB_SIM
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

CLIENTS = 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scrape(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as reply:
        assert reply.status == 200, reply.status
        kind = reply.headers["Content-Type"]
        assert kind.startswith("text/plain; version=0.0.4"), kind
        return reply.read().decode("utf-8")


def samples(text):
    """{(sample name, sorted labels): value} and {family name: type}."""
    values, types = {}, {}
    for family in text_string_to_metric_families(text):
        types[family.name] = family.type
        for s in family.samples:
            values[(s.name, tuple(sorted(s.labels.items())))] = s.value
    return values, types


def value(values, name, **labels):
    return values[(name, tuple(sorted(labels.items())))]


def check_histogram(values, name):
    """The buckets in order of their bounds; returns the count."""
    buckets = sorted(((float(dict(labels)["le"]), v) for (n, labels), v in values.items() if n == name + "_bucket"))
    assert buckets and buckets[-1][0] == float("inf"), f"{name}: no +Inf bucket"
    counts = [v for _, v in buckets]
    assert counts == sorted(counts), f"{name}: buckets not cumulative: {buckets}"
    count = value(values, name + "_count")
    assert buckets[-1][1] == count, f"{name}: +Inf {buckets[-1][1]} != _count {count}"
    total = value(values, name + "_sum")
    assert (total > 0) == (count > 0), f"{name}: _sum {total} with _count {count}"
    return count


def wait_until(what, condition, limit=30):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            result = condition()
            if result:
                return result
        except (OSError, KeyError):
            pass
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def main():
    loadwright, sim = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="lw-metrics-")
    sim_json, report_json = os.path.join(work, "sim.json"), os.path.join(work, "report.json")
    sim_metrics, lw_metrics = free_port(), free_port()
    # ok-then-push: each registration gets "OK" at once and then waits for pushes, of which
    # there are none: after the ramp-up the figures stand still, so a scrape can be compared
    # with the report written at the end.
    server = subprocess.Popen([sim, "--port", "0", "--delivery", "ok-then-push", "--report-every", "0",
                               "--workers", "2", "--json", sim_json, "--duration", "60s",
                               "--metrics", f"127.0.0.1:{sim_metrics}"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    tester = None
    try:
        port = int(server.stdout.readline())
        tester = subprocess.Popen([loadwright, "--headless", "--server", "127.0.0.1", "--port", str(port),
                                   "-c", str(CLIENTS), "-d", "6s", "--quiet", "--json", report_json,
                                   "--metrics", f"127.0.0.1:{lw_metrics}"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        def settled():
            # Every client established and answered, and nothing moved for a status tick.
            first, _ = samples(scrape(lw_metrics))
            if value(first, "loadwright_clients", state="established") != CLIENTS:
                return None
            if value(first, "loadwright_first_replies_total") != CLIENTS:
                return None
            time.sleep(1.2)
            text = scrape(lw_metrics)
            second, _ = samples(text)
            moving = [k for k in first if k[0].startswith(("loadwright_requests", "loadwright_replies",
                                                          "loadwright_connects", "loadwright_received"))
                      and first[k] != second[k]]
            return None if moving else text

        page = wait_until("the load test to settle", settled)
        lw, types = samples(page)
        assert value(lw, "loadwright_run_active") == 1
        for family, kind in [("loadwright_replies", "counter"), ("loadwright_clients_lost", "counter"),
                             ("loadwright_clients", "gauge"), ("loadwright_reply_seconds", "histogram"),
                             ("loadwright_connect_seconds", "histogram")]:
            assert types.get(family) == kind, f"{family}: {types.get(family)}"

        out, err = tester.communicate(timeout=60)
        assert tester.returncode == 0, f"loadwright exit {tester.returncode}\n{err}"
        with open(report_json) as f:
            report = json.load(f)
        c, e = report["counters"], report["errors"]
        expected = {
            ("loadwright_clients", (("state", "established"),)): c["clients"],
            ("loadwright_clients", (("state", "connecting"),)): c["connecting"],
            ("loadwright_connects_total", ()): c["connects_made"],
            ("loadwright_first_replies_total", ()): c["first_replies"],
            ("loadwright_requests_sent_total", ()): c["sent_count"],
            ("loadwright_sent_bytes_total", ()): c["sent_bytes"],
            ("loadwright_replies_total", (("kind", "ok"),)): c["ok_count"],
            ("loadwright_replies_total", (("kind", "info"),)): c["info_count"],
            ("loadwright_replies_total", (("kind", "error"),)): c["error_replies"],
            ("loadwright_received_bytes_total", (("kind", "ok"),)): c["ok_bytes"],
            ("loadwright_received_bytes_total", (("kind", "info"),)): c["info_bytes"],
            ("loadwright_unnamed_infos_total", ()): c["unnamed_infos"],
        }
        for cause in ["connect_refused", "connect_timeout", "reset", "closed_by_server", "bad_header",
                      "reply_timeout", "bind_failed", "no_socket", "tls_failed", "other"]:
            expected[("loadwright_clients_lost_total", (("cause", cause),))] = e[cause]
        expected[("loadwright_clients_lost_total", (("cause", "http_status"),))] = sum(e["http_status"].values())
        # The parser names a counter's samples with their _total.
        for key, want in expected.items():
            assert lw[key] == want, f"{key}: scraped {lw[key]}, report {want}"
        assert c["ok_count"] >= CLIENTS, c
        for metric in ["connect", "first_reply", "reply", "delivery_spread", "publish_to_arrival", "tls_handshake"]:
            count = check_histogram(lw, f"loadwright_{metric}_seconds")
            assert count == report["latency"][f"{metric}_ms"]["count"], f"{metric}: {count}"
        assert value(lw, "loadwright_connect_seconds_count") == CLIENTS

        # The server's page, once the load test has gone: its connections closed, its
        # counters final.
        def server_settled():
            page = samples(scrape(sim_metrics))
            return page if value(page[0], "vanehub_sim_connections_open") == 0 else None

        sim_values, sim_types = wait_until("the server to see every connection close", server_settled)
        assert sim_types["vanehub_sim_requests"] == "counter"
        server.send_signal(signal.SIGINT)
        _, sim_err = server.communicate(timeout=30)
        # A sanitizer's report ends the program with its own exit code.
        assert server.returncode == 0, f"vanehub-sim exit {server.returncode}\n{sim_err}"
        with open(sim_json) as f:
            summary = json.load(f)
        pairs = [
            (("vanehub_sim_connections_accepted_total", ()), summary["connections"]["accepted"]),
            (("vanehub_sim_connections_open_peak", ()), summary["connections"]["peak_open"]),
            (("vanehub_sim_requests_total", (("kind", "register"),)), summary["requests"]["register"]),
            (("vanehub_sim_registrations_answered_total", (("answer", "ok"),)),
             summary["registrations"]["answered_ok"]),
            (("vanehub_sim_registrations_held_total", ()), summary["registrations"]["held"]),
            (("vanehub_sim_info_lines_delivered_total", ()), summary["delivered"]),
            (("vanehub_sim_faults_total", (("kind", "reset"),)), summary["faults"]["reset"]),
        ]
        for key, want in pairs:
            assert sim_values[key] == want, f"{key}: scraped {sim_values[key]}, summary {want}"
        assert summary["connections"]["accepted"] == CLIENTS
        print("both pages parsed; figures match the reports")
        return 0
    finally:
        for child in (tester, server):
            if child is not None and child.poll() is None:
                child.kill()
                child.wait()


if __name__ == "__main__":
    sys.exit(main())
