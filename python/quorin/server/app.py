"""quorin-server's web application: the JSON API and the pages, on FastAPI.

Safety rules that every route keeps:
  - a request's text never becomes a path: a job id and a sequence name select a
    row of the store, and files are found from the row's own values;
  - the size of a request body is checked before it is read whole, and the
    sequences' count and lengths before anything is queued;
  - every text from a FASTA file reaches a page through the template engine's
    escaping;
  - with a token, every request but the login page's carries it.
"""

import hashlib
import hmac
import json
import os
import urllib.parse

import jinja2
from fastapi import FastAPI, Request
from fastapi.responses import FileResponse, HTMLResponse, JSONResponse, RedirectResponse

from quorin import formats, pipeline
from quorin.server.store import QueueFull, is_job_id
from quorin.server.worker import job_directory

MAX_BODY = 1024 * 1024
MAX_SEQUENCES = 50
SESSION_COOKIE = "quorin_session"
FILE_TYPES = {
    "table": "text/plain; charset=utf-8",
    "ss2": "text/plain; charset=utf-8",
    "horiz": "text/plain; charset=utf-8",
    "fasta": "text/plain; charset=utf-8",
    "svg": "image/svg+xml",
    "png": "image/png",
}
HERE = os.path.dirname(os.path.abspath(__file__))
STATIC = {"quorin.js": "text/javascript; charset=utf-8", "quorin.css": "text/css; charset=utf-8"}
SECURITY_HEADERS = {
    "Content-Security-Policy": "default-src 'none'; script-src 'self'; style-src 'self'; "
                               "img-src 'self'; connect-src 'self'; form-action 'self'; "
                               "base-uri 'none'; frame-ancestors 'none'",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
    "Cache-Control": "no-store",
}


