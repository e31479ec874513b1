"""quorin-server, started for real on a loopback port: its results against the
command-line tools', both programs and their consensus, the figures and the model
of each sequence, the archive of a job, the queue's places and estimates, refused
requests, a crash in the middle of a job, a full queue, the token, cross-site
requests, slow clients, a damaged, read-only or full state directory, and the
removal of old jobs."""

import concurrent.futures
import contextlib
import hashlib
import io
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import serving
import support

sys.path.insert(0, support.PACKAGE)
from quorin import pipeline  # noqa: E402


def mount(directory, *arguments):
    """mount ARGUMENTS on DIRECTORY; False when this machine does not let us (not root)."""
    return subprocess.run(["mount"] + list(arguments) + [directory], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


@support.require("psiblast", "makeblastdb", "blastdbcmd", "gnuplot")
@unittest.skipUnless(serving.BUILT, "quorin3 and quorin6 not built in %s" % support.BUILD)
@unittest.skipUnless(serving.WEB_PACKAGES, "python3-fastapi, python3-uvicorn or python3-itsdangerous missing")
class ServerTest(support.TempDirTest):
    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="quorin-server-test.")
        cls.database = serving.test_database(cls.shared)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, True)

    def start(self, *options, state="state", env=None):
        server = serving.Server(self.path(state), self.database, *options, env=env)
        self.addCleanup(server.stop)
        return server

    def slow_psiblast(self, seconds=3):
        return serving.slow_psiblast(self.path("slow"), seconds)

    def mounted(self, directory, *arguments):
        os.makedirs(directory, exist_ok=True)
        if not mount(directory, *arguments):
            self.skipTest("cannot mount %s here (needs root)" % " ".join(arguments))
        self.addCleanup(subprocess.run, ["umount", "-l", directory])


