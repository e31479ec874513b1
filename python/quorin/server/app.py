"""quorin-server's web application: the JSON API and the pages, on FastAPI.

Safety rules that every route keeps:
  - a request's text never becomes a path: a job id and a sequence name select a
    row of the store, and files are found from the row's own values;
  - the size of a request body is checked before it is read whole, and the
    sequences' count and lengths before anything is queued;
  - every text from a FASTA file reaches a page through the template engine's
    escaping;
  - who may send what is the guard's (access.py), before any route.
Every bad request is a 4xx with {"error": message}; a queue that cannot be used
(a full disk) is 503 with Retry-After; nothing is ever answered with a traceback.
"""

import errno
import json
import logging
import os
import sqlite3
import tempfile
import urllib.parse

import jinja2
from fastapi import FastAPI, Request
from fastapi.responses import HTMLResponse, JSONResponse, RedirectResponse, Response, StreamingResponse

from quorin import formats, pipeline
from quorin.server import access, archive, results
from quorin.server.limits import Refused, limited_body
from quorin.server.store import QueueFull, is_job_id
from quorin.server.waiting import waiting
from quorin.server.worker import job_directory

MAX_SEQUENCES = 50
# Starlette adds "; charset=utf-8" to text types itself.
FILE_TYPES = {
    "table": "text/plain",
    "ss2": "text/plain",
    "horiz": "text/plain",
    "fasta": "text/plain",
    "svg": "image/svg+xml",
    "png": "image/png",
}
HERE = os.path.dirname(os.path.abspath(__file__))
STATIC = {"quorin.js": "text/javascript", "quorin.css": "text/css"}
SECURITY_HEADERS = {
    "Content-Security-Policy": "default-src 'none'; script-src 'self'; style-src 'self'; "
                               "img-src 'self'; connect-src 'self'; form-action 'self'; "
                               "base-uri 'none'; frame-ancestors 'none'",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
    "Cache-Control": "no-store",
}
STORE_RETRY_SECONDS = 30
ARCHIVE_CHUNK = 1 << 16
LOG = logging.getLogger("quorin.server")


def error(status, message, headers=None):
    return JSONResponse({"error": message}, status_code=status, headers=headers)


def unicode_text(text, name):
    """TEXT, or Refused naming the line of its first lone surrogate: JSON's \\ud800
    escapes can spell one, and no file or database holds it."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError as wrong:
        raise Refused(400, "%s:%d: not Unicode text: a lone surrogate \\u%04x" % (
            name, text.count("\n", 0, wrong.start) + 1, ord(text[wrong.start])))
    return text


def checked_submission(body, programs):
    """(program, records) of a submission, or Refused naming what is wrong."""
    try:
        submission = json.loads(body)
    except (ValueError, UnicodeDecodeError):
        raise Refused(400, "the body is not JSON; send {\"fasta\": \"...\", \"program\": \"quorin3\"}")
    except RecursionError:
        raise Refused(400, "the body is JSON nested too deeply; send {\"fasta\": \"...\", \"program\": \"quorin3\"}")
    if not isinstance(submission, dict) or not isinstance(submission.get("fasta"), str):
        raise Refused(400, "expected a JSON object with the FASTA text as a string under \"fasta\"")
    program = submission.get("program", programs[0])
    if program not in programs:
        raise Refused(400, "program must be one of %s, not %s" % (", ".join(programs),
                                                                    json.dumps(program)[:40]))
    if not submission["fasta"].strip():
        raise Refused(400, "fasta is empty: expected a '>' header line, then the sequence")
    try:
        records = formats.parse_fasta(unicode_text(submission["fasta"], "fasta"), "fasta")
    except formats.FormatError as refused:
        raise Refused(400, str(refused))
    if len(records) > MAX_SEQUENCES:
        raise Refused(400, "%d sequences; a job holds at most %d" % (len(records), MAX_SEQUENCES))
    problems = ["fasta:%d: %s: %s" % (record.line, record.identifier or "-", record.problem)
                for record in records if record.problem]
    if problems:
        raise Refused(400, "; ".join(problems))
    return program, records


def residue_runs(table):
    """(class, letters) of each run of residues predicted alike."""
    runs = []
    for letter, predicted in zip(table.letters, table.predicted):
        if runs and runs[-1][0] == predicted:
            runs[-1][1] += letter
        else:
            runs.append([predicted, letter])
    return runs


def job_view(job, jobs_root):
    """What the job page shows of each sequence: the predictions of ended ones,
    each with its figures and residues, and the model that made them."""
    outdir = job_directory(jobs_root, job["id"])
    sequences = []
    for sequence in job["sequences"]:
        shown = dict(sequence, predictions=[], model=None, weights=None)
        if sequence["status"] in ("done", "failed"):
            shown.update(json.loads(sequence["results"]) if sequence["results"]
                         else results.sequence_results(outdir, sequence["name"]))
            # A table that went (its job expired meanwhile) is a FormatError here,
            # which the page answers with 404.
            for prediction in shown["predictions"]:
                table = pipeline.product(outdir, sequence["name"], prediction["program"], "table")
                prediction["runs"] = residue_runs(formats.read_table(table))
        sequences.append(shown)
    return dict(job, sequences=sequences)


def sequence_file(job, file):
    """(sequence row, product, kind) of a file name of a job's sequence, or None:
    NAME.PRODUCT.KIND for any prediction (quorin3, quorin6, consensus), and
    NAME.KIND for the program of a job of one program."""
    named = {sequence["name"]: sequence for sequence in job["sequences"]}
    name, _, kind = file.rpartition(".")
    if kind not in FILE_TYPES:
        return None
    if name in named and job["program"] != results.BOTH:
        return named[name], job["program"], kind
    name, _, made = name.rpartition(".")
    if name in named and pipeline.PRODUCT_NAME.fullmatch(made):
        return named[name], made, kind
    return None


def read_file(path):
    """PATH's bytes, or None when it is not there (any more)."""
    try:
        with open(path, "rb") as handle:
            return handle.read()
    except (FileNotFoundError, NotADirectoryError):
        return None


