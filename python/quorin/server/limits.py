"""quorin-server's limits on what a client may make it hold: the size of a request
body, and the time a request's head and body may take to arrive. Without the time
limits a client that opens connections and sends a byte now and then holds the
server's sockets and memory for as long as it likes."""

import anyio
from starlette.requests import ClientDisconnect
from uvicorn.protocols.http.h11_impl import H11Protocol

MAX_BODY = 1024 * 1024
# A request's head: the request line and the headers, from the connection's opening
# or the end of the previous answer. h11 already refuses a head above 16 KiB.
HEAD_SECONDS = 10
# A whole body: 1 MiB in 30 s is 35 kB/s.
BODY_SECONDS = 30


class Refused(Exception):
    """A request answered with STATUS and the message, as {"error": message}."""

    def __init__(self, status, message, headers=None):
        super().__init__(message)
        self.status = status
        self.headers = headers


async def limited_body(request):
    """The request body; Refused with 413 past MAX_BODY before it is read whole, with
    408 when it takes longer than BODY_SECONDS."""
    declared = request.headers.get("content-length")
    if declared is not None and (not declared.isdigit() or int(declared) > MAX_BODY):
        raise Refused(413, "the request body is larger than %d bytes" % MAX_BODY)
    body = bytearray()
    try:
        with anyio.fail_after(BODY_SECONDS):
            async for chunk in request.stream():
                body += chunk
                if len(body) > MAX_BODY:
                    raise Refused(413, "the request body is larger than %d bytes" % MAX_BODY)
    except TimeoutError:
        raise Refused(408, "the request body did not arrive within %d s" % BODY_SECONDS,
                      {"Connection": "close"})
    except ClientDisconnect:
        raise Refused(400, "the client closed the connection before the body ended")
    return bytes(body)


class TimedH11Protocol(H11Protocol):
    """uvicorn's HTTP/1.1 connection, closed when a request's head has not arrived
    HEAD_SECONDS after the connection opened or the previous answer ended. (uvicorn's
    own keep-alive limit ends at the first byte of the next request.)"""

    head_timer = None

    def connection_made(self, transport):
        super().connection_made(transport)
        self.wait_for_head()

    def on_response_complete(self):
        # Armed before the parent looks at requests that came while answering, which
        # may start the next one at once.
        self.wait_for_head()
        super().on_response_complete()

    def handle_events(self):
        cycle = self.cycle
        super().handle_events()
        if self.cycle is not cycle:
            self.stop_waiting()

    def connection_lost(self, exc):
        self.stop_waiting()
        super().connection_lost(exc)

    def wait_for_head(self):
        self.stop_waiting()
        self.head_timer = self.loop.call_later(HEAD_SECONDS, self.head_too_slow)

    def stop_waiting(self):
        if self.head_timer is not None:
            self.head_timer.cancel()
            self.head_timer = None

    def head_too_slow(self):
        self.head_timer = None
        if not self.transport.is_closing():
            self.transport.close()