class Results(ServerTest):
    def test_every_file_equals_the_command_line_tools(self):
        server = self.start("--workers", "2")
        jobs = {program: server.submit(serving.chains_fasta(), program) for program in ("quorin3", "quorin6")}
        for status, answer in jobs.values():
            self.assertEqual(status, 202, answer)
            self.assertEqual(answer["url"], "/jobs/" + answer["id"])
            self.assertGreaterEqual(len(answer["id"]) * 4, 122)
        fasta = support.write(self.path("in.fasta"), serving.chains_fasta())
        status, _, stderr = support.run(support.tool("quorin-profile") + ["--db", self.database,
                                         "--threads", "1", fasta, self.path("by-hand")])
        self.assertEqual(status, 0, stderr)
        for program, (_, answer) in jobs.items():
            job = server.wait(answer["id"])
            self.assertEqual(job["status"], "done", job)
            self.assertEqual([(s["name"], s["status"]) for s in job["sequences"]],
                             [(chain, "done") for chain in serving.CHAINS])
            for chain in serving.CHAINS:
                with self.subTest(program=program, chain=chain):
                    status, headers, table = server.request("GET", "/api/jobs/%s/%s.table" % (job["id"], chain))
                    self.assertEqual((status, headers["Content-Type"]), (200, "text/plain; charset=utf-8"))
                    self.assertEqual(table, support.predict_in(self.path("by-hand", chain), program,
                                                               self.path("table")))
                    for kind in ("ss2", "horiz", "fasta"):
                        status, _, text = server.request("GET", "/api/jobs/%s/%s.%s" % (job["id"], chain, kind))
                        _, converted, _ = support.run(support.tool("quorin-convert") + ["--to", kind,
                                                       "--name", chain, self.path("table")])
                        self.assertEqual((status, text.decode()), (200, converted))
                    status, headers, svg = server.request("GET", "/api/jobs/%s/%s.svg" % (job["id"], chain))
                    self.assertEqual((status, headers["Content-Type"]), (200, "image/svg+xml"))
        status, health = server.json("GET", "/api/health")
        self.assertEqual((status, health["status"], health["queue"]), (200, "ok", 0))
        self.assertEqual((health["workers"], health["live_workers"]), (2, 2))
        self.assertIn(health["kernels"], ("avx512", "avx2", "generic", "reference"))
        # One line for each sequence of each job as it ends, and nothing else.
        log = server.log_text().splitlines()
        for chain in serving.CHAINS:
            self.assertEqual(len([line for line in log if (": %s: done, profile " % chain) in line]), 2, log)
        self.assertEqual(len(log), 2 * len(serving.CHAINS), log)

    def test_both_programs_their_figures_model_and_archive(self):
        server = self.start()
        model = os.path.basename(pipeline.default_model())
        status, health = server.json("GET", "/api/health")
        self.assertEqual((health["programs"], health["model"], health["keep_hours"]),
                         (["quorin3", "quorin6", "both"], model, 168))
        self.assertIsInstance(health["keep_hours"], (int, float))
        chains = serving.CHAINS[:2]
        status, answer = server.submit(serving.chains_fasta(chains), "both")
        self.assertEqual(status, 202, answer)
        job = server.wait(answer["id"])
        self.assertEqual((job["status"], job["program"], job["queue_place"], job["estimate"]),
                         ("done", "both", None, None))
        base = "/api/jobs/%s/" % job["id"]
        hashes = {program: hashlib.sha256(support.read_bytes(pipeline.bundled_weights(program))).hexdigest()
                  for program in pipeline.PROGRAMS}
        products = ["quorin3", "quorin6", "consensus"]
        tables = {}
        for sequence in job["sequences"]:
            chain = sequence["name"]
            with self.subTest(chain):
                self.assertEqual([p["program"] for p in sequence["predictions"]], products)
                for prediction in sequence["predictions"]:
                    status, _, table = server.request("GET", base + "%s.%s.table" % (chain, prediction["program"]))
                    self.assertEqual(status, 200)
                    tables[chain, prediction["program"]] = table
                    path = support.write(self.path("table"), table.decode())
                    self.assertEqual([str(prediction[f]) if f == "length" else "%.3f" % prediction[f]
                                      for f in ("length", "H", "E", "C")] + ["%.2f" % prediction["confidence"]],
                                     pipeline.table_figures(path))
                self.assertEqual(sequence["model"], model)
                self.assertEqual({(w["program"], w["sha256"]) for w in sequence["weights"]}, set(hashes.items()))
                # A job of both names every file by its prediction.
                self.assertEqual(server.request("GET", base + chain + ".table")[0], 404)
        page = server.request("GET", answer["url"])[2].decode()
        self.assertIn("model %s: quorin3 quorin3.wgt" % model, page)
        self.assertIn('href="%sarchive"' % base, page)

        status, headers, content = server.request("GET", base + "archive")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/zip"))
        top = "quorin-" + job["id"][:8]
        self.assertEqual(headers["Content-Disposition"], 'attachment; filename="%s.zip"' % top)
        archive = zipfile.ZipFile(io.BytesIO(content))
        self.assertEqual(sorted(archive.namelist()), sorted(
            ["%s/summary.tsv" % top] + ["%s/%s/%s.model.json" % (top, chain, chain) for chain in chains]
            + ["%s/%s/%s.%s.%s" % (top, chain, chain, made, kind) for chain in chains for made in products
               for kind in pipeline.PRODUCTS]))
        for (chain, made), table in tables.items():
            self.assertEqual(archive.read("%s/%s/%s.%s.table" % (top, chain, chain, made)), table)
        rows = [line.split("\t") for line in archive.read(top + "/summary.tsv").decode().splitlines()]
        self.assertEqual(tuple(rows[0]), pipeline.SUMMARY_COLUMNS)
        self.assertEqual([(row[0], row[1], row[3]) for row in rows[1:]],
                         [(chain, made, "done") for chain in chains for made in products])

    def test_a_model_folder_chooses_the_programs(self):
        mine = self.path("mine")
        os.makedirs(mine)
        shutil.copy(pipeline.bundled_weights("quorin6"), mine)
        server = self.start("--model", mine)
        health = server.json("GET", "/api/health")[1]
        self.assertEqual((health["programs"], health["model"]), (["quorin6"], "mine"))
        status, answer = server.submit(">one\n%s\n" % support.HEADPIECE, "quorin3")
        self.assertEqual((status, answer["error"]), (400, 'program must be one of quorin6, not "quorin3"'))
        server.stop()
        os.makedirs(self.path("empty"))
        for folder, message in ((self.path("empty"), "holds neither quorin3.wgt nor quorin6.wgt"),
                                (self.path("missing"), "is not a directory")):
            with self.subTest(message):
                status, _, stderr = support.run(serving.SERVER + ["--port", "0", "--state", self.path("state"),
                                                 "--db", self.database, "--model", folder])
                self.assertEqual(status, 1, stderr)
                self.assertIn(message, stderr)

    def test_a_header_with_markup_is_shown_as_text(self):
        server = self.start()
        header = '<script>alert("x")</script> <b>bold</b> & more'
        status, answer = server.submit(">%s\n%s\n" % (header, support.HEADPIECE))
        self.assertEqual(status, 202, answer)
        job = server.wait(answer["id"])
        status, headers, page = server.request("GET", answer["url"])
        page = page.decode()
        self.assertEqual(status, 200)
        self.assertIn("&lt;script&gt;alert(&#34;x&#34;)&lt;/script&gt; &lt;b&gt;bold&lt;/b&gt; &amp; more", page)
        self.assertNotIn("<b>bold", page)
        self.assertNotIn("<script>alert", page)
        self.assertIn("script-src 'self'", headers["Content-Security-Policy"])
        name = job["sequences"][0]["name"]
        self.assertEqual(name, "_script_alert__x____script_")
        self.assertEqual(server.request("GET", "/api/jobs/%s/%s.table" % (job["id"], name))[0], 200)


