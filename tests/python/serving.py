"""A real quorin-server on a free loopback port, for the server and browser tests."""

import contextlib
import http.client
import json
import os
import re
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import time
import urllib.error
import urllib.request

import support

SERVER = support.tool("quorin-server")
CHAINS = ["1viiA", "1ejgA", "1a8oA", "2sdfA"]
BUILT = all(os.access(os.path.join(support.BUILD, p), os.X_OK) for p in ("quorin3", "quorin6"))
WEB_PACKAGES = subprocess.run([sys.executable, "-c", "import fastapi, itsdangerous, uvicorn"],
                              stderr=subprocess.DEVNULL).returncode == 0


def test_database(directory):
    """The example chains and two unrelated sequences."""
    return support.make_database(directory, "db", [(c, support.example_sequence(c)) for c in CHAINS]
                                 + sorted(support.OTHERS.items()))


def queued_jobs(state):
    """How many jobs the queue in STATE holds, whatever their status."""
    with contextlib.closing(sqlite3.connect(os.path.join(state, "queue.sqlite"))) as db:
        return db.execute("SELECT count(*) FROM jobs").fetchone()[0]


def fill(directory):
    """Takes every free byte of DIRECTORY's file system; returns the file that holds them."""
    path = os.path.join(directory, "filler")
    with open(path, "wb", buffering=0) as handle:
        for size in (1 << 20, 4096, 1):
            try:
                while True:
                    handle.write(b"\0" * size)
            except OSError:
                pass
    return path


def slow_psiblast(directory, seconds=3):
    """An environment whose psiblast waits SECONDS first, so that a job is surely in
    the middle when something happens to the server."""
    os.makedirs(directory, exist_ok=True)
    script = support.write(os.path.join(directory, "psiblast"), "#!/bin/sh\nsleep %d\nexec %s \"$@\"\n"
                           % (seconds, shutil.which("psiblast")))
    os.chmod(script, stat.S_IRWXU)
    return dict(os.environ, PATH=directory + os.pathsep + os.environ["PATH"])


def chains_fasta(chains=CHAINS):
    return "".join(">%s example chain\n%s\n" % (c, support.example_sequence(c)) for c in chains)


class Server:
    def __init__(self, state, database, *options, env=None):
        self.state = state
        self.log = open(state + ".log", "a")
        self.process = subprocess.Popen(
            SERVER + ["--port", "0", "--state", state, "--db", database] + list(options),
            stdout=subprocess.PIPE, stderr=self.log, text=True, env=env, start_new_session=True)
        self.started = self.process.stdout.readline()
        found = re.search(r"listening on (http://127\.0\.0\.1:[0-9]+)/", self.started)
        if found is None:
            self.process.wait()
            self.log.close()
            with open(state + ".log") as handle:
                raise AssertionError("quorin-server did not start: %s%s" % (self.started, handle.read()))
        self.url = found.group(1)

    def request(self, method, path, body=None, headers=None):
        """(status, headers, body bytes); a dict or list is sent as JSON."""
        headers = dict(headers or {})
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            headers.setdefault("Content-Type", "application/json")
        request = urllib.request.Request(self.url + path, data=body, method=method, headers=headers)
        try:
            with NO_REDIRECTS.open(request, timeout=60) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as refused:
            return refused.code, refused.headers, refused.read()

    def announce(self, path, length):
        """(status, answer) of a POST that announces a body of length bytes and sends none:
        a refusal by the announced length arrives without the race between the
        server closing and the client still writing a body it will not read."""
        connection = http.client.HTTPConnection(self.url.split("//")[1], timeout=60)
        try:
            connection.putrequest("POST", path)
            connection.putheader("Content-Type", "application/json")
            connection.putheader("Content-Length", str(length))
            connection.endheaders()
            answer = connection.getresponse()
            return answer.status, json.loads(answer.read())
        finally:
            connection.close()

    def log_text(self):
        """What the server wrote to standard error so far."""
        if not self.log.closed:
            self.log.flush()
        with open(self.log.name) as handle:
            return handle.read()

    def json(self, method, path, body=None, headers=None):
        status, _, answer = self.request(method, path, body, headers)
        return status, json.loads(answer)

    def submit(self, fasta, program="quorin3", headers=None):
        return self.json("POST", "/api/jobs", {"fasta": fasta, "program": program}, headers)

    def wait(self, job, seconds=120, until=("done", "failed")):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            status, answer = self.json("GET", "/api/jobs/" + job)
            if status == 200 and answer["status"] in until:
                return answer
            time.sleep(0.2)
        raise AssertionError("job %s still %s after %d s" % (job, answer, seconds))

    def kill(self):
        """The server and whatever it started, at once, as a crash would end them."""
        os.killpg(self.process.pid, signal.SIGKILL)
        self.close()

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
        self.close()

    def close(self):
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.process.stdout.close()
        self.log.close()


class KeepRedirects(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *arguments):
        return None


NO_REDIRECTS = urllib.request.build_opener(KeepRedirects)
