"""quorin-server's log on standard error: one line per event, through logging, for
quorin's own messages and uvicorn's alike. A traceback is written only with
--debug; otherwise an exception is its type and message on the event's line."""

import logging
import sys


class OneLine(logging.Formatter):
    def __init__(self, debug):
        super().__init__("%(asctime)s %(levelname)s %(message)s", "%Y-%m-%d %H:%M:%S")
        self.debug = debug

    def formatException(self, exc_info):
        if self.debug:
            return super().formatException(exc_info)
        kind, value, _ = exc_info
        return "%s: %s" % (kind.__name__, value)

    def format(self, record):
        line = super().format(record)
        return line if self.debug else line.replace("\r", "\\r").replace("\n", " | ")


def start(debug):
    """Every logger's events, ours at INFO and uvicorn's at WARNING (DEBUG for both with DEBUG)."""
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(OneLine(debug))
    root = logging.getLogger()
    root.handlers[:] = [handler]
    root.setLevel(logging.DEBUG if debug else logging.INFO)
    logging.getLogger("uvicorn").setLevel(logging.DEBUG if debug else logging.WARNING)
