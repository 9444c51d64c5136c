"""Fake cloud services for the studio's tests: ElevenLabs, the OpenAI image API and Replicate
predictions, one process, each service under its own prefix, over TLS with a certificate
made at start-up (or plain HTTP).

  https://127.0.0.1:PORT/elevenlabs   ElevenLabs base (paths /v1/...)
  https://127.0.0.1:PORT/openai/v1    OpenAI base (paths /images/...)
  https://127.0.0.1:PORT/replicate    Replicate base (paths /v1/...)
  https://127.0.0.1:PORT/files/NAME   output files the services point at
  https://127.0.0.1:PORT/_echo/...    any method: describes the request back (client tests)

The services check what the real ones check (see ../../../../shared/contracts: auth headers,
required fields, ranges, multipart file types) and answer in their shapes: ElevenLabs
{"detail": ...} errors, OpenAI {"error": {type, message, param, code}}, Replicate problem
details. Every request is recorded (GET /_requests), control requests excepted.

Control: POST /_control with an object merged into the state below (one level deep per
service), POST /_reset to forget requests, predictions and control. Knobs per service:
  mode      elevenlabs: ok | error | malformed (200 JSON) | empty (200, no body) | truncate
            openai: b64 | url | http_url | empty | malformed | bad_b64 | error
            replicate: ok | fail | hang | error | malformed | poll_error | remote_cancel
            files: ok | missing | truncate
  status, body  the reply of mode "error" (body: text sent as is)
  delay     seconds before replying; trickle [bytes, seconds] sends the body in pieces
  replicate: polls (GETs before the end), immediate (the creation reply is already the end,
            as with "Prefer: wait"), output (string | list | empty_list | empty_string |
            null | object), error (the failure's "error" value), ext (output file extension),
            urls_base (the address the records' "urls" point at instead of the fake's own)
  files: size (bytes of each file)

Run: fake_cloud.py [--port N] [--port-file F] [--tls-dir D] [--record F.jsonl] [--exit-on-eof]
With --tls-dir the server writes D/cert.pem (self-signed for 127.0.0.1 and localhost, to be
trusted by the client) and D/key.pem, made with the openssl program.
"""
import argparse
import base64
import copy
import http.server
import json
import os
import re
import ssl
import struct
import subprocess
import sys
import threading
import time
import uuid
import zlib

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path[:0] = [os.path.dirname(HERE)]
import fakehttp  # noqa: E402

KEYS = {"elevenlabs": "el-test-0123456789", "openai": "sk-test-0123456789abcdef",
        "replicate": "r8_test0123456789"}

DEFAULTS = {
    "keys": dict(KEYS),
    "elevenlabs": {"mode": "ok", "status": 500, "body": None, "delay": 0, "trickle": None, "frames": 8},
    "openai": {"mode": "b64", "status": 500, "body": None, "delay": 0, "trickle": None},
    "replicate": {"mode": "ok", "status": 500, "body": None, "delay": 0, "trickle": None, "polls": 1,
                  "output": "string", "error": "CUDA out of memory", "ext": ".png", "urls_base": None,
                  "immediate": False},
    "files": {"mode": "ok", "size": 4096, "delay": 0, "trickle": None},
}

OPENAI_SIZES = {"auto", "1024x1024", "1536x1024", "1024x1536", "256x256", "512x512", "1792x1024", "1024x1792"}
OPENAI_IMAGE_TYPES = ("image/png", "image/jpeg", "image/webp")
TERMINAL = ("succeeded", "failed", "canceled")