class Refusals(ServerTest):
    def test_bad_requests_get_their_status_and_nothing_is_queued(self):
        server = self.start()
        sequence = support.HEADPIECE
        too_many = "".join(">s%d\n%s\n" % (n, sequence) for n in range(51))
        good = {"fasta": ">a\n" + sequence}
        json_type = {"Content-Type": "application/json"}
        cases = [
            ("empty", {"fasta": ""}, json_type, 400, "fasta is empty"),
            ("blank", {"fasta": " \n\n"}, json_type, 400, "fasta is empty"),
            ("no fasta", {"sequence": sequence}, json_type, 400, "under \"fasta\""),
            ("fasta not text", {"fasta": 5}, json_type, 400, "under \"fasta\""),
            ("not JSON", b"fasta=MKV", json_type, 400, "not JSON"),
            ("nested deeply", b"[" * 100000, json_type, 400, "nested too deeply"),
            ("not UTF-8", b'{"fasta": ">a\xff\\nMKV"}', json_type, 400, "not JSON"),
            ("lone surrogate in a header", b'{"fasta": ">a\\ud800\\nMKVLLE"}', json_type, 400,
             "fasta:1: not Unicode text: a lone surrogate \\ud800"),
            ("lone surrogate in a sequence", b'{"fasta": ">a\\nMKV\\nLL\\udfffE"}', json_type, 400,
             "fasta:3: not Unicode text"),
            ("letters that upper-case to others", {"fasta": ">ss\n\u00df\u00df\u00df\u017f\u017f\u0131"},
             json_type, 400, "fasta:1: ss: line 2: U+00DF is no residue letter"),
            ("a line separator in a header", {"fasta": ">a\u2028" + sequence}, json_type, 400,
             "empty sequence"),
            ("unknown program", {"fasta": ">a\n" + sequence, "program": "quorin9"}, json_type, 400,
             "program must be one of"),
            ("text before a header", {"fasta": sequence}, json_type, 400, "fasta:1: sequence text before the first"),
            ("not protein", {"fasta": ">a\nMKV1LLE\n"}, json_type, 400, "fasta:1: a: line 2: '1' is no residue letter"),
            ("nucleotides", {"fasta": ">a\nACGTTGCAACGT\n"}, json_type, 400, "a nucleotide sequence"),
            ("empty sequence", {"fasta": ">a\n>b\n" + sequence}, json_type, 400, "fasta:1: a: empty sequence"),
            ("too many", {"fasta": too_many}, json_type, 400, "51 sequences; a job holds at most 50"),
            ("duplicate names", {"fasta": ">a x\n%s\n>a y\n%s\n" % (sequence, sequence)}, json_type, 400,
             "identifier a is used by 2 records (lines 1, 3)"),
            # What a form or a script on another site's page can send.
            ("as text/plain", good, {"Content-Type": "text/plain"}, 415, "Content-Type: application/json"),
            ("as a form", good, {"Content-Type": "application/x-www-form-urlencoded"}, 415, "application/json"),
            ("from another site", good, dict(json_type, **{"Sec-Fetch-Site": "cross-site"}), 403, "another site"),
            ("from a sibling site", good, dict(json_type, **{"Sec-Fetch-Site": "same-site"}), 403, "another site"),
            ("from another origin", good, dict(json_type, Origin="http://example.org"), 403, "another site"),
            ("from another port", good, dict(json_type, Origin="http://127.0.0.1:1"), 403, "another site"),
        ]
        for label, body, headers, expected, message in cases:
            with self.subTest(label):
                status, answer = server.json("POST", "/api/jobs", body, headers)
                self.assertEqual(status, expected, answer)
                self.assertIn(message, answer["error"])
        with self.subTest("body above 1 MiB"):
            status, answer = server.announce("/api/jobs", 1024 * 1024 + 1)
            self.assertEqual(status, 413)
            self.assertIn("larger than 1048576 bytes", answer["error"])
        for path in ("/api/jobs/" + "0" * 32, "/api/jobs/..%2F..%2Fqueue.sqlite", "/api/jobs/x/y.table",
                     "/jobs/" + "f" * 32):
            with self.subTest(path):
                self.assertEqual(server.request("GET", path)[0], 404)
        self.assertEqual(server.json("GET", "/api/health")[1]["queue"], 0)
        self.assertEqual(serving.queued_jobs(self.path("state")), 0)
        self.assertEqual(os.listdir(self.path("state", "jobs")), [])
        # The same page's own requests, and programs that say nothing of a page, pass.
        for headers in ({"Sec-Fetch-Site": "same-origin"}, {"Origin": server.url}, {}):
            with self.subTest("accepted", headers=headers):
                self.assertEqual(server.submit(">a\n" + sequence, headers=dict(json_type, **headers))[0], 202)

    def test_files_of_a_job_are_named_by_the_job_only(self):
        server = self.start()
        status, answer = server.submit(">one\n%s\n" % support.HEADPIECE)
        server.wait(answer["id"])
        base = "/api/jobs/%s/" % answer["id"]
        self.assertEqual(server.request("GET", base + "one.table")[0], 200)
        for name in ("one.txt", "two.table", "one", "..%2Fone.table", "one.table.table", "mtx"):
            with self.subTest(name):
                self.assertEqual(server.request("GET", base + name)[0], 404)

    def test_the_archive_holds_only_the_jobs_own_files(self):
        server = self.start()
        status, answer = server.submit(">one\n%s\n>two\n%s\n" % (support.HEADPIECE, support.CAPSID))
        job = server.wait(answer["id"])
        self.assertEqual(job["status"], "done")
        outdir = self.path("state", "jobs", job["id"])
        secret = support.write(self.path("secret"), "not the job's\n")
        # A file that leads elsewhere, and a whole sequence's folder that does.
        os.remove(os.path.join(outdir, "one", "one.quorin3.svg"))
        os.symlink(secret, os.path.join(outdir, "one", "one.quorin3.svg"))
        shutil.copytree(os.path.join(outdir, "two"), self.path("elsewhere"))
        shutil.rmtree(os.path.join(outdir, "two"))
        os.symlink(self.path("elsewhere"), os.path.join(outdir, "two"))
        status, _, content = server.request("GET", "/api/jobs/%s/archive" % job["id"])
        self.assertEqual(status, 200)
        names = zipfile.ZipFile(io.BytesIO(content)).namelist()
        self.assertIn("quorin-%s/one/one.quorin3.table" % job["id"][:8], names)
        self.assertNotIn("quorin-%s/one/one.quorin3.svg" % job["id"][:8], names)
        self.assertEqual([name for name in names if "/two/" in name], [])
        for path, expected in (("/api/jobs/%s/archive" % ("0" * 32), 404), ("/api/jobs/x/archive", 404)):
            with self.subTest(path):
                self.assertEqual(server.request("GET", path)[0], expected)

    def test_queue_places_estimates_and_running_sequences(self):
        server = self.start(env=self.slow_psiblast())
        fasta = ">one\n%s\n" % support.HEADPIECE
        first = server.submit(fasta)[1]["id"]
        running = server.wait(first, until=("running",))
        # The sequence being made says so, not "queued".
        self.assertEqual([s["status"] for s in running["sequences"]], ["running"])
        self.assertEqual((running["queue_place"], running["estimate"], running["waiting"]),
                         (None, None, "No estimate yet."))
        self.assertEqual(server.json("GET", "/api/jobs/%s/archive" % first)[0], 409)
        later = [server.submit(fasta)[1]["id"] for _ in range(2)]
        places = [server.json("GET", "/api/jobs/" + job)[1] for job in later]
        self.assertEqual([(p["queue_place"], p["estimate"]) for p in places], [(1, None), (2, None)])
        self.assertEqual(places[1]["waiting"], "Place 2 in the queue; no estimate yet.")
        self.assertIn("Place 2 in the queue; no estimate yet.", server.request("GET", "/jobs/" + later[1])[2].decode())
        # Once a job has ended, the wait of the next ones is estimated from it.
        server.wait(first)
        last = server.json("GET", "/api/jobs/" + later[1])[1]
        self.assertEqual((last["status"], last["queue_place"]), ("queued", 1))
        estimate = last["estimate"]
        self.assertGreaterEqual(estimate["seconds_per_sequence"], 3)
        self.assertGreater(estimate["starts_in"], 0)
        self.assertAlmostEqual(estimate["ends_in"] - estimate["starts_in"], estimate["seconds_per_sequence"], delta=1)
        self.assertTrue(last["waiting"].startswith("Place 1 in the queue; starts in about "), last["waiting"])
        for job in later:
            self.assertEqual(server.wait(job)["status"], "done")

    def test_full_queue_answers_429_and_every_accepted_job_finishes(self):
        server = self.start("--max-queue", "5")
        fasta = ">one\n%s\n" % support.HEADPIECE
        with concurrent.futures.ThreadPoolExecutor(30) as pool:
            answers = list(pool.map(lambda _: server.submit(fasta), range(30)))
        statuses = [status for status, _ in answers]
        self.assertEqual(set(statuses) - {202, 429}, set())
        self.assertGreaterEqual(statuses.count(202), 5)
        self.assertGreater(statuses.count(429), 0)
        self.assertIn("the queue is full", next(a["error"] for s, a in answers if s == 429))
        for status, answer in answers:
            if status == 202:
                self.assertEqual(server.wait(answer["id"])["status"], "done")

    def test_token_is_needed_for_every_request(self):
        server = self.start("--token", "s3cret")
        self.assertIn("token required", server.started)
        for method, path in (("GET", "/api/health"), ("POST", "/api/jobs"), ("GET", "/api/jobs/" + "0" * 32)):
            with self.subTest(path):
                status, headers, _ = server.request(method, path, {"fasta": ">a\nMKV"})
                self.assertEqual((status, headers["WWW-Authenticate"]), (401, "Bearer"))
                wrong = server.request(method, path, None, {"Authorization": "Bearer s3creT"})
                self.assertEqual(wrong[0], 401)
        status, headers, _ = server.request("GET", "/")
        self.assertEqual((status, headers["Location"]), (303, "/login"))
        self.assertEqual(server.json("GET", "/api/health", None, {"Authorization": "Bearer s3cret"})[0], 200)
        self.assertEqual(server.request("POST", "/login", b"token=nope")[0], 401)
        status, headers, _ = server.request("POST", "/login", b"token=s3cret")
        self.assertEqual(status, 303)
        cookie = headers["Set-Cookie"].split(";")[0]
        self.assertNotIn("s3cret", cookie)
        self.assertIn("Max-Age=", headers["Set-Cookie"])
        self.assertEqual(server.request("GET", "/", None, {"Cookie": cookie})[0], 200)
        name, value = cookie.split("=", 1)
        # The signature's first character: all six of its bits count (the last one's
        # lowest bits are base64 padding, and a change there may decode to the same bytes).
        data, signature = value.rsplit(".", 1)
        altered = "%s.%s%s" % (data, "A" if signature[0] != "A" else "B", signature[1:])
        for label, forged in (("altered", altered),
                              ("unsigned", value.split(".")[0]), ("the token", "s3cret")):
            with self.subTest(label):
                self.assertEqual(server.request("GET", "/", None, {"Cookie": "%s=%s" % (name, forged)})[0], 303)
        self.assertEqual(serving.queued_jobs(self.path("state")), 0)

    def test_a_login_ends_after_its_lifetime(self):
        server = self.start("--token", "s3cret", "--login-hours", "0.0005")  # 1.8 s
        status, headers, _ = server.request("POST", "/login", b"token=s3cret")
        cookie = headers["Set-Cookie"].split(";")[0]
        self.assertEqual(server.request("GET", "/", None, {"Cookie": cookie})[0], 200)
        time.sleep(2.5)
        status, headers, _ = server.request("GET", "/", None, {"Cookie": cookie})
        self.assertEqual((status, headers["Location"]), (303, "/login"))

    def test_a_login_from_another_site_is_refused(self):
        server = self.start("--token", "s3cret")
        status, _, answer = server.request("POST", "/login", b"token=s3cret", {"Sec-Fetch-Site": "cross-site"})
        self.assertEqual(status, 403, answer)


