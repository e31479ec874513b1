"""quorin-server: a web page and a JSON API that predict sequences for a lab."""

import argparse
import ipaddress
import logging
import os
import re
import socket
import sqlite3
import subprocess
import sys

from quorin import pipeline, tool
from quorin.server import results
from quorin.server.store import Store
from quorin.server.worker import Workers
from quorin.profile import search
from quorin.tool import ToolError

PROGRAM = "quorin-server"
TOKEN_VARIABLE = "QUORIN_SERVER_TOKEN"

DESCRIPTION = """\
Serves a page where one pastes or uploads protein sequences and gets their
predictions, pictures and files back, and a JSON API for batches (docs/server.md).
Jobs wait in a queue kept in STATE/queue.sqlite; workers run every sequence
through the same pipeline as quorin-predict. A job that was running when the
server stopped runs again when it starts."""

EPILOG = """\
The token can also come from $%s (so that it does not show in the process
list). Exit status: 0 stopped by a signal, 1 could not start, 2 usage error.""" % TOKEN_VARIABLE


def port(text):
    if not text.isdigit() or int(text) > 65535:
        raise argparse.ArgumentTypeError("'%s' is not a port number (0 to 65535)" % text)
    return int(text)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1",
                        help="address to listen on (default 127.0.0.1: this machine only)")
    parser.add_argument("--port", type=port, default=8080,
                        help="port (default 8080; 0 picks a free one and prints it)")
    parser.add_argument("--state", default="quorin-server-state",
                        help="directory of the queue and the results (default ./quorin-server-state)")
    search.add_database_option(parser)
    parser.add_argument("--model", metavar="DIR",
                        help="model folder holding quorin3.wgt and/or quorin6.wgt (default: the bundled "
                             "model, or the example weights when there is none)")
    parser.add_argument("--weights", metavar="quorin3=FILE,quorin6=FILE",
                        help="weight files that replace the model's")
    parser.add_argument("--workers", type=tool.positive(int), default=1,
                        help="jobs run side by side (default 1); psiblast's threads share the cores")
    parser.add_argument("--max-queue", type=tool.positive(int), default=20,
                        help="jobs that may wait; past it submissions get 429 (default 20)")
    parser.add_argument("--keep-hours", type=tool.positive(float), default=168.0,
                        help="finished jobs are removed after this many hours (default 168)")
    parser.add_argument("--token", default=os.environ.get(TOKEN_VARIABLE),
                        help="require this token: Authorization: Bearer TOKEN, or the login page")
    parser.add_argument("--login-hours", type=tool.positive(float), default=12.0,
                        help="a login on the page lasts this many hours (default 12)")
    parser.add_argument("--open-to-network", action="store_true",
                        help="serve an address beyond this machine without a token: anyone who "
                             "reaches it may submit jobs and read every job whose id they know")
    parser.add_argument("--debug", action="store_true",
                        help="log the traceback of every unexpected error")
    args = parser.parse_args(argv)
    if args.token is not None and not args.token:
        parser.error("the token is empty")
    if args.token is None and not args.open_to_network and not loopback(args.host):
        parser.error("--host %s is reachable from other machines: give a --token (or $%s), or "
                     "--open-to-network to serve it to anyone" % (args.host, TOKEN_VARIABLE))
    search.require_database(parser, args)
    return args


def loopback(host):
    """Whether HOST (an address or a name) is only this machine's."""
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        pass
    try:
        found = socket.getaddrinfo(host, None, proto=socket.IPPROTO_TCP)
    except OSError:
        return False
    return bool(found) and all(ipaddress.ip_address(address[4][0]).is_loopback for address in found)