def png(width=2, height=2, rgb=(200, 40, 90)):
    """A real, tiny PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def mp3(frames):
    """Bytes shaped like an MP3 file: an ID3 header and MPEG audio frame headers."""
    frame = b"\xff\xfb\x90\x44" + bytes(413)
    return b"ID3\x04\x00\x00\x00\x00\x00\x00" + frame * int(frames)


def file_bytes(name, size):
    if size <= 0:
        return b""
    if name.endswith(".png"):
        head = png()
    elif name.endswith(".mp4"):
        head = b"\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00mp42isom"
    else:
        head = b"FILE:" + name.encode()
    if size <= len(head):
        return head
    pattern = (name.encode() + b"|") * (size // (len(name) + 1) + 1)
    return head + pattern[: size - len(head)]


def make_cert(folder):
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "3", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   check=True, capture_output=True)
    return cert, key


class App:
    def __init__(self, recorder, scheme):
        self.rec = recorder
        self.scheme = scheme
        self.lock = threading.Lock()  # guards ctl and predictions
        self.ctl = copy.deepcopy(DEFAULTS)
        self.predictions = {}

    def knobs(self, service):
        with self.lock:
            return dict(self.ctl[service]), dict(self.ctl["keys"])

    def base(self, h):
        return "%s://%s" % (self.scheme, h.headers.get("Host", "127.0.0.1"))

    def too_large(self, h, length):
        h.reply(413, "too large")

    # --- dispatch -------------------------------------------------------------------

    def handle(self, h, req):
        try:
            self._handle(h, req)
        except Exception as e:  # a fault in the fake must show, not hang the client
            import traceback
            traceback.print_exc()
            h.reply(599, "fake fault: %s" % e)

    def _handle(self, h, req):
        p = req.path
        if p == "/_control" and req.method == "POST":
            with self.lock:
                for k, v in (req.json or {}).items():
                    if isinstance(v, dict) and isinstance(self.ctl.get(k), dict):
                        self.ctl[k].update(v)
                    else:
                        self.ctl[k] = v
            return h.reply_json(200, {"ok": True})
        if p == "/_reset" and req.method == "POST":
            with self.lock:
                self.ctl = copy.deepcopy(DEFAULTS)
                self.predictions.clear()
            self.rec.clear()
            return h.reply_json(200, {"ok": True})
        if p == "/_requests":
            return h.reply_json(200, [r for r in self.rec.items() if r["kind"] in ("request", "event")])

        service = p.split("/")[1] if p.count("/") >= 1 else ""
        self.rec.write("request", service=service, **req.record_fields())
        if service == "_echo":
            return self.echo(h, req)
        if service == "elevenlabs":
            return self.elevenlabs(h, req, p[len("/elevenlabs"):])
        if service == "openai":
            return self.openai(h, req, p[len("/openai"):])
        if service == "replicate":
            return self.replicate(h, req, p[len("/replicate"):])
        if service == "files" and req.method in ("GET", "HEAD"):
            return self.files(h, req, p[len("/files/"):])
        h.reply(404, "404 page not found\n", "text/plain")

    # --- echo (client tests) ----------------------------------------------------------

    def echo(self, h, req):
        q = req.query
        if "redirect" in q:
            return h.reply(int(q.get("status", 302)), b"", headers={"Location": q["redirect"]})
        kw = {"delay": float(q.get("delay", 0)), "truncate": q.get("truncate") == "1"}
        if "trickle" in q:
            n, s = q["trickle"].split(",")
            kw["trickle"] = (int(n), float(s))
        status = int(q.get("status", 200))
        if "size" in q:
            body = file_bytes("echo.bin", int(q["size"]))
            return h.reply(status, body, q.get("ctype", "application/octet-stream"), **kw)
        rec = req.record_fields()
        if req.parts is not None:
            rec["multipart"] = [dict(r, data=p["data"].decode("latin-1")) for r, p in zip(rec["multipart"], req.parts)]
        elif req.body:
            rec["body"] = req.body.decode("latin-1")
        return h.reply_json(status, rec, **kw)

    # --- ElevenLabs -------------------------------------------------------------------

    def elevenlabs(self, h, req, path):
        k, keys = self.knobs("elevenlabs")
        if req.headers.get("xi-api-key") != keys["elevenlabs"]:
            return h.reply_json(401, {"detail": {"status": "invalid_api_key", "message": "Invalid API key"}})
        kw = {"delay": float(k["delay"] or 0), "trickle": k["trickle"]}
        m = re.fullmatch(r"/v1/text-to-speech/([^/]+)", path)
        if path == "/v1/voices" and req.method == "GET":
            return self.eleven_voices(h, k, kw)
        if req.method != "POST" or not (m or path in ("/v1/sound-generation", "/v1/music")):
            return h.reply_json(404, {"detail": "Not Found"})
        if not isinstance(req.json, dict):
            return h.reply_json(422, {"detail": [{"loc": ["body"], "msg": "value is not a valid dict",
                                                  "type": "type_error.dict"}]})
        fmt = req.query.get("output_format", "mp3_44100_128")
        if not re.fullmatch(r"(mp3|pcm|ulaw|alaw|opus|wav)_\d+(_\d+)?", fmt):
            return h.reply_json(422, {"detail": [{"loc": ["query", "output_format"], "msg": "invalid output format",
                                                  "type": "value_error"}]})
        body = req.json
        errors = []

        def need_text(name, max_len=None):
            v = body.get(name)
            if not isinstance(v, str):
                errors.append({"loc": ["body", name], "msg": "field required", "type": "value_error.missing"})
            elif max_len and len(v) > max_len:
                errors.append({"loc": ["body", name], "msg": "ensure this value has at most %d characters" % max_len,
                               "type": "value_error.any_str.max_length"})

        if m:
            need_text("text")
        elif path == "/v1/sound-generation":
            need_text("text")
            d = body.get("duration_seconds")
            if d is not None and (not isinstance(d, (int, float)) or not 0.5 <= d <= 30):
                errors.append({"loc": ["body", "duration_seconds"], "msg": "Duration must be between 0.5 and 30 seconds",
                               "type": "value_error"})
        else:
            need_text("prompt", 2000)
            ms = body.get("music_length_ms")
            if ms is not None and (not isinstance(ms, int) or isinstance(ms, bool) or not 3000 <= ms <= 600000):
                errors.append({"loc": ["body", "music_length_ms"], "msg": "ensure this value is between 3000 and 600000",
                               "type": "value_error"})
        if errors:
            return h.reply_json(422, {"detail": errors})
        if m and m.group(1) == "missing-voice":
            return h.reply_json(404, {"detail": {"status": "voice_not_found",
                                                 "message": "A voice with the voice_id missing-voice was not found."}})
        mode = k["mode"]
        if mode == "error":
            return self.custom_error(h, k, {"detail": {"status": "system_busy", "message": "The system is busy"}})
        if mode == "malformed":
            return h.reply_json(200, {"detail": {"status": "ok", "message": "not audio"}}, **kw)
        if mode == "empty":
            return h.reply(200, b"", "audio/mpeg", **kw)
        return h.reply(200, mp3(k["frames"]), "audio/mpeg", truncate=mode == "truncate", **kw)

    def eleven_voices(self, h, k, kw):
        mode = k["mode"]
        if mode == "error":
            return self.custom_error(h, k, {"detail": {"status": "system_busy", "message": "The system is busy"}})
        if mode == "malformed":
            return h.reply(200, b"<html>oops", "text/html", **kw)
        if mode == "empty":
            return h.reply_json(200, {}, **kw)

        def voice(vid, name, category, preview):
            return {"voice_id": vid, "name": name, "category": category,
                    "labels": {"accent": "french", "gender": "female"}, "available_for_tiers": [],
                    "high_quality_base_model_ids": ["eleven_multilingual_v2"], "preview_url": preview,
                    "fine_tuning": {"is_allowed_to_fine_tune": False}, "description": None, "settings": None}
        return h.reply_json(200, {"voices": [
            voice("21m00Tcm4TlvDq8ikWAM", "Rachel", "premade", "https://storage.example/rachel.mp3"),
            voice("cl0n3d", "Narrateur <maison>", "cloned", None),
        ]}, **kw)

    # --- OpenAI images --------------------------------------------------------------

    def openai_error(self, h, status, message, type_="invalid_request_error", param=None, code=None):
        return h.reply_json(status, {"error": {"message": message, "type": type_, "param": param, "code": code}})

    def openai(self, h, req, path):
        k, keys = self.knobs("openai")
        auth = req.headers.get("authorization", "")
        if auth != "Bearer " + keys["openai"]:
            given = auth[7:] if auth.startswith("Bearer ") else auth
            # The real service masks most of the key; this fake echoes it whole so the client's
            # own masking is what the tests see.
            return self.openai_error(h, 401, "Incorrect API key provided: %s. You can find your API key at "
                                     "https://platform.openai.com/account/api-keys." % given, code="invalid_api_key")
        if req.method != "POST" or path not in ("/v1/images/generations", "/v1/images/edits"):
            return self.openai_error(h, 404, "Invalid URL (%s %s)" % (req.method, path))
        if path == "/v1/images/generations":
            if not req.content_type.startswith("application/json") or not isinstance(req.json, dict):
                return self.openai_error(h, 400, "We could not parse the JSON body of your request.")
            body = req.json
            prompt, size, n = body.get("prompt"), body.get("size", "auto"), body.get("n", 1)
            model = body.get("model", "dall-e-2")
        else:
            if req.parts is None:
                return self.openai_error(h, 400, "Invalid Content-Type header (%s), expected multipart/form-data."
                                         % req.content_type)
            prompt, size, model, n = req.field("prompt"), req.field("size") or "auto", req.field("model"), 1
            images = [p for p in req.parts if p["name"] in ("image", "image[]") and p["filename"] is not None]
            if not images:
                return self.openai_error(h, 400, "Missing required parameter: 'image'.", param="image",
                                         code="missing_required_parameter")
            for p in images:
                if (p["content_type"] or "") not in OPENAI_IMAGE_TYPES:
                    return self.openai_error(h, 400, "Invalid file 'image': unsupported mimetype ('%s'). Supported "
                                             "file formats are 'image/jpeg', 'image/png', and 'image/webp'."
                                             % p["content_type"], param="image", code="unsupported_file_mimetype")
            if len(images) > 16:
                return self.openai_error(h, 400, "Too many images.", param="image")
        if not isinstance(prompt, str) or not prompt:
            return self.openai_error(h, 400, "Missing required parameter: 'prompt'.", param="prompt",
                                     code="missing_required_parameter")
        if not (size in OPENAI_SIZES or (model == "gpt-image-2" and re.fullmatch(r"\d+x\d+", str(size)))):
            return self.openai_error(h, 400, "Invalid value: '%s'. Supported values are: %s." % (size, sorted(OPENAI_SIZES)),
                                     param="size", code="invalid_value")
        if not isinstance(n, int) or not 1 <= n <= 10:
            return self.openai_error(h, 400, "Invalid 'n': must be between 1 and 10.", param="n")
        kw = {"delay": float(k["delay"] or 0), "trickle": k["trickle"]}
        mode = k["mode"]
        if mode == "error":
            return self.custom_error(h, k, {"error": {"message": "The server had an error while processing your request.",
                                                      "type": "server_error", "param": None, "code": None}})
        if mode == "malformed":
            return h.reply(200, b"{\"created\": 1, \"data\": [", "application/json", **kw)
        reply = {"created": int(time.time()), "background": "opaque", "output_format": "png", "size": size,
                 "quality": "high", "usage": {"input_tokens": 10, "output_tokens": 100, "total_tokens": 110}}
        if mode == "empty":
            reply["data"] = []
        elif mode == "url":
            reply["data"] = [{"url": self.base(h) + "/files/openai-%s.png?sig=SECRET" % uuid.uuid4().hex[:8]}]
        elif mode == "http_url":
            reply["data"] = [{"url": "http://%s/files/plain.png" % h.headers.get("Host")}]
        elif mode == "bad_b64":
            reply["data"] = [{"b64_json": "@@not base64@@"}]
        else:
            reply["data"] = [{"b64_json": base64.b64encode(png(3, 2)).decode(), "revised_prompt": prompt}]
        return h.reply_json(200, reply, **kw)

    # --- Replicate ------------------------------------------------------------------

    def problem(self, h, status, title, detail):
        return h.reply(status, json.dumps({"title": title, "detail": detail, "status": status}),
                       "application/problem+json")

    def prediction_view(self, p):
        return {k: v for k, v in p.items() if not k.startswith("_")}

    def replicate(self, h, req, path):
        k, keys = self.knobs("replicate")
        if req.headers.get("authorization") != "Bearer " + keys["replicate"]:
            return self.problem(h, 401, "Unauthenticated", "You did not pass a valid authentication token")
        kw = {"delay": float(k["delay"] or 0), "trickle": k["trickle"]}
        m_create = re.fullmatch(r"/v1/models/([^/]+)/([^/]+)/predictions", path)
        m_get = re.fullmatch(r"/v1/predictions/([^/]+)", path)
        m_cancel = re.fullmatch(r"/v1/predictions/([^/]+)/cancel", path)
        if m_create and req.method == "POST":
            return self.replicate_create(h, req, k, kw, m_create.group(1) + "/" + m_create.group(2))
        if m_get and req.method == "GET":
            return self.replicate_get(h, k, kw, m_get.group(1))
        if m_cancel and req.method == "POST":
            with self.lock:
                p = self.predictions.get(m_cancel.group(1))
                if p is None:
                    return self.problem(h, 404, "Not found", "The requested resource could not be found.")
                if p["status"] not in TERMINAL:
                    p["status"], p["completed_at"] = "canceled", self.now()
                view = self.prediction_view(p)
            self.rec.write("event", service="replicate", event="canceled", id=view["id"])
            return h.reply_json(200, view)
        return self.problem(h, 404, "Not found", "The requested resource could not be found.")

    def now(self):
        return time.strftime("%Y-%m-%dT%H:%M:%S.000000Z", time.gmtime())

    def replicate_create(self, h, req, k, kw, model):
        body = req.json
        if not isinstance(body, dict):
            return self.problem(h, 400, "Invalid JSON", "The request body could not be parsed as JSON.")
        extra = [key for key in body if key not in ("input", "webhook", "webhook_events_filter", "stream")]
        if extra or not isinstance(body.get("input"), dict):
            detail = "".join("- Additional property %s is not allowed\n" % key for key in extra)
            if not isinstance(body.get("input"), dict):
                detail += "- input is required\n"
            return self.problem(h, 422, "Input validation failed", detail)
        mode = k["mode"]
        if mode == "error":
            return self.custom_error(h, k, {"title": "Internal server error", "detail": "Something went wrong",
                                            "status": int(k["status"])})
        if mode == "malformed":
            return h.reply(201, b"<html>gateway</html>", "text/html", **kw)
        pid = uuid.uuid4().hex[:26]
        base = k["urls_base"] or self.base(h) + "/replicate"
        p = {"id": pid, "model": model, "version": "hidden", "input": body["input"], "logs": "", "output": None,
             "data_removed": False, "error": None, "status": "starting", "created_at": self.now(),
             "urls": {"get": base + "/v1/predictions/" + pid, "cancel": base + "/v1/predictions/" + pid + "/cancel",
                      "web": "https://replicate.com/p/" + pid, "stream": base + "/stream/" + pid},
             "source": "api", "_polls": 0}
        if k["immediate"] and mode != "hang":
            self.finish(h, p, k)
        with self.lock:
            self.predictions[pid] = p
            view = self.prediction_view(p)
        return h.reply_json(201, view, **kw)

    def finish(self, h, p, k):
        mode = k["mode"]
        p["completed_at"] = self.now()
        if mode == "fail":
            p["status"], p["error"] = "failed", k["error"]
        elif mode == "remote_cancel":
            p["status"] = "canceled"
        else:
            p["status"] = "succeeded"
            urls = [self.base(h) + "/files/%s-%d%s" % (p["id"], i, k["ext"]) for i in range(2)]
            p["output"] = {"string": urls[0], "list": urls, "empty_list": [], "empty_string": "", "null": None,
                           "object": {"video": urls[0]}}[k["output"]]
            p["metrics"] = {"predict_time": 1.5, "total_time": 2.0}

    def replicate_get(self, h, k, kw, pid):
        if k["mode"] == "poll_error":
            return self.problem(h, 500, "Internal server error", "Something went wrong")
        with self.lock:
            p = self.predictions.get(pid)
            if p is None:
                return self.problem(h, 404, "Not found", "The requested resource could not be found.")
            if p["status"] not in TERMINAL:
                p["_polls"] += 1
                if k["mode"] != "hang" and p["_polls"] >= int(k["polls"]):
                    self.finish(h, p, k)
                else:
                    p["status"], p["started_at"] = "processing", p.get("started_at") or self.now()
            view = self.prediction_view(p)
        return h.reply_json(200, view, **kw)

    # --- files and errors -----------------------------------------------------------

    def files(self, h, req, name):
        k, _ = self.knobs("files")
        if k["mode"] == "missing" or not name:
            return h.reply(404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml")
        ctype = "image/png" if name.endswith(".png") else "video/mp4" if name.endswith(".mp4") else "application/octet-stream"
        return h.reply(200, file_bytes(name, int(k["size"])), ctype, delay=float(k["delay"] or 0),
                       trickle=k["trickle"], truncate=k["mode"] == "truncate")

    def custom_error(self, h, k, default):
        status = int(k["status"])
        if k.get("body") is not None:
            return h.reply(status, k["body"], "text/plain; charset=utf-8")
        return h.reply_json(status, default)


class Handler(fakehttp.Handler):
    def reply(self, *args, **kw):
        try:
            return super().reply(*args, **kw)
        except (ssl.SSLError, OSError):  # the client went away mid-reply (cancellation tests)
            self.close_connection = True
            return False

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()  # on this connection's thread, not in the accept loop
        super().setup()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that refuse the certificate or hang up mid-handshake are part of the tests.
        if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            return
        super().handle_error(request, client_address)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--tls-dir")
    ap.add_argument("--record")
    ap.add_argument("--exit-on-eof", action="store_true",
                    help="exit when standard input closes (the test program that started it died)")
    args = ap.parse_args()
    if args.exit_on_eof:
        def watch():
            sys.stdin.buffer.read()
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    rec = fakehttp.Recorder(args.record)
    server = Server(("127.0.0.1", args.port), Handler)
    scheme = "http"
    if args.tls_dir:
        cert, key = make_cert(args.tls_dir)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        scheme = "https"
    server.app = App(rec, scheme)
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print("fake cloud on %s://127.0.0.1:%d" % (scheme, port), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
