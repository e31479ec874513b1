#!/usr/bin/env python3
"""Starts the real quorin-server on loopback, sends it hostile requests and prints
a table of each case and the answer:

  - bodies: deeply nested JSON, a lone surrogate, Unicode letters that change
    length in upper case, U+2028 in a FASTA header, a text/plain body,
    cross-site Sec-Fetch-Site and Origin headers (and how many jobs they queued);
  - 600 connections whose client went away mid-request (log size, tracebacks);
  - 2,000 stalled request heads and one stalled body (when they are closed, and
    whether /api/health answers meanwhile);
  - jobs expiring (--keep-hours 0.003) while 8 clients download their files;
  - the Content-Type of a static file;
  - a full disk under --state (a tmpfs of 8 MB filled up): five submissions,
    then one after the space is back;
  - starting on a corrupt queue.sqlite, on a read-only state directory, and on
    0.0.0.0 without --token.

The server is the build tree's quorin-server, started and spoken to as the tests
do (tests/python/serving.py), with a small database of the example chains. The full disk and the read-only state mount
file systems: run it as root.

Usage: bench/server_fuzz_report.py            every case
       bench/server_fuzz_report.py starts     the starts alone
Settings (environment): QUORIN_BUILD  build directory (default: build/ of this tree)
"""

import collections
import concurrent.futures
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "python"))
import serving  # noqa: E402
import support  # noqa: E402

# The command as cmake --build puts it beside the programs.
serving.SERVER = [os.path.join(support.BUILD, "quorin-server")]

work = tempfile.mkdtemp(prefix="fuzz-report.")
database = serving.test_database(work)
HEAD = support.HEADPIECE
ROW = "%-46s | %-40s | %s"


def show(label, status, detail=""):
    """A row of the table: the case, the answer (an HTTP status, or what came back),
    a detail (the error, a count, a time)."""
    print(ROW % (label, status, detail[:200].replace("\n", " ")), flush=True)


def bodies(server):
    json_type = {"Content-Type": "application/json"}
    cases = [
        ("'[' * 100000", b"[" * 100000, json_type),
        ("lone surrogate in a header", b'{"fasta": ">a\\ud800\\nMKVLLE"}', json_type),
        (">ss\\n\u00df\u00df\u00df\u017f\u017f\u0131", {"fasta": ">ss\n\u00df\u00df\u00df\u017f\u017f\u0131"}, json_type),
        ("U+2028 inside a header", {"fasta": ">a\u2028" + HEAD}, json_type),
        ("text/plain body, no token", {"fasta": ">a\n" + HEAD}, {"Content-Type": "text/plain"}),
        ("Sec-Fetch-Site: cross-site", {"fasta": ">a\n" + HEAD}, dict(json_type, **{"Sec-Fetch-Site": "cross-site"})),
        ("Origin: http://example.org", {"fasta": ">a\n" + HEAD}, dict(json_type, Origin="http://example.org")),
    ]
    for label, body, headers in cases:
        status, answer = server.json("POST", "/api/jobs", body, headers)
        show(label, status, answer.get("error", ""))
    show("  jobs queued by the cases above", serving.queued_jobs(server.state))


def expiry_race(server):
    statuses = collections.Counter()
    jobs = [server.submit(">one\n%s\n" % HEAD)[1]["id"] for _ in range(6)]
    for job in jobs:
        server.wait(job, seconds=300)

    def until_removed(path):
        seen = collections.Counter()
        while True:
            status = server.request("GET", path)[0]
            seen[status] += 1
            if status == 404:
                return seen

    paths = [p for job in jobs for p in ("/jobs/" + job, "/api/jobs/%s/one.svg" % job,
                                         "/api/jobs/%s/one.png" % job, "/api/jobs/%s/one.table" % job)]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for seen in pool.map(until_removed, paths):
            statuses.update(seen)
    show("expiry racing downloads (--keep-hours 0.003)", dict(statuses), "%d requests" % sum(statuses.values()))


def address(server):
    host, port = server.url.split("//")[1].split(":")
    return host, int(port)


