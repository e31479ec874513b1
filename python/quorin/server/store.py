"""The job queue of quorin-server: one SQLite file in the state directory.

A job (one FASTA of sequences for one program, or both and their consensus) goes
queued -> running -> done or failed, and each of its sequences has its own status
(queued, running while a worker makes its results, done or failed) and reason. Every change
is one transaction, so a job that was accepted is on disk before its id is
answered, and a server that dies leaves the queue as it was.
"""

import secrets
import sqlite3
import threading
import time

SCHEMA = """
CREATE TABLE IF NOT EXISTS jobs (
    id TEXT PRIMARY KEY,
    status TEXT NOT NULL,            -- queued, running, done, failed
    program TEXT NOT NULL,
    submitted REAL NOT NULL,
    started REAL,
    finished REAL
);
CREATE TABLE IF NOT EXISTS sequences (
    job TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    number INTEGER NOT NULL,         -- order in the FASTA text, from 1
    line INTEGER NOT NULL,           -- line of the header in the FASTA text
    name TEXT NOT NULL,
    header TEXT NOT NULL,
    sequence TEXT NOT NULL,
    status TEXT NOT NULL,            -- queued, running, done, failed
    error TEXT,
    results TEXT,                    -- JSON: its predictions' figures and model, once it ended
    PRIMARY KEY (job, number)
);
CREATE INDEX IF NOT EXISTS jobs_by_status ON jobs (status, submitted);
"""

# How many of the latest finished jobs the time estimates learn from.
HISTORY_JOBS = 20

# 128 random bits in hexadecimal: ids cannot be guessed, and are safe as names.
ID_BYTES = 16
ID_LENGTH = 2 * ID_BYTES


class QueueFull(Exception):
    def __init__(self, waiting):
        super().__init__("the queue is full: %d jobs are waiting; submit again later" % waiting)
        self.waiting = waiting


def is_job_id(text):
    return len(text) == ID_LENGTH and all(c in "0123456789abcdef" for c in text)


