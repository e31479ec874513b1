"""quorin-server's workers: threads that take jobs from the queue and run their
sequences through the pipeline, and the sweeper that removes expired jobs.

No failure ends a thread: a worker that cannot use the queue (a full disk, a
locked database) logs it, waits longer each time and tries the same step again,
and counts as not live meanwhile, which /api/health reports."""

import json
import logging
import os
import shutil
import sqlite3
import threading
import time

from quorin import children, formats, pipeline
from quorin.server import results
from quorin.server.store import is_job_id

SWEEP_SECONDS = 60
# Waits after a failure: 1 s, then twice as long each time, at most a minute.
FIRST_WAIT_SECONDS = 1.0
LONGEST_WAIT_SECONDS = 60.0
LOG = logging.getLogger("quorin.server")


def job_directory(jobs_root, job):
    """The directory of a job id as the store holds it, never as a request spells it."""
    if not is_job_id(job):
        raise ValueError("not a job id: %r" % job)
    return os.path.join(jobs_root, job)


def records_of(job):
    records = []
    for sequence in job["sequences"]:
        record = formats.Record(sequence["header"], sequence["line"])
        record.sequence = sequence["sequence"]
        records.append(record)
    return records


class Workers:
    def __init__(self, store, setups, jobs_root, count, keep_seconds, cores=None):
        self.store = store
        self.setups = setups              # program choice (quorin3, quorin6, both) -> pipeline.Setup
        self.jobs_root = jobs_root
        self.count = count
        self.keep_seconds = keep_seconds
        # The workers' psiblast threads share the cores.
        self.cores = max(1, (cores or os.cpu_count() or 1) // count)
        self.wake = threading.Condition()     # a job was queued
        self.stopped = threading.Event()
        self.threads = []
        self.failing = {}                     # thread name -> its last failure, while it waits

    def start(self):
        self.threads = [threading.Thread(target=self.work, name="worker-%d" % n, daemon=True)
                        for n in range(self.count)]
        self.threads.append(threading.Thread(target=self.sweep, name="sweeper", daemon=True))
        for thread in self.threads:
            thread.start()

    def stop(self):
        """Ends the programs the workers wait for at once; their jobs stay running in
        the queue, to be queued again when the server starts."""
        self.stopped.set()
        children.stop()
        with self.wake:
            self.wake.notify_all()

    def notify(self):
        """A job was queued."""
        with self.wake:
            self.wake.notify()

    def live(self):
        """How many workers run and are not waiting after a failure."""
        return sum(thread.is_alive() and thread.name not in self.failing for thread in self.threads[:self.count])

    def problem(self):
        """The last failure of a waiting thread, or None."""
        return next(iter(self.failing.values()), None)

    def retrying(self, step):
        """Calls STEP until it returns without an exception or the server stops."""
        name = threading.current_thread().name
        wait = FIRST_WAIT_SECONDS
        while not self.stopped.is_set():
            try:
                step()
            except Exception as error:  # noqa: BLE001 - no failure may end a thread
                self.failing[name] = "%s: %s" % (type(error).__name__, error)
                LOG.error("%s: %s; trying again in %g s", name, self.failing[name], wait,
                          exc_info=LOG.isEnabledFor(logging.DEBUG))
                self.stopped.wait(wait)
                wait = min(2 * wait, LONGEST_WAIT_SECONDS)
                continue
            if self.failing.pop(name, None) is not None:
                LOG.info("%s: working again", name)
            return

    def work(self):
        while not self.stopped.is_set():
            claimed = []
            self.retrying(lambda: claimed.append(self.store.claim()))
            job = claimed[0] if claimed else None
            if job is None:
                # Also looks again now and then, in case a notice came between the two.
                with self.wake:
                    self.wake.wait(2.0)
                continue
            # A job is run again until its outcome is stored: the pipeline makes only
            # what is missing.
            self.retrying(lambda: self.run(job))

    def run(self, job):
        def ended(outcome):
            if self.stopped.is_set():
                return  # the server stops: the sequence runs again when it starts
            # A program stopped by someone else's signal failed the sequence.
            status = "failed" if outcome.status == "stopped" else outcome.status
            self.store.sequence_ended(job["id"], outcome.record.identifier, status, outcome.reason or None,
                                      made(outcome.record.identifier))
            # Which job spent how long where (bench/pipeline_bench.py reads it too).
            LOG.info("job %s: %s: %s, profile %.1f s of %.1f s%s", job["id"][:8], outcome.record.identifier,
                     outcome.status, outcome.profile_seconds, outcome.seconds,
                     ": " + outcome.reason if outcome.reason else "")

        def made(name):
            # Figured once, as the sequence ends: a job's page asks for them every
            # second or two, and a long chain's tables take a while to read.
            try:
                return json.dumps(results.sequence_results(outdir, name))
            except (OSError, formats.FormatError):
                return None

        outdir = job_directory(self.jobs_root, job["id"])
        try:
            os.makedirs(outdir, exist_ok=True)
            # A job that was running when the server stopped starts again here; what
            # it finished then is kept, what it left half-made is removed.
            pipeline.clear_leftovers(outdir)
            # One sequence at a time, as a worker runs them anyway, so that the one
            # being made shows as running and the others as queued.
            for record in records_of(job):
                if self.stopped.is_set():
                    return
                self.store.sequence_started(job["id"], record.identifier)
                for outcome in pipeline.run([record], self.setups[job["program"]], outdir, 1, cores=self.cores):
                    ended(outcome)
        except sqlite3.Error:
            raise  # the queue failed, not the job: the job runs again once the queue works
        except Exception as error:  # noqa: BLE001 - a job's failure ends the job, never the worker
            if self.stopped.is_set():
                return
            # Paths made relative to the jobs' directory: a job's reasons are shown to
            # whoever holds its id.
            reason = "the server could not run the job: %s" % pipeline.reason_of(error, self.jobs_root)
            for sequence in job["sequences"]:
                self.store.sequence_ended(job["id"], sequence["name"], "failed", reason)
            LOG.warning("job %s: %s", job["id"][:8], reason)
        if not self.stopped.is_set():
            self.store.finish(job["id"])

    def sweep(self):
        # A short keeping time (minutes, in tests) is kept to within a quarter.
        interval = min(SWEEP_SECONDS, max(0.5, self.keep_seconds / 4))
        while not self.stopped.is_set():
            self.retrying(self.remove_expired)
            self.stopped.wait(interval)

    def remove_expired(self):
        for job in self.store.expired(time.time() - self.keep_seconds):
            # The row first: a job is never found with its files half removed for long,
            # and a request that read the row just before answers 404 when its files go.
            self.store.delete(job)
            shutil.rmtree(job_directory(self.jobs_root, job), ignore_errors=True)