def disconnects(server):
    before = len(server.log_text())
    for n in range(600):
        client = socket.create_connection(address(server))
        if n % 3 == 0:
            client.sendall(b"POST /api/jobs HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                           b"Content-Length: 100\r\n\r\n{\"fa")
        elif n % 3 == 1:
            client.sendall(b"GET /api/jobs/" + b"0" * 32 + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        else:
            client.sendall(b"GET /jobs/x HTTP/1.1\r\nHost: x\r\n\r\n")
        client.close()
    time.sleep(2)
    log = server.log_text()[before:]
    show("600 requests whose client went away", "log:", "%d bytes, %d tracebacks" % (len(log), log.count("Traceback")))


def stalled(server):
    clients = []
    started = time.monotonic()
    for _ in range(2000):
        client = socket.create_connection(address(server))
        client.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
        clients.append(client)
    status = server.json("GET", "/api/health")[0]
    for client in clients:
        client.settimeout(120)
        client.recv(100)
        client.close()
    show("2,000 stalled heads", "all closed after %.1f s" % (time.monotonic() - started),
         "health meanwhile %d" % status)
    client = socket.create_connection(address(server))
    client.sendall(b"POST /api/jobs HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{")
    started = time.monotonic()
    client.settimeout(120)
    answer = client.recv(200).split(b"\r\n")[0].decode()
    show("a stalled body", answer, "after %.1f s" % (time.monotonic() - started))


def full_disk():
    state = os.path.join(work, "full")
    os.makedirs(state)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", state], check=True)
    try:
        server = serving.Server(state, database)
        filler = serving.fill(state)
        answers = collections.Counter()
        for _ in range(5):
            status, headers, body = server.request("POST", "/api/jobs", {"fasta": ">one\n" + HEAD})
            answers[(status, headers.get("Retry-After"))] += 1
        show("full disk under --state: 5 submissions", dict(answers), body.decode())
        os.remove(filler)
        status, answer = server.submit(">one\n" + HEAD)
        show("  space back: a submission", status, server.wait(answer["id"])["status"])
        server.stop()
    finally:
        subprocess.run(["umount", "-l", state])


def starts():
    made = os.path.join(work, "made")
    serving.Server(made, database).stop()
    # The log beside the file holds every page: a damaged file alone.
    subprocess.run([sys.executable, "-c",
                    "import sqlite3; sqlite3.connect(%r).execute('PRAGMA wal_checkpoint(TRUNCATE)')"
                    % os.path.join(made, "queue.sqlite")], check=True)
    damaged = os.path.join(work, "damaged")
    subprocess.run(["cp", "-r", made, damaged], check=True)
    with open(os.path.join(damaged, "queue.sqlite"), "r+b") as handle:
        handle.write(os.urandom(4096))
    status, _, stderr = support.run(serving.SERVER + ["--port", "0", "--state", damaged, "--db", database])
    show("start on a corrupt queue.sqlite", status, stderr.strip())
    subprocess.run(["mount", "--bind", made, made], check=True)
    subprocess.run(["mount", "-o", "remount,bind,ro", made], check=True)
    try:
        status, _, stderr = support.run(serving.SERVER + ["--port", "0", "--state", made, "--db", database])
        show("start on a read-only state", status, stderr.strip())
    finally:
        subprocess.run(["umount", "-l", made])
    status, _, stderr = support.run(serving.SERVER + ["--host", "0.0.0.0", "--db", database])
    show("--host 0.0.0.0 without --token", status, stderr.strip().splitlines()[-1])


print(ROW % ("case", "answer", "detail"))
print(ROW.replace(" ", "-") % ("-" * 46, "-" * 40, "-" * 30))
try:
    if sys.argv[1:] == ["starts"]:
        starts()
        sys.exit(0)
    server = serving.Server(os.path.join(work, "state"), database, "--keep-hours", "0.003")
    try:
        bodies(server)
        disconnects(server)
        stalled(server)
        expiry_race(server)
        status, headers, _ = server.request("GET", "/static/quorin.css")
        show("a file's Content-Type", status, headers["Content-Type"])
    finally:
        server.stop()
    full_disk()
    starts()
finally:
    shutil.rmtree(work, ignore_errors=True)
