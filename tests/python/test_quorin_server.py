"""quorin-server, started for real on a loopback port: its results against the
command-line tools', refused requests, a crash in the middle of a job, a full
queue, the token and the removal of old jobs."""

import concurrent.futures
import os
import shutil
import sqlite3
import stat
import tempfile
import time
import unittest

import serving
import support


def queued_jobs(state):
    with sqlite3.connect(os.path.join(state, "queue.sqlite")) as db:
        return db.execute("SELECT count(*) FROM jobs").fetchone()[0]


@support.require("psiblast", "makeblastdb", "blastdbcmd", "gnuplot")
@unittest.skipUnless(serving.BUILT, "quorin3 and quorin6 not built in %s" % support.BUILD)
@unittest.skipUnless(serving.WEB_PACKAGES, "python3-fastapi or python3-uvicorn missing")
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


class Results(ServerTest):
    def test_every_file_equals_the_command_line_tools(self):
        server = self.start("--workers", "2")
        jobs = {program: server.submit(serving.chains_fasta(), program) for program in ("quorin3", "quorin6")}
        for status, answer in jobs.values():
            self.assertEqual(status, 202, answer)
            self.assertEqual(answer["url"], "/jobs/" + answer["id"])
            self.assertGreaterEqual(len(answer["id"]) * 4, 122)
        fasta = support.write(self.path("in.fasta"), serving.chains_fasta())
        status, _, stderr = support.run([support.tool("quorin-profile"), "--db", self.database,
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
                    self.assertEqual(status, 200)
                    self.assertEqual(table, support.predict_in(self.path("by-hand", chain), program,
                                                               self.path("table")))
                    for kind in ("ss2", "horiz", "fasta"):
                        status, _, text = server.request("GET", "/api/jobs/%s/%s.%s" % (job["id"], chain, kind))
                        _, converted, _ = support.run([support.tool("quorin-convert"), "--to", kind,
                                                       "--name", chain, self.path("table")])
                        self.assertEqual((status, text.decode()), (200, converted))
                    status, headers, svg = server.request("GET", "/api/jobs/%s/%s.svg" % (job["id"], chain))
                    self.assertEqual((status, headers["Content-Type"]), (200, "image/svg+xml"))
        status, health = server.json("GET", "/api/health")
        self.assertEqual((status, health["status"], health["queue"]), (200, "ok", 0))
        self.assertIn(health["kernels"], ("avx512", "avx2", "generic", "reference"))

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
        cases = [
            ("empty", {"fasta": ""}, 400, "fasta is empty"),
            ("blank", {"fasta": " \n\n"}, 400, "fasta is empty"),
            ("no fasta", {"sequence": sequence}, 400, "under \"fasta\""),
            ("fasta not text", {"fasta": 5}, 400, "under \"fasta\""),
            ("not JSON", b"fasta=MKV", 400, "not JSON"),
            ("unknown program", {"fasta": ">a\n" + sequence, "program": "quorin9"}, 400, "program must be one of"),
            ("text before a header", {"fasta": sequence}, 400, "fasta:1: sequence text before the first"),
            ("not protein", {"fasta": ">a\nMKV1LLE\n"}, 400, "fasta:1: a: not a protein sequence: '1'"),
            ("nucleotides", {"fasta": ">a\nACGTTGCAACGT\n"}, 400, "a nucleotide sequence"),
            ("empty sequence", {"fasta": ">a\n>b\n" + sequence}, 400, "fasta:1: a: empty sequence"),
            ("too long", {"fasta": ">a\n" + "MKV" * 1334}, 400, "4002 residues; quorin3 and quorin6 read at most 3999"),
            ("too many", {"fasta": too_many}, 400, "51 sequences; a job holds at most 50"),
            ("duplicate names", {"fasta": ">a x\n%s\n>a y\n%s\n" % (sequence, sequence)}, 400,
             "identifier a is used by 2 records (lines 1, 3)"),
        ]
        for label, body, expected, message in cases:
            with self.subTest(label):
                status, answer = server.json("POST", "/api/jobs", body, {"Content-Type": "application/json"})
                self.assertEqual(status, expected)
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
        self.assertEqual(queued_jobs(self.path("state")), 0)
        self.assertEqual(os.listdir(self.path("state", "jobs")), [])

    def test_files_of_a_job_are_named_by_the_job_only(self):
        server = self.start()
        status, answer = server.submit(">one\n%s\n" % support.HEADPIECE)
        server.wait(answer["id"])
        base = "/api/jobs/%s/" % answer["id"]
        self.assertEqual(server.request("GET", base + "one.table")[0], 200)
        for name in ("one.txt", "two.table", "one", "..%2Fone.table", "one.table.table", "mtx"):
            with self.subTest(name):
                self.assertEqual(server.request("GET", base + name)[0], 404)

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
        self.assertEqual(server.request("GET", "/", None, {"Cookie": cookie})[0], 200)
        self.assertEqual(queued_jobs(self.path("state")), 0)


class Recovery(ServerTest):
    def test_a_job_running_when_the_server_is_killed_finishes_after_a_restart(self):
        # psiblast slowed down, so that the job is surely in the middle when the server dies.
        slow = self.path("slow")
        os.mkdir(slow)
        script = support.write(os.path.join(slow, "psiblast"),
                               "#!/bin/sh\nsleep 3\nexec %s \"$@\"\n" % shutil.which("psiblast"))
        os.chmod(script, stat.S_IRWXU)
        server = self.start(env=dict(os.environ, PATH=slow + os.pathsep + os.environ["PATH"]))
        status, answer = server.submit(serving.chains_fasta(serving.CHAINS[:2]))
        self.assertEqual(status, 202)
        server.wait(answer["id"], until=("running",))
        time.sleep(1)
        server.kill()

        server = self.start()
        self.assertIn("1 interrupted job queued again", server.started)
        job = server.wait(answer["id"])
        self.assertEqual([s["status"] for s in job["sequences"]], ["done", "done"])
        for chain in serving.CHAINS[:2]:
            status, _, table = server.request("GET", "/api/jobs/%s/%s.table" % (answer["id"], chain))
            self.assertEqual(status, 200)
            self.assertTrue(table.startswith(b"%5d" % len(support.example_sequence(chain))))
        directory = self.path("state", "jobs", answer["id"])
        self.assertEqual(support.leftovers(directory), [])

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
