"""quorin-server's workers: threads that take jobs from the queue and run their
sequences through the pipeline, and the sweeper that removes expired jobs."""

import os
import shutil
import sys
import threading
import time

from quorin import formats, pipeline
from quorin.server.store import is_job_id

SWEEP_SECONDS = 60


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
        self.setups = setups              # program -> pipeline.Setup
        self.jobs_root = jobs_root
        self.count = count
        self.keep_seconds = keep_seconds
        # The workers' psiblast threads share the cores.
        self.cores = max(1, (cores or os.cpu_count() or 1) // count)
        self.wake = threading.Condition()     # a job was queued
        self.stopped = threading.Event()
        self.threads = []

    def start(self):
        self.threads = [threading.Thread(target=self.work, name="quorin-worker-%d" % n, daemon=True)
                        for n in range(self.count)]
        self.threads.append(threading.Thread(target=self.sweep, name="quorin-sweeper", daemon=True))
        for thread in self.threads:
            thread.start()

    def stop(self):
        self.stopped.set()
        with self.wake:
            self.wake.notify_all()

    def notify(self):
        """A job was queued."""
        with self.wake:
            self.wake.notify()

    def work(self):
        while not self.stopped.is_set():
            job = self.store.claim()
            if job is None:
                # Also looks again now and then, in case a notice came between the two.
                with self.wake:
                    self.wake.wait(2.0)
                continue
            self.run(job)

    def run(self, job):
        def ended(outcome):
            self.store.sequence_ended(job["id"], outcome.record.identifier, outcome.status,
                                      outcome.reason or None)
            if outcome.seconds:
                # The log of a server: which job spent how long where.
                sys.stderr.write("job %s: %s: %s, profile %.1f s of %.1f s%s\n" % (
                    job["id"][:8], outcome.record.identifier, outcome.status, outcome.profile_seconds,
                    outcome.seconds, ": " + outcome.reason if outcome.reason else ""))
                sys.stderr.flush()

        try:
            outdir = job_directory(self.jobs_root, job["id"])
            os.makedirs(outdir, exist_ok=True)
            # A job that was running when the server stopped starts again here; what
            # it finished then is kept, what it left half-made is removed.
            pipeline.clear_leftovers(outdir)
            outcomes = pipeline.run(records_of(job), self.setups[job["program"]], outdir, 1, ended,
                                    self.cores)
        except Exception as error:  # noqa: BLE001 - a worker outlives any one job
            for sequence in job["sequences"]:
                self.store.sequence_ended(job["id"], sequence["name"], "failed",
                                          "the server could not run the job: %s" % error)
        else:
            # Also the sequences found finished: a stop can fall between a result and its record.
            for outcome in outcomes:
                ended(outcome)
        self.store.finish(job["id"])

    def sweep(self):
        # A short keeping time (minutes, in tests) is kept to within a quarter.
        interval = min(SWEEP_SECONDS, max(0.5, self.keep_seconds / 4))
        while not self.stopped.is_set():
            for job in self.store.expired(time.time() - self.keep_seconds):
                shutil.rmtree(job_directory(self.jobs_root, job), ignore_errors=True)
                self.store.delete(job)
            self.stopped.wait(interval)