class Store:
    """Every method may raise sqlite3.Error (a full disk, a locked or damaged file);
    a transaction that fails leaves the file as it was."""

    def __init__(self, path):
        self.path = path
        self.local = threading.local()
        db = self.connection()
        db.execute("PRAGMA journal_mode=WAL")
        # A damaged file is refused at the start, not found by the first job that
        # reaches the damaged page.
        verdict = db.execute("PRAGMA quick_check").fetchone()[0]
        if verdict != "ok":
            raise sqlite3.DatabaseError("the database is damaged: %s" % verdict)
        db.executescript(SCHEMA)
        # A queue of an earlier version has no results column: its sequences' figures
        # are then read from their files.
        if "results" not in [column[1] for column in db.execute("PRAGMA table_info(sequences)")]:
            db.execute("ALTER TABLE sequences ADD COLUMN results TEXT")

    def connection(self):
        """One connection per thread; the web framework answers on many."""
        db = getattr(self.local, "db", None)
        if db is None:
            db = sqlite3.connect(self.path, timeout=60, isolation_level=None)
            db.row_factory = sqlite3.Row
            db.execute("PRAGMA foreign_keys=ON")
            self.local.db = db
        return db

    def transaction(self):
        return Transaction(self.connection())

    def recover(self):
        """Jobs that were running when the server stopped go back to the queue, ahead
        of the others (they were submitted first); returns how many."""
        with self.transaction() as db:
            db.execute("UPDATE sequences SET status = 'queued' WHERE status = 'running'")
            return db.execute("UPDATE jobs SET status = 'queued', started = NULL "
                              "WHERE status = 'running'").rowcount

    def submit(self, program, records, max_queue):
        """Queues a job of RECORDS (formats.Record) and returns its id; QueueFull
        when MAX_QUEUE jobs already wait."""
        job = secrets.token_hex(ID_BYTES)
        with self.transaction() as db:
            waiting = db.execute("SELECT count(*) FROM jobs WHERE status = 'queued'").fetchone()[0]
            if waiting >= max_queue:
                raise QueueFull(waiting)
            db.execute("INSERT INTO jobs (id, status, program, submitted) VALUES (?, 'queued', ?, ?)",
                       (job, program, time.time()))
            db.executemany("INSERT INTO sequences (job, number, line, name, header, sequence, status) "
                           "VALUES (?, ?, ?, ?, ?, ?, 'queued')",
                           [(job, number, record.line, record.identifier, record.header, record.sequence)
                            for number, record in enumerate(records, 1)])
        return job

    def claim(self):
        """The oldest queued job, now running, or None. Read in the same transaction,
        so that a job is never left running unknown to the worker that claimed it."""
        with self.transaction() as db:
            row = db.execute("SELECT id FROM jobs WHERE status = 'queued' "
                             "ORDER BY submitted, rowid LIMIT 1").fetchone()
            if row is None:
                return None
            db.execute("UPDATE jobs SET status = 'running', started = ? WHERE id = ?",
                       (time.time(), row["id"]))
            # Its first sequence to make is running from now on too: a running job
            # never shows only queued sequences.
            db.execute("UPDATE sequences SET status = 'running' WHERE job = ? AND number = "
                       "(SELECT min(number) FROM sequences WHERE job = ? AND status = 'queued')",
                       (row["id"], row["id"]))
            return self.job(row["id"], db)

    def job(self, job, db=None):
        """The job's row with its sequences in order, or None."""
        db = db or self.connection()
        row = db.execute("SELECT * FROM jobs WHERE id = ?", (job,)).fetchone()
        if row is None:
            return None
        found = dict(row)
        found["sequences"] = [dict(sequence) for sequence in db.execute(
            "SELECT number, line, name, header, sequence, status, error, results FROM sequences "
            "WHERE job = ? ORDER BY number", (job,))]
        return found

    def sequence_started(self, job, name):
        """The sequence is being made; one found done stays done (a job run again
        after a stop finds it finished)."""
        with self.transaction() as db:
            db.execute("UPDATE sequences SET status = 'running' WHERE job = ? AND name = ? AND status != 'done'",
                       (job, name))

    def sequence_ended(self, job, name, status, error=None, results=None):
        """RESULTS: the JSON text of its predictions' figures and model, or None."""
        with self.transaction() as db:
            db.execute("UPDATE sequences SET status = ?, error = ?, results = ? WHERE job = ? AND name = ?",
                       (status, error, results, job, name))

    def finish(self, job):
        """Done when every sequence is, failed otherwise."""
        with self.transaction() as db:
            failed = db.execute("SELECT count(*) FROM sequences WHERE job = ? AND status != 'done'",
                                (job,)).fetchone()[0]
            db.execute("UPDATE jobs SET status = ?, finished = ? WHERE id = ?",
                       ("failed" if failed else "done", time.time(), job))

    def counts(self):
        """Jobs per status."""
        return dict(self.connection().execute("SELECT status, count(*) FROM jobs GROUP BY status"))

    def place(self, job):
        """(place in the queue, 1 = next; sequences that run before it starts) of a
        queued job: the unfinished sequences of the running jobs and of the queued
        jobs ahead of it."""
        db = self.connection()
        ahead = ("SELECT id FROM jobs WHERE status = 'queued' AND (submitted, rowid) < "
                 "(SELECT submitted, rowid FROM jobs WHERE id = ?)")
        jobs = db.execute("SELECT count(*) FROM (%s)" % ahead, (job,)).fetchone()[0]
        sequences = db.execute(
            "SELECT count(*) FROM sequences WHERE status IN ('queued', 'running') AND "
            "(job IN (SELECT id FROM jobs WHERE status = 'running') OR job IN (%s))" % ahead,
            (job,)).fetchone()[0]
        return jobs + 1, sequences

    def seconds_per_sequence(self):
        """The mean time a sequence took in the latest finished jobs, or None
        before any job has finished."""
        seconds, sequences = self.connection().execute(
            "SELECT sum(finished - started), sum((SELECT count(*) FROM sequences WHERE job = id)) "
            "FROM (SELECT id, started, finished FROM jobs WHERE status IN ('done', 'failed') "
            "AND started IS NOT NULL ORDER BY finished DESC LIMIT ?)", (HISTORY_JOBS,)).fetchone()
        return seconds / sequences if sequences else None

    def expired(self, before):
        """Ids of the jobs that ended before the time BEFORE."""
        return [row[0] for row in self.connection().execute(
            "SELECT id FROM jobs WHERE status IN ('done', 'failed') AND finished < ?", (before,))]

    def delete(self, job):
        with self.transaction() as db:
            db.execute("DELETE FROM jobs WHERE id = ?", (job,))


class Transaction:
    """BEGIN IMMEDIATE ... COMMIT, or ROLLBACK on an exception: one writer at a time,
    so that counting the queue and adding to it are one step."""

    def __init__(self, db):
        self.db = db

    def __enter__(self):
        self.db.execute("BEGIN IMMEDIATE")
        return self.db

    def __exit__(self, kind, value, trace):
        try:
            if kind is None:
                self.db.execute("COMMIT")
        finally:
            # A COMMIT that failed (a full disk) leaves the transaction open, and the
            # connection unusable for the next one, unless it is rolled back here;
            # SQLite may have rolled it back itself already.
            if self.db.in_transaction:
                self.db.execute("ROLLBACK")
        return False
