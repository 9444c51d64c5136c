"""Plumbing shared by the test fakes: reading requests (chunked or not), multipart
parsing, JSON-lines recording and replies that can be delayed, trickled or cut short.

Standard library only: the fakes must run on a bare CI machine with python3.
"""
import http.server
import json
import threading
import time
import urllib.parse

# Bodies are kept whole in memory; the studio never uploads more than a few images.
TEXT_BODY_LIMIT = 64 * 1024


class Recorder:
    """Appends one JSON object per line to a file and keeps them in memory.

    Every line has "kind" ("request" for HTTP requests, other kinds for events the
    fake reports itself), a "seq" number that orders all lines, and a Unix "time".
    """

    def __init__(self, path=None):
        self.path = path
        self._lock = threading.Lock()  # guards _seq, _items and the file
        self._seq = 0
        self._items = []

    def write(self, kind, **fields):
        with self._lock:
            self._seq += 1
            rec = {"kind": kind, "seq": self._seq, "time": round(time.time(), 6)}
            rec.update(fields)
            self._items.append(rec)
            if self.path:
                # Opened per line so tests can read (or truncate) the file at any time.
                with open(self.path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(rec, ensure_ascii=False) + "\n")
            return rec

    def items(self):
        with self._lock:
            return list(self._items)

    def clear(self):
        with self._lock:
            self._items.clear()
            if self.path:
                open(self.path, "w").close()


def parse_multipart(content_type, body):
    """Splits a multipart/form-data body into parts, in order.

    Returns a list of dicts with "name", "filename" (None for plain fields),
    "content_type" (None when the part has none) and "data" (bytes), or None when
    the content type has no boundary.
    """
    params = _header_params(content_type)
    boundary = params.get("boundary")
    if not boundary:
        return None
    delim = b"--" + boundary.encode("latin-1")
    parts = []
    chunks = body.split(delim)
    # chunks[0] is the preamble; the last one starts with "--" (the closing delimiter).
    for chunk in chunks[1:]:
        if chunk.startswith(b"--"):
            break
        if chunk.startswith(b"\r\n"):
            chunk = chunk[2:]
        head, sep, data = chunk.partition(b"\r\n\r\n")
        if not sep:
            continue
        if data.endswith(b"\r\n"):
            data = data[:-2]
        headers = {}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
        disp = _header_params(headers.get("content-disposition", ""))
        parts.append({
            "name": disp.get("name"),
            "filename": disp.get("filename"),
            "content_type": headers.get("content-type"),
            "data": data,
        })
    return parts


