"""Self-test of the fake cloud services: starts fake_cloud.py over TLS and walks each service's
main paths and failure modes, so that a broken fake is noticed before the studio's tests
blame the client.

Run: python3 -m unittest discover -s tests/fakes -p test_fake_cloud.py -v
"""
import base64
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "cloud", "fake_cloud.py")
sys.path.insert(0, os.path.join(HERE, "cloud"))
import fake_cloud  # noqa: E402

KEYS = fake_cloud.KEYS


def multipart(fields):
    """fields: (name, value, filename, content_type); returns (content type, body)."""
    boundary = uuid.uuid4().hex
    out = b""
    for name, value, filename, ctype in fields:
        disp = 'form-data; name="%s"' % name + ('; filename="%s"' % filename if filename else "")
        out += b"--" + boundary.encode() + b"\r\nContent-Disposition: " + disp.encode() + b"\r\n"
        if ctype:
            out += b"Content-Type: " + ctype.encode() + b"\r\n"
        out += b"\r\n" + (value if isinstance(value, bytes) else value.encode()) + b"\r\n"
    out += b"--" + boundary.encode() + b"--\r\n"
    return "multipart/form-data; boundary=" + boundary, out


class FakeCloudTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        port_file = os.path.join(cls.tmp.name, "port")
        cls.proc = subprocess.Popen([sys.executable, FAKE, "--port-file", port_file, "--tls-dir", cls.tmp.name,
                                     "--exit-on-eof"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        with open(port_file) as f:
            cls.base = "https://127.0.0.1:%d" % int(f.read())
        cls.ctx = ssl.create_default_context(cafile=os.path.join(cls.tmp.name, "cert.pem"))

    @classmethod
    def tearDownClass(cls):
        cls.proc.stdin.close()  # --exit-on-eof: closing its input ends it
        cls.proc.wait(timeout=10)
        cls.tmp.cleanup()

    def setUp(self):
        self.call("POST", "/_reset", {})

    def call(self, method, path, body=None, headers=None, raw=None, ctype=None):
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        h = dict(headers or {})
        if data is not None:
            h.setdefault("Content-Type", ctype or "application/json")
        req = urllib.request.Request(self.base + path, data=data, method=method, headers=h)
        try:
            with urllib.request.urlopen(req, context=self.ctx, timeout=20) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def control(self, **kw):
        self.assertEqual(self.call("POST", "/_control", kw)[0], 200)

    def requests(self, service):
        return [r for r in json.loads(self.call("GET", "/_requests")[2]) if r.get("service") == service]

    # --- ElevenLabs ---------------------------------------------------------------------

    def eleven(self, path, body, key=KEYS["elevenlabs"]):
        return self.call("POST", "/elevenlabs" + path, body, {"xi-api-key": key, "Accept": "audio/mpeg"})

    def test_eleven_speech_and_checks(self):
        st, h, body = self.eleven("/v1/text-to-speech/v1?output_format=mp3_44100_128",
                                  {"text": "salut", "model_id": "eleven_multilingual_v2"})
        self.assertEqual((st, h["Content-Type"]), (200, "audio/mpeg"))
        self.assertTrue(body.startswith(b"ID3"))
        rec = self.requests("elevenlabs")[0]
        self.assertEqual(rec["path"], "/elevenlabs/v1/text-to-speech/v1")
        self.assertEqual(rec["query"], {"output_format": "mp3_44100_128"})
        self.assertEqual(rec["json"]["text"], "salut")
        self.assertEqual(rec["headers"]["xi-api-key"], KEYS["elevenlabs"])

        cases = [
            ("/v1/text-to-speech/v1", {"model_id": "m"}, 422, "text"),
            ("/v1/sound-generation", {"text": "x", "duration_seconds": 31}, 422, "duration_seconds"),
            ("/v1/sound-generation", {"text": "x", "duration_seconds": 0.4}, 422, "duration_seconds"),
            ("/v1/music", {"prompt": "x", "music_length_ms": 2999}, 422, "music_length_ms"),
            ("/v1/music", {"prompt": "x" * 2001}, 422, "prompt"),
        ]
        for path, body, status, loc in cases:
            st, _, reply = self.eleven(path, body)
            self.assertEqual(st, status, path)
            self.assertEqual(json.loads(reply)["detail"][0]["loc"][-1], loc)
        self.assertEqual(self.eleven("/v1/sound-generation", {"text": "x", "duration_seconds": None})[0], 200)
        self.assertEqual(self.eleven("/v1/music", {"prompt": "x", "music_length_ms": 600000})[0], 200)

        st, _, reply = self.eleven("/v1/sound-generation", {"text": "x"}, key="wrong")
        self.assertEqual(st, 401)
        self.assertEqual(json.loads(reply)["detail"]["status"], "invalid_api_key")

    def test_eleven_modes(self):
        self.control(elevenlabs={"mode": "error", "status": 429})
        self.assertEqual(self.eleven("/v1/sound-generation", {"text": "x"})[0], 429)
        self.control(elevenlabs={"mode": "malformed"})
        st, h, _ = self.eleven("/v1/sound-generation", {"text": "x"})
        self.assertEqual((st, h["Content-Type"].split(";")[0]), (200, "application/json"))
        self.control(elevenlabs={"mode": "empty"})
        self.assertEqual(self.eleven("/v1/sound-generation", {"text": "x"})[2], b"")
        self.control(elevenlabs={"mode": "ok", "delay": 0.5})
        t = time.time()
        self.eleven("/v1/sound-generation", {"text": "x"})
        self.assertGreaterEqual(time.time() - t, 0.5)

    def test_eleven_voices(self):
        st, _, body = self.call("GET", "/elevenlabs/v1/voices", headers={"xi-api-key": KEYS["elevenlabs"]})
        self.assertEqual(st, 200)
        voices = json.loads(body)["voices"]
        for v in voices:  # what the 2025-08 schema requires of each voice
            for k in ("voice_id", "name", "category", "labels", "available_for_tiers", "high_quality_base_model_ids"):
                self.assertIn(k, v)
        self.control(elevenlabs={"mode": "empty"})
        self.assertEqual(json.loads(self.call("GET", "/elevenlabs/v1/voices",
                                              headers={"xi-api-key": KEYS["elevenlabs"]})[2]), {})

    # --- OpenAI -----------------------------------------------------------------------

    def openai_auth(self, key=KEYS["openai"]):
        return {"Authorization": "Bearer " + key}

    def test_openai_generation(self):
        st, _, body = self.call("POST", "/openai/v1/images/generations",
                                {"model": "gpt-image-1", "prompt": "p", "size": "1024x1536", "n": 1},
                                self.openai_auth())
        self.assertEqual(st, 200)
        reply = json.loads(body)
        self.assertIn("created", reply)
        self.assertTrue(base64.b64decode(reply["data"][0]["b64_json"]).startswith(b"\x89PNG"))
        for bad, param in (({"model": "m", "size": "1024x1024"}, "prompt"), ({"prompt": "p", "size": "800x600"}, "size"),
                           ({"prompt": "p", "n": 11}, "n")):
            st, _, body = self.call("POST", "/openai/v1/images/generations", bad, self.openai_auth())
            self.assertEqual(st, 400)
            err = json.loads(body)["error"]
            self.assertEqual(set(err), {"type", "message", "param", "code"})
            self.assertEqual(err["param"], param)
        st, _, body = self.call("POST", "/openai/v1/images/generations", {"prompt": "p"}, self.openai_auth("sk-bad"))
        self.assertEqual(st, 401)
        self.assertIn("sk-bad", json.loads(body)["error"]["message"])

    def test_openai_edit_multipart(self):
        for image_name in ("image", "image[]"):
            ctype, body = multipart([("model", "gpt-image-1", None, None), ("prompt", "p", None, None),
                                     ("size", "1024x1024", None, None),
                                     (image_name, b"\x89PNG", "a.png", "image/png"),
                                     (image_name, b"\xff\xd8", "b.jpg", "image/jpeg")])
            st, _, _ = self.call("POST", "/openai/v1/images/edits", raw=body, ctype=ctype, headers=self.openai_auth())
            self.assertEqual(st, 200, image_name)
        rec = self.requests("openai")[-1]
        self.assertEqual([p["name"] for p in rec["multipart"]], ["model", "prompt", "size", "image[]", "image[]"])
        self.assertEqual([p["filename"] for p in rec["multipart"]][3:], ["a.png", "b.jpg"])
        ctype, body = multipart([("prompt", "p", None, None), ("image[]", b"x", "a.bin", "application/octet-stream")])
        st, _, reply = self.call("POST", "/openai/v1/images/edits", raw=body, ctype=ctype, headers=self.openai_auth())
        self.assertEqual(st, 400)
        self.assertIn("unsupported mimetype", json.loads(reply)["error"]["message"])
        ctype, body = multipart([("prompt", "p", None, None)])
        st, _, _ = self.call("POST", "/openai/v1/images/edits", raw=body, ctype=ctype, headers=self.openai_auth())
        self.assertEqual(st, 400)

    def test_openai_modes(self):
        gen = {"prompt": "p"}
        self.control(openai={"mode": "url"})
        url = json.loads(self.call("POST", "/openai/v1/images/generations", gen, self.openai_auth())[2])["data"][0]["url"]
        self.assertTrue(url.startswith(self.base + "/files/"))
        st, _, png = self.call("GET", url[len(self.base):])
        self.assertEqual(st, 200)
        self.assertTrue(png.startswith(b"\x89PNG"))
        self.control(openai={"mode": "http_url"})
        url = json.loads(self.call("POST", "/openai/v1/images/generations", gen, self.openai_auth())[2])["data"][0]["url"]
        self.assertTrue(url.startswith("http://"))
        self.control(openai={"mode": "empty"})
        self.assertEqual(json.loads(self.call("POST", "/openai/v1/images/generations", gen, self.openai_auth())[2])["data"], [])
        self.control(openai={"mode": "malformed"})
        with self.assertRaises(ValueError):
            json.loads(self.call("POST", "/openai/v1/images/generations", gen, self.openai_auth())[2])

    # --- Replicate ----------------------------------------------------------------------

    def rep(self, method, path, body=None, key=KEYS["replicate"]):
        return self.call(method, "/replicate" + path, body, {"Authorization": "Bearer " + key})

    def test_replicate_lifecycle(self):
        self.control(replicate={"polls": 2, "ext": ".mp4", "output": "list"})
        st, _, body = self.rep("POST", "/v1/models/wan-video/wan-2.2-i2v-fast/predictions", {"input": {"prompt": "p"}})
        self.assertEqual(st, 201)
        p = json.loads(body)
        self.assertEqual(p["status"], "starting")
        for k in ("id", "model", "version", "input", "output", "error", "logs", "status", "created_at", "urls"):
            self.assertIn(k, p)
        get = p["urls"]["get"]
        self.assertEqual(get, self.base + "/replicate/v1/predictions/" + p["id"])
        statuses = [json.loads(self.call("GET", get[len(self.base):], headers={"Authorization": "Bearer " + KEYS["replicate"]})[2])
                    for _ in range(2)]
        self.assertEqual([s["status"] for s in statuses], ["processing", "succeeded"])
        self.assertEqual(len(statuses[1]["output"]), 2)
        self.assertTrue(statuses[1]["output"][0].endswith("-0.mp4"))
        st, h, data = self.call("GET", statuses[1]["output"][0][len(self.base):])
        self.assertEqual((st, h["Content-Type"]), (200, "video/mp4"))
        self.assertEqual(len(data), 4096)

    def test_replicate_checks_and_cancel(self):
        self.assertEqual(self.rep("POST", "/v1/models/a/b/predictions", {"input": {}}, key="bad")[0], 401)
        st, _, body = self.rep("POST", "/v1/models/a/b/predictions", {"input": {}, "version": "x"})
        self.assertEqual(st, 422)
        self.assertIn("Additional property version is not allowed", json.loads(body)["detail"])
        self.assertEqual(self.rep("POST", "/v1/models/a/b/predictions", {"prompt": "x"})[0], 422)

        self.control(replicate={"mode": "hang"})
        p = json.loads(self.rep("POST", "/v1/models/a/b/predictions", {"input": {}})[2])
        self.assertEqual(json.loads(self.rep("GET", "/v1/predictions/" + p["id"])[2])["status"], "processing")
        st, _, body = self.rep("POST", "/v1/predictions/%s/cancel" % p["id"])
        self.assertEqual((st, json.loads(body)["status"]), (200, "canceled"))
        self.assertEqual([e["event"] for e in self.requests("replicate") if e["kind"] == "event"], ["canceled"])
        self.assertEqual(self.rep("GET", "/v1/predictions/unknown")[0], 404)

    def test_replicate_modes(self):
        self.control(replicate={"mode": "fail", "immediate": True})
        p = json.loads(self.rep("POST", "/v1/models/a/b/predictions", {"input": {}})[2])
        self.assertEqual((p["status"], p["error"]), ("failed", "CUDA out of memory"))
        self.control(replicate={"mode": "malformed"})
        self.assertEqual(self.rep("POST", "/v1/models/a/b/predictions", {"input": {}})[2], b"<html>gateway</html>")
        self.control(replicate={"mode": "ok", "immediate": False})
        p = json.loads(self.rep("POST", "/v1/models/a/b/predictions", {"input": {}})[2])
        self.control(replicate={"mode": "poll_error"})
        self.assertEqual(self.rep("GET", "/v1/predictions/" + p["id"])[0], 500)
        self.control(replicate={"mode": "error", "status": 503, "body": "busy"})
        self.assertEqual(self.rep("POST", "/v1/models/a/b/predictions", {"input": {}})[:3:2], (503, b"busy"))

    def test_files_modes(self):
        self.control(files={"mode": "missing"})
        self.assertEqual(self.call("GET", "/files/x.png")[0], 404)
        self.control(files={"mode": "ok", "size": 10})
        self.assertEqual(len(self.call("GET", "/files/x.bin")[2]), 10)


if __name__ == "__main__":
    unittest.main()