class Exposure(unittest.TestCase):
    """Listening beyond this machine: only with a token, or when asked for by name."""

    def run_server(self, *options):
        command = serving.SERVER + ["--port", "0", "--db", "unused-db"] + list(options)
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_any_address_needs_a_token_or_the_option(self):
        for host in ("0.0.0.0", "::", "192.0.2.1"):
            with self.subTest(host):
                server = self.run_server("--host", host)
                _, stderr = server.communicate(timeout=60)
                self.assertEqual(server.returncode, 2)
                self.assertIn("--host %s is reachable from other machines: give a --token" % host, stderr)
        for host in ("127.0.0.1", "::1", "localhost"):
            with self.subTest(host):
                server = self.run_server("--host", host)
                _, stderr = server.communicate(timeout=60)
                # Past the check of the address: it stops at the missing database.
                self.assertNotIn("reachable from other machines", stderr)


@support.require("psiblast", "makeblastdb", "blastdbcmd", "gnuplot")
@unittest.skipUnless(serving.BUILT, "quorin3 and quorin6 not built in %s" % support.BUILD)
@unittest.skipUnless(serving.WEB_PACKAGES, "python3-fastapi, python3-uvicorn or python3-itsdangerous missing")
class OpenToNetwork(ServerTest):
    def test_the_option_serves_any_address_with_a_warning(self):
        state = self.path("state")
        server = subprocess.Popen(serving.SERVER + ["--host", "0.0.0.0", "--port", "0",
                                   "--open-to-network", "--state", state, "--db", self.database],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            started = server.stdout.readline()
        finally:
            server.terminate()
            _, stderr = server.communicate(timeout=60)
        self.assertIn("listening on http://0.0.0.0:", started)
        self.assertIn("serving 0.0.0.0 without a token: anyone who reaches it may submit jobs", stderr)


class SlowClients(ServerTest):
    def test_stalled_requests_are_cut_off_and_others_served(self):
        server = self.start()
        address = server.url.split("//")[1].split(":")

        def connect(data):
            client = socket.create_connection((address[0], int(address[1])), timeout=120)
            client.sendall(data)
            return client

        post = b"POST /api/jobs HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"
        head = connect(b"GET /api/health HTTP/1.1\r\nHost: x\r\n")
        body = connect(post)
        crowd = [connect(b"GET / HTTP/1.1\r\n") for _ in range(200)]
        for data in (post, b"GET / HTTP/1.1\r\n", b"GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"):
            connect(data).close()
        self.assertEqual(server.json("GET", "/api/health")[0], 200)
        # Each recv would wait for its 120 s (and fail) if the server held the connection.
        self.assertEqual(head.recv(1000), b"")
        self.assertTrue(all(client.recv(1000) == b"" for client in crowd))
        # The head and the body of the answer may come in separate segments: read to the end.
        answer = b"".join(iter(lambda: body.recv(1000), b""))
        self.assertTrue(answer.startswith(b"HTTP/1.1 408 "), answer)
        self.assertIn(b"the request body did not arrive within", answer)
        for client in [head, body] + crowd:
            client.close()
        self.assertEqual(serving.queued_jobs(self.path("state")), 0)
        self.assertEqual(server.log_text(), "")


class FailingState(ServerTest):
    """A state directory that is damaged, read-only or full."""

    def test_a_state_that_cannot_be_used_stops_the_start_with_one_line(self):
        made = self.path("made")
        self.start(state="made").stop()
        with contextlib.closing(sqlite3.connect(os.path.join(made, "queue.sqlite"))) as db:
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)")

        def overwrite(state, offset, data):
            with open(os.path.join(state, "queue.sqlite"), "r+b") as handle:
                handle.seek(offset)
                handle.write(data)

        def read_only(state):
            self.mounted(state, "--bind", state)
            self.mounted(state, "-o", "remount,bind,ro")

        cases = [
            ("not a database", lambda state: overwrite(state, 0, os.urandom(4096)), "file is not a database"),
            ("a damaged page", lambda state: overwrite(state, 4096, b"\xff" * 8), "malformed"),
            ("read-only", read_only, "is on a read-only file system"),
        ]
        for label, damage, reason in cases:
            with self.subTest(label):
                state = self.path(label)
                shutil.copytree(made, state)
                damage(state)
                status, _, stderr = support.run(serving.SERVER + ["--port", "0", "--state", state,
                                                 "--db", self.database])
                self.assertEqual(status, 1, stderr)
                self.assertTrue(stderr.startswith("quorin-server: %s/queue.sqlite: cannot use the job queue: "
                                                  % state), stderr)
                self.assertIn(reason, stderr)
                self.assertEqual(stderr.count("\n"), 1, stderr)

    def full_state(self):
        state = self.path("state")
        self.mounted(state, "-t", "tmpfs", "-o", "size=8m", "tmpfs")
        return state

    def test_a_full_disk_refuses_submissions_until_space_returns(self):
        state = self.full_state()
        server = self.start()
        filler = serving.fill(state)
        status, headers, answer = server.request("POST", "/api/jobs", {"fasta": ">one\n" + support.HEADPIECE})
        self.assertEqual((status, headers["Retry-After"]), (503, "30"), answer)
        self.assertIn(b"the server cannot use its job queue now (database or disk is full); try again later",
                      answer)
        self.assertEqual(serving.queued_jobs(state), 0)
        os.remove(filler)
        status, answer = server.submit(">one\n" + support.HEADPIECE)
        self.assertEqual(status, 202, answer)
        self.assertEqual(server.wait(answer["id"])["status"], "done")
        self.assertNotIn("Traceback", server.log_text())

    def test_a_worker_outlives_a_full_disk_and_health_tells(self):
        state = self.full_state()
        server = self.start(env=self.slow_psiblast())
        status, answer = server.submit(">one\n" + support.HEADPIECE)
        server.wait(answer["id"], until=("running",))
        filler = serving.fill(state)
        # The job's files and its outcome cannot be written: the worker waits and tries again.
        deadline = time.monotonic() + 60
        while server.json("GET", "/api/health")[0] != 503 and time.monotonic() < deadline:
            time.sleep(0.2)
        status, health = server.json("GET", "/api/health")
        self.assertEqual((status, health["status"], health["live_workers"]), (503, "failing", 0))
        self.assertIn("database or disk is full", health["problem"])
        self.assertNotIn(self.work, str(server.json("GET", "/api/jobs/" + answer["id"])))
        os.remove(filler)
        job = server.wait(answer["id"])
        self.assertEqual(job["status"], "done", job)
        status, health = server.json("GET", "/api/health")
        self.assertEqual((status, health["status"], health["live_workers"]), (200, "ok", 1))
        log = server.log_text()
        self.assertIn("worker-0: OperationalError: database or disk is full; trying again in 1 s", log)
        self.assertIn("worker-0: working again", log)
        self.assertNotIn("Traceback", log)