class OneLineErrors:
    """The outermost ASGI middleware: an exception that no route turned into an answer
    is logged on one line and answered 500 with a JSON message, never with a
    traceback; the client that went away is no event."""

    def __init__(self, app):
        self.app = app

    async def __call__(self, scope, receive, send):
        started = False

        async def tracked(message):
            nonlocal started
            started = started or message["type"] == "http.response.start"
            await send(message)

        try:
            await self.app(scope, receive, tracked)
        except Exception as failure:  # noqa: BLE001 - the last place to answer it
            LOG.error("%s %s: %s: %s", scope.get("method"), scope.get("path"), type(failure).__name__, failure,
                      exc_info=LOG.isEnabledFor(logging.DEBUG))
            if not started and scope["type"] == "http":
                await error(500, "the server failed: %s" % type(failure).__name__)(scope, receive, send)


def create_app(store, workers, settings):
    """The ASGI application. SETTINGS: programs (the choices a job may name, the
    default first), jobs_root, max_queue, token (or None), login_seconds, health
    (dict), started (called once the server runs)."""
    app = FastAPI(title="quorin", docs_url=None, redoc_url=None, openapi_url=None,
                  on_startup=[settings["started"]])
    pages = jinja2.Environment(loader=jinja2.FileSystemLoader(os.path.join(HERE, "templates")),
                               autoescape=True)

    def page(name, status=200, **values):
        return HTMLResponse(pages.get_template(name).render(**values), status_code=status)

    @app.exception_handler(Refused)
    async def refused(request, raised):
        return error(raised.status, str(raised), raised.headers)

    @app.exception_handler(Exception)
    async def failed(request, failure):
        # The answer only: the failure goes on up to be logged on one line.
        return error(500, "the server failed: %s" % type(failure).__name__)

    @app.exception_handler(sqlite3.Error)
    async def store_failed(request, failure):
        # A full disk or a locked database: the request was right, and may succeed later.
        LOG.warning("%s %s: the queue failed: %s", request.method, request.url.path, failure)
        return error(503, "the server cannot use its job queue now (%s); try again later" % failure,
                     {"Retry-After": str(STORE_RETRY_SECONDS)})

    @app.get("/api/health")
    def health():
        counts = store.counts()
        live = workers.live()
        answer = dict(settings["health"], status="ok" if live else "failing", live_workers=live,
                      queue=counts.get("queued", 0), running=counts.get("running", 0))
        if not live:
            answer["problem"] = "no worker is running: %s" % (workers.problem() or "they stopped")
        return JSONResponse(answer, status_code=200 if live else 503)

    @app.post("/api/jobs", status_code=202)
    async def submit(request: Request):
        kind = request.headers.get("content-type", "").split(";")[0].strip().lower()
        if kind != "application/json":
            raise Refused(415, "send the job as Content-Type: application/json, not %s" % (kind or "no type"))
        program, records = checked_submission(await limited_body(request), settings["programs"])
        try:
            job = store.submit(program, records, settings["max_queue"])
        except QueueFull as full:
            return error(429, str(full), {"Retry-After": "30"})
        workers.notify()
        return JSONResponse({"id": job, "url": "/jobs/" + job}, status_code=202)

    def find_job(job):
        found = store.job(job) if is_job_id(job) else None
        if found is None:
            raise Refused(404, "no job with this id (finished jobs are removed after a while)")
        return found

    def removed(job):
        """Refused 404 when JOB's row went (it expired) while its files were read."""
        if store.job(job) is None:
            raise Refused(404, "the job was removed: it had expired")

    @app.get("/api/jobs/{job}")
    def job_status(job: str):
        found = find_job(job)
        outdir = job_directory(settings["jobs_root"], found["id"])
        sequences = []
        for sequence in found["sequences"]:
            shown = {"name": sequence["name"], "status": sequence["status"]}
            if sequence["error"]:
                shown["error"] = sequence["error"]
            shown.update(results.NONE_YET)
            if sequence["results"]:
                shown.update(json.loads(sequence["results"]))
            elif sequence["status"] in ("done", "failed"):
                # Ended before the queue kept results: read from its files.
                try:
                    shown.update(results.sequence_results(outdir, sequence["name"]))
                except (OSError, formats.FormatError):
                    removed(found["id"])
                    raise
            sequences.append(shown)
        return dict({"id": found["id"], "status": found["status"], "program": found["program"],
                     "sequences": sequences}, **waiting(store, found, settings["health"]["workers"]))

    @app.get("/api/jobs/{job}/archive")
    def job_archive(job: str):
        found = find_job(job)
        if found["status"] not in ("done", "failed"):
            raise Refused(409, "the job is %s: its archive is made once it has ended" % found["status"])
        top = "quorin-" + found["id"][:8]
        # Whole before the first byte is sent, in a file that has no name: a job
        # removed meanwhile is 404, never half an archive, and nothing is left behind.
        handle = tempfile.TemporaryFile(dir=os.path.dirname(settings["jobs_root"]))
        try:
            archive.write(handle, found, job_directory(settings["jobs_root"], found["id"]), top)
            removed(found["id"])
        except OSError as failure:
            handle.close()
            if failure.errno == errno.ENOSPC:
                return error(503, "the server has no room to make the archive now; try again later",
                             {"Retry-After": str(STORE_RETRY_SECONDS)})
            removed(found["id"])
            raise
        except BaseException:
            handle.close()
            raise
        size = handle.tell()
        handle.seek(0)

        def chunks():
            with handle:
                yield from iter(lambda: handle.read(ARCHIVE_CHUNK), b"")

        return StreamingResponse(chunks(), media_type="application/zip", headers={
            "Content-Length": str(size), "Content-Disposition": 'attachment; filename="%s.zip"' % top})

    @app.get("/api/jobs/{job}/{file}")
    def job_file(job: str, file: str):
        found = find_job(job)
        wanted = sequence_file(found, file)
        if wanted is None:
            raise Refused(404, "no such file: expected NAME.table, .ss2, .horiz, .fasta, .svg or .png "
                               "of a sequence of this job (NAME.PROGRAM.table and so on for a job of both)")
        sequence, made, kind = wanted
        # Read whole (they are small): a job removed meanwhile is then missing, not half sent.
        content = None
        if sequence["status"] in ("done", "failed"):
            content = read_file(pipeline.product(job_directory(settings["jobs_root"], found["id"]),
                                                 sequence["name"], made, kind))
        if content is None:
            gone = sequence["status"] in ("done", "failed") and store.job(found["id"]) is None
            raise Refused(404, "%s is not there: the sequence is %s%s" % (
                file, sequence["status"], ", and the job was removed" if gone else ""))
        return Response(content, media_type=FILE_TYPES[kind])

    @app.get("/static/{name}")
    def static(name: str):
        if name not in STATIC:
            raise Refused(404, "no such file")
        return Response(read_file(os.path.join(HERE, "static", name)), media_type=STATIC[name])

    @app.get("/")
    def index():
        counts = store.counts()
        return page("index.html", programs=settings["programs"], max_sequences=MAX_SEQUENCES,
                    queue=counts.get("queued", 0),
                    running=counts.get("running", 0), keep_hours="%g" % settings["health"]["keep_hours"],
                    model=settings["health"]["model"])

    @app.get("/jobs/{job}")
    def job_page(job: str):
        try:
            shown = job_view(find_job(job), settings["jobs_root"])
        except Refused as missing:
            return page("missing.html", status=404, message=str(missing))
        except (OSError, formats.FormatError):
            # Its files went while the page was made: removed as it expired.
            if store.job(job) is not None:
                raise
            return page("missing.html", status=404, message="the job was removed: it had expired")
        shown.update(waiting(store, shown, settings["health"]["workers"]))
        return page("job.html", job=shown, kinds=list(FILE_TYPES))

    @app.get("/login")
    def login_form():
        return page("login.html", wrong=False)

    @app.post("/login")
    async def login(request: Request):
        fields = urllib.parse.parse_qs((await limited_body(request)).decode("utf-8", "replace"))
        given = fields.get("token", [""])[0]
        token = settings["token"]
        if token is None or not access.same_token(given, token):
            return page("login.html", status=401, wrong=token is not None)
        access.log_in(request)
        return RedirectResponse("/", status_code=303)

    return OneLineErrors(access.guarded(app, settings["token"], settings["login_seconds"], SECURITY_HEADERS))