class BadRequest(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def error(status, message, headers=None):
    return JSONResponse({"error": message}, status_code=status, headers=headers)


async def limited_body(request):
    """The request body, refused with 413 past MAX_BODY before it is read whole."""
    declared = request.headers.get("content-length")
    if declared is not None and (not declared.isdigit() or int(declared) > MAX_BODY):
        raise BadRequest(413, "the request body is larger than %d bytes" % MAX_BODY)
    body = bytearray()
    async for chunk in request.stream():
        body += chunk
        if len(body) > MAX_BODY:
            raise BadRequest(413, "the request body is larger than %d bytes" % MAX_BODY)
    return bytes(body)


def checked_submission(body, programs):
    """(program, records) of a submission, or BadRequest naming what is wrong."""
    try:
        submission = json.loads(body)
    except (ValueError, UnicodeDecodeError):
        raise BadRequest(400, "the body is not JSON; send {\"fasta\": \"...\", \"program\": \"quorin3\"}")
    if not isinstance(submission, dict) or not isinstance(submission.get("fasta"), str):
        raise BadRequest(400, "expected a JSON object with the FASTA text as a string under \"fasta\"")
    program = submission.get("program", programs[0])
    if program not in programs:
        raise BadRequest(400, "program must be one of %s, not %s" % (", ".join(programs),
                                                                    json.dumps(program)[:40]))
    if not submission["fasta"].strip():
        raise BadRequest(400, "fasta is empty: expected a '>' header line, then the sequence")
    try:
        records = formats.parse_fasta(submission["fasta"], "fasta")
    except formats.FormatError as refused:
        raise BadRequest(400, str(refused))
    if len(records) > MAX_SEQUENCES:
        raise BadRequest(400, "%d sequences; a job holds at most %d" % (len(records), MAX_SEQUENCES))
    problems = ["fasta:%d: %s: %s" % (record.line, record.identifier or "-", record.problem)
                for record in records if record.problem]
    if problems:
        raise BadRequest(400, "; ".join(problems))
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
    """What the job page shows of each sequence; the predictions of finished ones."""
    sequences = []
    for sequence in job["sequences"]:
        shown = dict(sequence, runs=None, figures=None)
        table = pipeline.product(job_directory(jobs_root, job["id"]), sequence["name"], job["program"], "table")
        if sequence["status"] == "done" and os.path.isfile(table):
            shown["runs"] = residue_runs(formats.read_table(table))
            shown["figures"] = dict(zip(("length", "H", "E", "C", "confidence"),
                                        pipeline.table_figures(table)))
        sequences.append(shown)
    return dict(job, sequences=sequences)


def session_value(token):
    """The login cookie: derived from the token, so the token itself is never stored by a browser."""
    return hmac.new(token.encode(), b"quorin-server session", hashlib.sha256).hexdigest()


def create_app(store, workers, settings):
    """SETTINGS: programs, jobs_root, max_queue, token (or None), health (dict)."""
    app = FastAPI(title="quorin", docs_url=None, redoc_url=None, openapi_url=None)
    pages = jinja2.Environment(loader=jinja2.FileSystemLoader(os.path.join(HERE, "templates")),
                               autoescape=True)
    token = settings["token"]

    def page(name, status=200, **values):
        return HTMLResponse(pages.get_template(name).render(**values), status_code=status)

    def authorised(request):
        if token is None:
            return True
        given = request.headers.get("authorization", "")
        if given.startswith("Bearer ") and hmac.compare_digest(given[7:].encode(), token.encode()):
            return True
        cookie = request.cookies.get(SESSION_COOKIE, "")
        return hmac.compare_digest(cookie.encode(), session_value(token).encode())

    @app.middleware("http")
    async def guard(request, call_next):
        path = request.url.path
        if path.startswith("/static/") or path == "/login" or authorised(request):
            response = await call_next(request)
        elif path.startswith("/api/"):
            response = error(401, "this server needs its token: Authorization: Bearer TOKEN",
                             {"WWW-Authenticate": "Bearer"})
        else:
            response = RedirectResponse("/login", status_code=303)
        response.headers.update(SECURITY_HEADERS)
        return response

    @app.exception_handler(BadRequest)
    async def refused(request, raised):
        return error(raised.status, str(raised))

    @app.get("/api/health")
    def health():
        counts = store.counts()
        return dict(settings["health"], status="ok", queue=counts.get("queued", 0),
                    running=counts.get("running", 0))

    @app.post("/api/jobs", status_code=202)
    async def submit(request: Request):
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
            raise BadRequest(404, "no job with this id (finished jobs are removed after a while)")
        return found

    @app.get("/api/jobs/{job}")
    def job_status(job: str):
        found = find_job(job)
        sequences = []
        for sequence in found["sequences"]:
            shown = {"name": sequence["name"], "status": sequence["status"]}
            if sequence["error"]:
                shown["error"] = sequence["error"]
            sequences.append(shown)
        return {"id": found["id"], "status": found["status"], "program": found["program"],
                "sequences": sequences}

    @app.get("/api/jobs/{job}/{file}")
    def job_file(job: str, file: str):
        found = find_job(job)
        name, _, kind = file.rpartition(".")
        sequence = next((s for s in found["sequences"] if s["name"] == name), None)
        if sequence is None or kind not in FILE_TYPES:
            raise BadRequest(404, "no such file: expected NAME.table, .ss2, .horiz, .fasta, .svg "
                                  "or .png of a sequence of this job")
        path = pipeline.product(job_directory(settings["jobs_root"], found["id"]), sequence["name"],
                                found["program"], kind)
        if sequence["status"] != "done" or not os.path.isfile(path):
            raise BadRequest(404, "%s is not ready: the sequence is %s" % (file, sequence["status"]))
        return FileResponse(path, media_type=FILE_TYPES[kind])

    @app.get("/static/{name}")
    def static(name: str):
        if name not in STATIC:
            raise BadRequest(404, "no such file")
        return FileResponse(os.path.join(HERE, "static", name), media_type=STATIC[name])

    @app.get("/")
    def index():
        return page("index.html", programs=settings["programs"], max_sequences=MAX_SEQUENCES,
                    max_residues=formats.MAX_RESIDUES, health=health())

    @app.get("/jobs/{job}")
    def job_page(job: str):
        try:
            found = find_job(job)
        except BadRequest as missing:
            return page("missing.html", status=404, message=str(missing))
        return page("job.html", job=job_view(found, settings["jobs_root"]),
                    kinds=[kind for kind in FILE_TYPES])

    @app.get("/login")
    def login_form():
        return page("login.html", wrong=False)

    @app.post("/login")
    async def login(request: Request):
        fields = urllib.parse.parse_qs((await limited_body(request)).decode("utf-8", "replace"))
        given = fields.get("token", [""])[0]
        if token is None or not hmac.compare_digest(given.encode(), token.encode()):
            return page("login.html", status=401, wrong=token is not None)
        response = RedirectResponse("/", status_code=303)
        response.set_cookie(SESSION_COOKIE, session_value(token), httponly=True, samesite="strict")
        return response

    return app