class Recovery(ServerTest):
    def test_a_job_running_when_the_server_ends_finishes_after_a_restart(self):
        def interrupt(server):
            # Ctrl-C: the terminal signals the server and every program it started.
            os.killpg(server.process.pid, signal.SIGINT)

        def terminate(server):
            # A service manager's stop: the server alone, which ends its programs itself.
            server.process.send_signal(signal.SIGTERM)

        for label, end in (("killed", serving.Server.kill), ("Ctrl-C", interrupt), ("SIGTERM", terminate)):
            with self.subTest(label):
                state = "state-" + label
                server = self.start(state=state, env=self.slow_psiblast())
                status, answer = server.submit(serving.chains_fasta(serving.CHAINS[:2]))
                self.assertEqual(status, 202)
                server.wait(answer["id"], until=("running",))
                time.sleep(1)
                end(server)
                server.process.wait(timeout=20)
                self.assertNotIn("Traceback", server.log_text())
                server.close()

                server = self.start(state=state)
                self.assertIn("1 interrupted job queued again", server.started)
                job = server.wait(answer["id"])
                self.assertEqual([s["status"] for s in job["sequences"]], ["done", "done"])
                for chain in serving.CHAINS[:2]:
                    status, _, table = server.request("GET", "/api/jobs/%s/%s.table" % (answer["id"], chain))
                    self.assertEqual(status, 200)
                    self.assertTrue(table.startswith(b"%5d" % len(support.example_sequence(chain))))
                directory = self.path(state, "jobs", answer["id"])
                self.assertEqual(support.leftovers(directory), [])
                server.stop()

    def test_a_queue_of_the_previous_version_is_used_as_it_is(self):
        server = self.start()
        status, answer = server.submit(">one\n%s\n" % support.HEADPIECE)
        before = server.wait(answer["id"])
        server.stop()
        # The previous version kept no results of a sequence in the queue.
        with contextlib.closing(sqlite3.connect(self.path("state", "queue.sqlite"))) as db:
            db.execute("ALTER TABLE sequences DROP COLUMN results")
            db.commit()
        server = self.start()
        self.assertEqual(server.json("GET", "/api/jobs/" + answer["id"]), (200, before))
        self.assertEqual(server.request("GET", answer["url"])[0], 200)
        status, answer = server.submit(">two\n%s\n" % support.CAPSID)
        self.assertEqual(server.wait(answer["id"])["sequences"][0]["predictions"][0]["length"], len(support.CAPSID))

    def test_a_job_that_expires_while_it_is_read_is_404_never_500(self):
        server = self.start("--keep-hours", "0.0005")  # 1.8 s
        statuses = set()
        for _ in range(3):
            status, answer = server.submit(">one\n%s\n" % support.HEADPIECE)
            server.wait(answer["id"])
            paths = [answer["url"], "/api/jobs/" + answer["id"], "/api/jobs/%s/archive" % answer["id"]] + [
                "/api/jobs/%s/one.%s" % (answer["id"], kind) for kind in ("svg", "png", "table")]

            def until_removed(path):
                seen = set()
                deadline = time.monotonic() + 30
                while 404 not in seen and time.monotonic() < deadline:
                    seen.add(server.request("GET", path)[0])
                return seen

            with concurrent.futures.ThreadPoolExecutor(len(paths)) as pool:
                for seen in pool.map(until_removed, paths):
                    statuses |= seen
        self.assertEqual(statuses, {200, 404})

    def test_finished_jobs_are_removed_after_the_keeping_time(self):
        server = self.start("--keep-hours", "0.0005")  # 1.8 s
        status, answer = server.submit(">one\n%s\n" % support.HEADPIECE)
        server.wait(answer["id"])
        deadline = time.monotonic() + 30
        while server.request("GET", "/api/jobs/" + answer["id"])[0] != 404 and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertEqual(server.request("GET", "/api/jobs/" + answer["id"])[0], 404)
        self.assertEqual(os.listdir(self.path("state", "jobs")), [])


if __name__ == "__main__":
    unittest.main()
