"""Who may use quorin-server: the token, the login that stands for it in a browser,
and the refusal of requests that a page of another site makes a browser send.

  - Any request that changes something (POST) and that a browser marks as sent by
    another site's page is refused, token or not: without it, every page a user
    visits could fill the queue of a server on the user's machine. Browsers say so
    in Sec-Fetch-Site; older ones give Origin, which must then name this server.
    Programs (curl, scripts) send neither and are not affected.
  - With a token, every request but the login page's and the static files' needs
    Authorization: Bearer TOKEN, or the login cookie: a session signed with a key
    derived from the token, holding the time of the login, refused once LOGIN_SECONDS
    have passed since. Changing the token ends every login.
"""

import hashlib
import hmac
import time
import urllib.parse

from starlette.datastructures import MutableHeaders
from starlette.middleware.sessions import SessionMiddleware
from starlette.requests import Request
from starlette.responses import JSONResponse, RedirectResponse

SESSION_COOKIE = "quorin_session"
SAFE_METHODS = ("GET", "HEAD", "OPTIONS")


def same_token(given, token):
    """Compared in a time that does not depend on where they differ."""
    return hmac.compare_digest(given.encode("utf-8", "surrogateescape"), token.encode("utf-8"))


def cross_site(request):
    """Whether a browser sent REQUEST on behalf of another site's page."""
    fetched_from = request.headers.get("sec-fetch-site")
    if fetched_from is not None:
        # "none": typed in the address bar or opened from a bookmark.
        return fetched_from not in ("same-origin", "none")
    origin = request.headers.get("origin")
    if origin is None:
        return False
    return urllib.parse.urlsplit(origin).netloc != request.headers.get("host")


def log_in(request):
    request.session["login"] = time.time()


def logged_in(request, seconds):
    since = request.session.get("login") if "session" in request.scope else None
    return isinstance(since, (int, float)) and 0 <= time.time() - since < seconds


class Guard:
    """The ASGI middleware that lets a request through to the application or answers it:
    403 for a cross-site change, 401 (API) or a redirect to /login (pages) without the token."""

    def __init__(self, app, token, login_seconds, headers):
        self.app = app
        self.token = token
        self.login_seconds = login_seconds
        self.headers = headers    # added to every answer

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http":
            await self.app(scope, receive, send)
            return

        async def send_with_headers(message):
            if message["type"] == "http.response.start":
                MutableHeaders(scope=message).update(self.headers)
            await send(message)

        request = Request(scope, receive)
        refusal = self.refusal(request)
        await (refusal or self.app)(scope, receive, send_with_headers)

    def refusal(self, request):
        """The answer that refuses REQUEST, or None to let it through."""
        path = request.url.path
        if request.method not in SAFE_METHODS and cross_site(request):
            return JSONResponse({"error": "refused: a page of another site cannot send requests to this server"},
                                status_code=403)
        if self.token is None or path.startswith("/static/") or path == "/login" or self.authorised(request):
            return None
        if path.startswith("/api/"):
            return JSONResponse({"error": "this server needs its token: Authorization: Bearer TOKEN"},
                                status_code=401, headers={"WWW-Authenticate": "Bearer"})
        return RedirectResponse("/login", status_code=303)

    def authorised(self, request):
        given = request.headers.get("authorization", "")
        if given.startswith("Bearer "):
            return same_token(given[len("Bearer "):], self.token)
        return logged_in(request, self.login_seconds)


def guarded(app, token, login_seconds, headers):
    """APP behind the guard, and with a token behind the signed login session too."""
    app = Guard(app, token, login_seconds, headers)
    if token is None:
        return app
    key = hmac.new(token.encode("utf-8"), b"quorin-server login", hashlib.sha256).hexdigest()
    return SessionMiddleware(app, secret_key=key, session_cookie=SESSION_COOKIE,
                             max_age=max(1, int(login_seconds)), same_site="strict")