def _header_params(value):
    """Parameters of a header such as 'form-data; name="a"; filename="b.png"'."""
    out = {}
    for item in _split_params(value)[1:]:
        k, _, v = item.partition("=")
        v = v.strip()
        if len(v) >= 2 and v[0] == '"' and v[-1] == '"':
            v = v[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        out[k.strip().lower()] = v
    return out


def _split_params(value):
    # Semicolons inside quoted file names must not split.
    items, cur, quoted, i = [], "", False, 0
    while i < len(value):
        c = value[i]
        if c == "\\" and quoted and i + 1 < len(value):
            cur += value[i:i + 2]
            i += 2
            continue
        if c == '"':
            quoted = not quoted
        if c == ";" and not quoted:
            items.append(cur.strip())
            cur = ""
        else:
            cur += c
        i += 1
    items.append(cur.strip())
    return items


class Request:
    """One received request, decoded enough for the fakes and the recording."""

    def __init__(self, method, target, headers, body):
        self.method = method
        url = urllib.parse.urlsplit(target)
        self.path = urllib.parse.unquote(url.path)
        self.raw_path = url.path
        self.raw_query = url.query
        self.query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        self.headers = headers
        self.body = body
        self.content_type = headers.get("content-type", "")
        self.parts = None
        self.json = None
        self.json_error = None
        if self.content_type.lower().startswith("multipart/form-data"):
            self.parts = parse_multipart(self.content_type, body)
        elif body:
            try:
                self.json = json.loads(body.decode("utf-8"))
            except (UnicodeDecodeError, ValueError) as e:
                self.json_error = str(e)

    def field(self, name):
        """The text of the first multipart field of that name that is not a file."""
        for p in self.parts or []:
            if p["name"] == name and p["filename"] is None:
                return p["data"].decode("utf-8", "replace")
        return None

    def record_fields(self, headers=None):
        """The recorded form: method, path, query, headers and a summary of the body."""
        rec = {
            "method": self.method,
            "path": self.path,
            "query": self.query,
            "raw_query": self.raw_query,
            "headers": headers if headers is not None else dict(self.headers),
            "body_size": len(self.body),
        }
        if self.parts is not None:
            rec["multipart"] = [_part_record(p) for p in self.parts]
        elif self.json is not None or (self.body and self.json_error is None):
            rec["json"] = self.json
        elif self.body:
            rec["body"] = self.body[:TEXT_BODY_LIMIT].decode("utf-8", "replace")
        return rec


def _part_record(p):
    rec = {"name": p["name"], "filename": p["filename"], "content_type": p["content_type"],
           "size": len(p["data"])}
    if p["filename"] is None:
        rec["value"] = p["data"][:TEXT_BODY_LIMIT].decode("utf-8", "replace")
    return rec


class Handler(http.server.BaseHTTPRequestHandler):
    """Reads every request whole and hands a Request to self.server.app.handle(self, req).

    HTTP/1.1 with keep-alive, like the real services; libcurl reuses connections.
    """

    protocol_version = "HTTP/1.1"
    # Upper bound on request bodies; None reads whatever Content-Length says.
    max_body = None

    def do_GET(self):
        self._dispatch()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_GET

    def log_message(self, fmt, *args):
        # Per-request lines would drown the fake's own log; requests are recorded instead.
        pass

    def _dispatch(self):
        headers = {}
        for k, v in self.headers.items():
            k = k.lower()
            headers[k] = headers[k] + ", " + v if k in headers else v
        body = self._read_body(headers)
        if body is None:
            return
        self.server.app.handle(self, Request(self.command, self.path, headers, body))

    def _read_body(self, headers):
        if "chunked" in headers.get("transfer-encoding", "").lower():
            out = bytearray()
            while True:
                line = self.rfile.readline(65537)
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(out)
                out += self.rfile.read(size)
                self.rfile.readline(65537)
        length = int(headers.get("content-length", "0") or 0)
        if self.max_body is not None and length > self.max_body:
            self.server.app.too_large(self, length)
            self.close_connection = True
            return None
        return self.rfile.read(length) if length else b""

    def reply(self, status, body=b"", content_type=None, headers=None, *,
              delay=0.0, trickle=None, truncate=False):
        """Sends a reply.

        delay: seconds to wait before the status line.
        trickle: (chunk_bytes, interval_seconds): the body goes out in small pieces.
        truncate: Content-Length announces the whole body but only half is sent,
        then the connection is closed, as when a server dies mid-reply.
        Returns False when the client went away while the reply was being sent.
        """
        if isinstance(body, str):
            body = body.encode("utf-8")
        if delay:
            time.sleep(delay)
        try:
            self.send_response(status)
            if content_type:
                self.send_header("Content-Type", content_type)
            for k, v in (headers or {}).items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            if truncate:
                self.send_header("Connection", "close")
            self.end_headers()
            if self.command == "HEAD":
                return True
            data = body[: len(body) // 2] if truncate else body
            if trickle:
                size, interval = max(1, int(trickle[0])), float(trickle[1])
                for i in range(0, len(data), size):
                    self.wfile.write(data[i:i + size])
                    self.wfile.flush()
                    time.sleep(interval)
            else:
                self.wfile.write(data)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
            return False
        if truncate:
            self.close_connection = True
        return True

    def reply_json(self, status, obj, **kw):
        return self.reply(status, json.dumps(obj).encode("utf-8"), "application/json; charset=utf-8", **kw)


def env_flag(value):
    return str(value).strip().lower() in ("1", "true", "yes", "on")


def use_tls(server, certfile, keyfile):
    """Serves https with the given certificate, as a server started with TLS flags does."""
    import ssl
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(certfile=certfile, keyfile=keyfile)
    server.socket = tls.wrap_socket(server.socket, server_side=True)