def program_facts(executable):
    """Version and kernels as the program reports them with --version."""
    result = subprocess.run([executable, "--version"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    found = re.match(r"\S+ (\S+) \(kernels: ([^,)]+)", result.stdout)
    if result.returncode != 0 or found is None:
        raise ToolError("%s --version failed: %s" % (executable, (result.stderr or result.stdout).strip()))
    return found.group(1), found.group(2)


def listening_socket(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind((host, port))
        # Listening before the address is printed: connections wait in the backlog
        # until the server takes them, instead of being refused.
        listener.listen(128)
    except OSError as error:
        listener.close()
        raise ToolError("cannot listen on %s port %d: %s" % (host, port, error.strerror or error))
    return listener


WEB_PACKAGES = {"fastapi": "python3-fastapi", "uvicorn": "python3-uvicorn",
                "itsdangerous": "python3-itsdangerous"}


def web_packages():
    """uvicorn, imported here so that --help works without the web packages. A
    missing one is named with the interpreter that lacks it: Debian's packages
    serve Debian's /usr/bin/python3, which need not be the python3 that runs."""
    try:
        import fastapi, itsdangerous, uvicorn  # noqa: E401,F401 - all three, or none
        return uvicorn
    except ImportError as error:
        missing = error.name if error.name in WEB_PACKAGES else "fastapi, uvicorn or itsdangerous"
        raise ToolError("the Python module %s is missing from %s; Debian's %s provide the three "
                        "for /usr/bin/python3 (apt-get install %s); another interpreter needs them "
                        "installed into it (quorin's 'server' extra)" % (
                            missing, sys.executable, ", ".join(WEB_PACKAGES.values()),
                            " ".join(WEB_PACKAGES.values())))


def open_store(path):
    """The queue of PATH with the jobs that were running queued again, and their count;
    ToolError naming the file when it cannot be used (damaged, on a read-only file system)."""
    try:
        store = Store(path)
        return store, store.recover()
    except sqlite3.Error as error:
        # SQLite says "unable to open database file" for a read-only state too.
        directory = os.path.dirname(path) or "."
        read_only = os.statvfs(directory).f_flag & os.ST_RDONLY
        raise ToolError("%s: cannot use the job queue: %s%s" % (
            path, error, " (%s is on a read-only file system)" % directory if read_only else ""))


def model_weights(folder, text):
    """(program, weight file) pairs: the model folder's weight files, replaced by
    those --weights names."""
    model = pipeline.check_model(folder or pipeline.default_model())
    pairs = pipeline.choose_weights(text, list(pipeline.PROGRAMS), model)
    # A program the model has no weights for is left out, unless --weights names it.
    pairs = [(program, path) for program, path in pairs
             if os.path.isfile(path) or path != pipeline.model_file(model, program)]
    if not pairs:
        raise ToolError("model %s holds neither quorin3.wgt nor quorin6.wgt" % model)
    return pairs


def cli(argv):
    args = parse_arguments(argv)
    uvicorn = web_packages()
    from quorin.server import logs
    from quorin.server.app import create_app
    from quorin.server.limits import TimedH11Protocol

    logs.start(args.debug)
    if args.open_to_network and args.token is None and not loopback(args.host):
        logging.getLogger("quorin.server").warning(
            "serving %s without a token: anyone who reaches it may submit jobs", args.host)

    weights = model_weights(args.model, args.weights)
    programs = results.choices([program for program in pipeline.PROGRAMS if program in dict(weights)])
    setups = {choice: pipeline.Setup(args.db, [(program, path) for program, path in weights
                                               if program in results.programs_of(choice)])
              for choice in programs}
    # The setup of every weight file, which names the model of them all.
    model = max(setups.values(), key=lambda setup: len(setup.members)).model
    first = setups[programs[0]]
    version, kernels = program_facts(first.executables[first.programs[0]])
    jobs_root = os.path.join(args.state, "jobs")
    try:
        os.makedirs(jobs_root, exist_ok=True)
    except OSError as error:
        raise ToolError("%s: cannot create the state directory: %s" % (args.state, error.strerror or error))
    store, recovered = open_store(os.path.join(args.state, "queue.sqlite"))
    workers = Workers(store, setups, jobs_root, args.workers, args.keep_hours * 3600.0)
    listener = listening_socket(args.host, args.port)
    host, port = listener.getsockname()[:2]

    def announce():
        print("%s: listening on http://%s:%d/ (state %s, %d worker%s%s%s)" % (
            PROGRAM, "[%s]" % host if ":" in host else host, port, os.path.abspath(args.state), args.workers,
            "" if args.workers == 1 else "s", ", token required" if args.token else "",
            ", %d interrupted job%s queued again" % (recovered, "" if recovered == 1 else "s") if recovered else ""),
            flush=True)

    settings = {
        "programs": programs, "jobs_root": jobs_root, "max_queue": args.max_queue, "token": args.token,
        "login_seconds": args.login_hours * 3600.0,
        "health": {"version": version, "kernels": kernels, "programs": programs, "model": model,
                   "workers": args.workers, "max_queue": args.max_queue, "keep_hours": args.keep_hours},
        # Once uvicorn has taken Ctrl-C and SIGTERM over: a stop right after the line is a clean one.
        "started": announce,
    }
    server = uvicorn.Server(uvicorn.Config(create_app(store, workers, settings), http=TimedH11Protocol,
                                           log_config=None, log_level="debug" if args.debug else "warning",
                                           access_log=False))
    workers.start()
    try:
        server.run(sockets=[listener])
    finally:
        workers.stop()
    return 0


def main():
    """The console script: exit status and messages as every quorin command gives them."""
    return tool.run(PROGRAM, cli, sys.argv[1:])
