"""How long a job of quorin-server will wait: its place in the queue and when it
starts and ends, estimated from the seconds a sequence took in the latest
finished jobs (nothing is estimated before one has finished)."""

UNFINISHED = ("queued", "running")


def about(seconds):
    if seconds < 90:
        return "about %d s" % max(1, round(seconds))
    if seconds < 90 * 60:
        return "about %d min" % round(seconds / 60)
    return "about %.1f h" % (seconds / 3600)


def waiting(store, job, workers):
    """The JSON fields queue_place, estimate and waiting (the sentence the page
    shows) of JOB, a row of STORE; all null once the job has ended."""
    if job["status"] not in UNFINISHED:
        return {"queue_place": None, "estimate": None, "waiting": None}
    place = None
    left = sum(sequence["status"] in UNFINISHED for sequence in job["sequences"])
    starts_in = 0.0
    per_sequence = store.seconds_per_sequence()
    if job["status"] == "queued":
        place, ahead = store.place(job["id"])
        if per_sequence is not None:
            # The sequences ahead share the workers; this job's run on one.
            starts_in = ahead * per_sequence / workers
    estimate = None
    if per_sequence is not None:
        estimate = {"seconds_per_sequence": round(per_sequence, 1), "ends_in": round(starts_in + left * per_sequence)}
        if place is not None:
            estimate["starts_in"] = round(starts_in)
    return {"queue_place": place, "estimate": estimate, "waiting": sentence(place, estimate)}


def sentence(place, estimate):
    parts = [] if place is None else ["place %d in the queue" % place]
    if estimate is None:
        parts.append("no estimate yet")
    else:
        times = "ends in %s" % about(estimate["ends_in"])
        if "starts_in" in estimate:
            starts = "in " + about(estimate["starts_in"]) if estimate["starts_in"] >= 1 else "next"
            times = "starts %s and %s" % (starts, times)
        parts.append("%s (%s s a sequence lately)" % (times, "%g" % estimate["seconds_per_sequence"]))
    text = "; ".join(parts)
    return text[0].upper() + text[1:] + "."
