"""Self-test of the fake ComfyUI: installs it into a temporary models folder, starts it
the way the studio does and walks its main paths, so a broken fake is noticed.

Run: python3 -m unittest discover -s tests/fakes -p test_fake_comfyui.py -v
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
INSTALL = os.path.join(HERE, "comfyui", "install.sh")

EXTRA_PATHS = """studio:
  base_path: "{root}/studio-models"
  unet: unet
  diffusion_models: unet
  loras: loras
  vae: vae
  text_encoders: text_encoders
  clip: text_encoders
  checkpoints: checkpoints
wan_a14b:
  base_path: "{root}/wan-a14b"
  unet: |
    unet/HighNoise
    unet/LowNoise
  loras: loras
  vae: vae/split_files/vae
  text_encoders: text
  clip: text
"""


def qwen_graph(refs, fast=False, prefix="studio/p1", w=64, h=48):
    g = {
        "unet": {"class_type": "UnetLoaderGGUF", "inputs": {"unet_name": "qwen-image-edit-2511-Q8_0.gguf"}},
        "clip": {"class_type": "CLIPLoader", "inputs": {"clip_name": "qwen_2.5_vl_7b.safetensors", "type": "qwen_image", "device": "default"}},
        "vae": {"class_type": "VAELoader", "inputs": {"vae_name": "qwen_image_vae.safetensors"}},
        "shift": {"class_type": "ModelSamplingAuraFlow", "inputs": {"model": ["lora" if fast else "unet", 0], "shift": 3.1}},
        "norm": {"class_type": "CFGNorm", "inputs": {"model": ["shift", 0], "strength": 1.0}},
        "pos": {"class_type": "TextEncodeQwenImageEditPlus", "inputs": {"clip": ["clip", 0], "prompt": "a cat", "vae": ["vae", 0]}},
        "neg": {"class_type": "TextEncodeQwenImageEditPlus", "inputs": {"clip": ["clip", 0], "prompt": "", "vae": ["vae", 0]}},
        "posr": {"class_type": "FluxKontextMultiReferenceLatentMethod", "inputs": {"conditioning": ["pos", 0], "reference_latents_method": "index_timestep_zero"}},
        "negr": {"class_type": "FluxKontextMultiReferenceLatentMethod", "inputs": {"conditioning": ["neg", 0], "reference_latents_method": "index_timestep_zero"}},
        "latent": {"class_type": "EmptySD3LatentImage", "inputs": {"width": w, "height": h, "batch_size": 1}},
        "ks": {"class_type": "KSampler", "inputs": {"model": ["norm", 0], "seed": 7, "steps": 4 if fast else 40, "cfg": 1.0 if fast else 4.0,
                                                      "sampler_name": "euler", "scheduler": "simple", "positive": ["posr", 0],
                                                      "negative": ["negr", 0], "latent_image": ["latent", 0], "denoise": 1.0}},
        "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["ks", 0], "vae": ["vae", 0]}},
        "save": {"class_type": "SaveImage", "inputs": {"images": ["dec", 0], "filename_prefix": prefix}},
    }
    if fast:
        g["lora"] = {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["unet", 0], "lora_name": "Qwen-Image-Edit-2511-Lightning-4steps-V1.0-bf16.safetensors", "strength_model": 1.0}}
    for n, name in enumerate(refs[:3], 1):
        g["img%d" % n] = {"class_type": "LoadImage", "inputs": {"image": name}}
        g["img%ds" % n] = {"class_type": "ImageScaleToTotalPixels", "inputs": {"image": ["img%d" % n, 0], "upscale_method": "lanczos", "megapixels": 1.0, "resolution_steps": 1}}
        g["pos"]["inputs"]["image%d" % n] = ["img%ds" % n, 0]
        g["neg"]["inputs"]["image%d" % n] = ["img%ds" % n, 0]
    return g


def wan_graph(start, prefix="studio/p1", length=9):
    k = {"steps": 4, "cfg": 1.0, "sampler_name": "euler", "scheduler": "simple", "positive": ["i2v", 0], "negative": ["i2v", 1], "noise_seed": 3}
    return {
        "hi": {"class_type": "UnetLoaderGGUF", "inputs": {"unet_name": "Wan2.2-I2V-A14B-HighNoise-Q6_K.gguf"}},
        "lo": {"class_type": "UnetLoaderGGUF", "inputs": {"unet_name": "Wan2.2-I2V-A14B-LowNoise-Q6_K.gguf"}},
        "hil": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["hi", 0], "lora_name": "Wan2.2-I2V-A14B-4steps-lora-rank64-Seko-V1/high_noise_model.safetensors", "strength_model": 1.0}},
        "lol": {"class_type": "LoraLoaderModelOnly", "inputs": {"model": ["lo", 0], "lora_name": "Wan2.2-I2V-A14B-4steps-lora-rank64-Seko-V1/low_noise_model.safetensors", "strength_model": 1.0}},
        "his": {"class_type": "ModelSamplingSD3", "inputs": {"model": ["hil", 0], "shift": 5.0}},
        "los": {"class_type": "ModelSamplingSD3", "inputs": {"model": ["lol", 0], "shift": 5.0}},
        "clip": {"class_type": "CLIPLoaderGGUF", "inputs": {"clip_name": "umt5-xxl-encoder-Q8_0.gguf", "type": "wan"}},
        "vae": {"class_type": "VAELoader", "inputs": {"vae_name": "wan_2.1_vae.safetensors"}},
        "pos": {"class_type": "CLIPTextEncode", "inputs": {"clip": ["clip", 0], "text": "waves"}},
        "neg": {"class_type": "CLIPTextEncode", "inputs": {"clip": ["clip", 0], "text": "blur"}},
        "img": {"class_type": "LoadImage", "inputs": {"image": start}},
        "i2v": {"class_type": "WanImageToVideo", "inputs": {"positive": ["pos", 0], "negative": ["neg", 0], "vae": ["vae", 0], "width": 480,
                                                              "height": 832, "length": length, "batch_size": 1, "start_image": ["img", 0]}},
        "k1": {"class_type": "KSamplerAdvanced", "inputs": dict(k, model=["his", 0], add_noise="enable", latent_image=["i2v", 2], start_at_step=0, end_at_step=2, return_with_leftover_noise="enable")},
        "k2": {"class_type": "KSamplerAdvanced", "inputs": dict(k, model=["los", 0], add_noise="disable", latent_image=["k1", 0], start_at_step=2, end_at_step=4, return_with_leftover_noise="disable")},
        "dec": {"class_type": "VAEDecode", "inputs": {"samples": ["k2", 0], "vae": ["vae", 0]}},
        "vid": {"class_type": "CreateVideo", "inputs": {"images": ["dec", 0], "fps": 16.0}},
        "save": {"class_type": "SaveVideo", "inputs": {"video": ["vid", 0], "filename_prefix": prefix, "format": "mp4", "codec": "h264"}},
    }


def ace_graph(prefix="studio/p1", seconds=2.5):
    return {
        "ckpt": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "ace_step_1.5_turbo_aio.safetensors"}},
        "enc": {"class_type": "TextEncodeAceStepAudio1.5", "inputs": {"clip": ["ckpt", 1], "tags": "jazz", "lyrics": "[instrumental]", "seed": 5, "bpm": 110,
                                                                     "duration": seconds, "timesignature": "4", "language": "fr", "keyscale": "C major",
                                                                     "generate_audio_codes": True, "cfg_scale": 2.0, "temperature": 0.85, "top_p": 0.9, "top_k": 0, "min_p": 0.0}},
        "neg": {"class_type": "ConditioningZeroOut", "inputs": {"conditioning": ["enc", 0]}},
        "latent": {"class_type": "EmptyAceStep1.5LatentAudio", "inputs": {"seconds": seconds, "batch_size": 1}},
        "shift": {"class_type": "ModelSamplingAuraFlow", "inputs": {"model": ["ckpt", 0], "shift": 3.0}},
        "ks": {"class_type": "KSampler", "inputs": {"model": ["shift", 0], "seed": 5, "steps": 8, "cfg": 1.0, "sampler_name": "euler", "scheduler": "simple",
                                                      "positive": ["enc", 0], "negative": ["neg", 0], "latent_image": ["latent", 0], "denoise": 1.0}},
        "dec": {"class_type": "VAEDecodeAudio", "inputs": {"samples": ["ks", 0], "vae": ["ckpt", 2]}},
        "save": {"class_type": "SaveAudioMP3", "inputs": {"audio": ["dec", 0], "filename_prefix": prefix, "quality": "V0"}},
    }


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def multipart(fields):
    """fields: list of (name, value) or (name, filename, bytes)."""
    b = "----fakeboundary7MA4YWxk"
    out = b""
    for f in fields:
        if len(f) == 2:
            out += ('--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' % (b, f[0], f[1])).encode()
        else:
            out += ('--%s\r\nContent-Disposition: form-data; name="%s"; filename="%s"\r\nContent-Type: image/png\r\n\r\n' % (b, f[0], f[1])).encode() + f[2] + b"\r\n"
    return out + ("--%s--\r\n" % b).encode(), "multipart/form-data; boundary=" + b


class FakeComfy:
    """One installed and started fake, reached the way the studio reaches it."""

    def __init__(self, control=None, env=None, wait=True):
        self.root = tempfile.mkdtemp(prefix="fakecomfy-")
        self.models = os.path.join(self.root, "models")
        subprocess.run([INSTALL, self.models], check=True)
        self.dir = os.path.join(self.models, "comfyui")
        self.yaml = os.path.join(self.root, "comfy-extra-model-paths.yaml")
        with open(self.yaml, "w") as f:
            f.write(EXTRA_PATHS.format(root=self.models))
        if control:
            self.set_control(control)
        self.port = free_port()
        self.url = "http://127.0.0.1:%d" % self.port
        self.record = os.path.join(self.root, "requests.jsonl")
        e = dict(os.environ, PYTORCH_ENABLE_MPS_FALLBACK="1", FAKE_COMFY_RECORD=self.record)
        e.update(env or {})
        self.log = open(os.path.join(self.root, "comfyui.log"), "w")
        self.proc = subprocess.Popen(
            [os.path.join(self.dir, ".venv/bin/python"), "main.py", "--listen", "127.0.0.1", "--port", str(self.port),
             "--extra-model-paths-config", self.yaml, "--disable-auto-launch"],
            cwd=self.dir, env=e, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        if wait:
            self.wait_ready()

    def set_control(self, ctl):
        tmp = os.path.join(self.dir, "fake_control.json.tmp")
        with open(tmp, "w") as f:
            json.dump(ctl, f)
        os.replace(tmp, os.path.join(self.dir, "fake_control.json"))

    def wait_ready(self, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            try:
                if self.get("/system_stats")[0] == 200:
                    return
            except OSError:
                pass
            if self.proc.poll() is not None:
                raise AssertionError("fake exited with %s" % self.proc.returncode)
            time.sleep(0.05)
        raise AssertionError("fake not ready")

    def call(self, method, path, body=None, ctype="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=body, method=method)
        if body is not None:
            req.add_header("Content-Type", ctype)
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def get(self, path):
        return self.call("GET", path)

    def post_json(self, path, obj):
        st, body = self.call("POST", path, obj)
        return st, (json.loads(body) if body else None)

    def upload(self, name, data, overwrite=True):
        fields = [("image", name, data)] + ([("overwrite", "true")] if overwrite else [])
        body, ctype = multipart(fields)
        st, out = self.call("POST", "/upload/image", body, ctype)
        return st, json.loads(out) if st == 200 else out

    def submit(self, graph):
        return self.post_json("/prompt", {"prompt": graph, "client_id": "com.quenmark.studio"})

    def wait_history(self, pid, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            st, body = self.get("/history/" + pid)
            h = json.loads(body)
            if pid in h:
                return h[pid]
            time.sleep(0.05)
        raise AssertionError("no history for " + pid)

    def records(self, kind=None):
        with open(self.record) as f:
            recs = [json.loads(line) for line in f]
        return [r for r in recs if kind is None or r["kind"] == kind]

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height:format=duration",
                          "-of", "json", path], capture_output=True, check=True, text=True).stdout
    return json.loads(out)


class ComfyStarted(unittest.TestCase):
    """Paths through one running fake with quick executions."""

    @classmethod
    def setUpClass(cls):
        cls.c = FakeComfy(control={"run_seconds": 0.1})

    @classmethod
    def tearDownClass(cls):
        cls.c.close()

    def test_start_is_recorded_with_arguments_and_model_paths(self):
        start = self.c.records("start")[0]
        self.assertEqual(start["argv"][1:], ["--listen", "127.0.0.1", "--port", str(self.c.port),
                                             "--extra-model-paths-config", self.c.yaml, "--disable-auto-launch"])
        self.assertEqual(start["cwd"], self.c.dir)
        self.assertEqual(start["env"], {"PYTORCH_ENABLE_MPS_FALLBACK": "1"})
        wan = start["extra_model_paths"][0]["sections"]["wan_a14b"]
        self.assertEqual(wan["unet"], "unet/HighNoise\nunet/LowNoise\n")
        self.assertEqual(wan["base_path"], os.path.join(self.c.models, "wan-a14b"))
        st, body = self.c.get("/system_stats")
        self.assertEqual(st, 200)
        self.assertIn("devices", json.loads(body))

    def test_upload_names(self):
        st, out = self.c.upload("studio-up.png", b"one")
        self.assertEqual((st, out), (200, {"name": "studio-up.png", "subfolder": "", "type": "input"}))
        # Without overwrite: identical bytes reuse the name, different bytes get a suffix.
        self.assertEqual(self.c.upload("studio-up.png", b"one", overwrite=False)[1]["name"], "studio-up.png")
        self.assertEqual(self.c.upload("studio-up.png", b"two", overwrite=False)[1]["name"], "studio-up (1).png")
        self.assertEqual(self.c.upload("studio-up.png", b"three")[1]["name"], "studio-up.png")
        body, ctype = multipart([("overwrite", "true")])
        self.assertEqual(self.c.call("POST", "/upload/image", body, ctype)[0], 400)
        rec = [r for r in self.c.records("request") if r["path"] == "/upload/image"
               and r["multipart"][0]["filename"] == "studio-up.png"][0]
        self.assertEqual(rec["multipart"][0]["name"], "image")
        self.assertEqual(rec["multipart"][0]["size"], 3)
        self.assertEqual(rec["multipart"][1], {"name": "overwrite", "filename": None, "content_type": None, "size": 4, "value": "true"})

    def run_graph(self, graph):
        st, out = self.c.submit(graph)
        self.assertEqual(st, 200, out)
        self.assertEqual(set(out), {"prompt_id", "number", "node_errors"})
        entry = self.c.wait_history(out["prompt_id"])
        self.assertEqual(entry["status"]["status_str"], "success")
        self.assertTrue(entry["status"]["completed"])
        self.assertEqual([m[0] for m in entry["status"]["messages"]], ["execution_start", "execution_cached", "execution_success"])
        return entry["outputs"]

    def download(self, rec):
        q = urllib.parse.urlencode({"filename": rec["filename"], "subfolder": rec["subfolder"], "type": rec["type"]})
        st, data = self.c.get("/view?" + q)
        self.assertEqual(st, 200)
        path = os.path.join(self.c.root, rec["filename"])
        with open(path, "wb") as f:
            f.write(data)
        return probe(path)

    def test_three_graphs_produce_real_files(self):
        self.c.upload("ref.png", b"png bytes")
        out = self.run_graph(qwen_graph(["ref.png"], fast=True, w=64, h=48))
        rec = out["save"]["images"][0]
        self.assertEqual((rec["subfolder"], rec["type"]), ("studio", "output"))
        self.assertRegex(rec["filename"], r"^p1_\d{5}_\.png$")
        s = self.download(rec)["streams"][0]
        self.assertEqual((s["codec_name"], s["width"], s["height"]), ("png", 64, 48))

        out = self.run_graph(wan_graph("ref.png", length=17))
        self.assertEqual(out["save"]["animated"], [True])
        info = self.download(out["save"]["images"][0])
        self.assertEqual(info["streams"][0]["codec_name"], "h264")
        self.assertAlmostEqual(float(info["format"]["duration"]), 17 / 16, delta=0.1)

        out = self.run_graph(ace_graph(seconds=2.5))
        info = self.download(out["save"]["audio"][0])
        self.assertEqual(info["streams"][0]["codec_name"], "mp3")
        self.assertAlmostEqual(float(info["format"]["duration"]), 2.5, delta=0.2)

    def test_counter_increases_per_prefix(self):
        names = [self.run_graph(qwen_graph([], prefix="studio/cnt"))["save"]["images"][0]["filename"] for _ in range(2)]
        self.assertEqual(names, ["cnt_00001_.png", "cnt_00002_.png"])

    def test_rejections_have_the_real_shape(self):
        def without(g, node, inp):
            del g[node]["inputs"][inp]
            return g

        def with_input(g, node, inp, val):
            g[node]["inputs"][inp] = val
            return g

        cases = [
            # (graph, error type, node with errors or None, its first error type)
            (dict(qwen_graph([]), x={"class_type": "NoSuchNode", "inputs": {}}), "missing_node_type", None, None),
            (without(qwen_graph([]), "ks", "steps"), "prompt_outputs_failed_validation", "ks", "required_input_missing"),
            (with_input(qwen_graph([]), "dec", "vae", ["gone", 0]), "prompt_outputs_failed_validation", "dec", "exception_during_inner_validation"),
            (with_input(qwen_graph([]), "save", "images", ["gone", 0]), "prompt_outputs_failed_validation", "save", "exception_during_validation"),
            (with_input(ace_graph(), "dec", "vae", ["ckpt", 1]), "prompt_outputs_failed_validation", "dec", "return_type_mismatch"),
            (with_input(qwen_graph([]), "ks", "sampler_name", "eulr"), "prompt_outputs_failed_validation", "ks", "value_not_in_list"),
            (with_input(qwen_graph([]), "latent", "width", 8), "prompt_outputs_failed_validation", "latent", "value_smaller_than_min"),
            (qwen_graph(["never-uploaded.png"]), "prompt_outputs_failed_validation", "img1", "custom_validation_failed"),
            ({"a": {"class_type": "VAELoader", "inputs": {"vae_name": "v"}}}, "prompt_no_outputs", None, None),
        ]
        for graph, etype, node, first in cases:
            with self.subTest(etype=etype, node=node, first=first):
                st, out = self.c.submit(graph)
                self.assertEqual(st, 400)
                self.assertEqual(set(out), {"error", "node_errors"})
                self.assertEqual(set(out["error"]), {"type", "message", "details", "extra_info"})
                self.assertEqual(out["error"]["type"], etype)
                if node is None:
                    self.assertEqual(out["node_errors"], {})
                else:
                    self.assertEqual(out["node_errors"][node]["errors"][0]["type"], first)
                    self.assertEqual(out["node_errors"][node]["dependent_outputs"], ["save"])
        st, out = self.c.post_json("/prompt", {"client_id": "x"})
        self.assertEqual((st, out["error"]["type"]), (400, "no_prompt"))

    def test_view_errors(self):
        for query, want in [("", 404), ("?filename=../x.png", 400), ("?filename=nope.png", 404),
                            ("?filename=a.png&type=bogus", 400), ("?filename=a.png&subfolder=../..", 403)]:
            with self.subTest(query=query):
                self.assertEqual(self.c.get("/view" + query)[0], want)

    def test_free_and_interrupt_are_recorded(self):
        self.assertEqual(self.c.call("POST", "/free", {"unload_models": True, "free_memory": True})[0], 200)
        self.assertEqual(self.c.call("POST", "/interrupt", {})[0], 200)
        reqs = [r for r in self.c.records("request") if r["path"] in ("/free", "/interrupt")]
        self.assertEqual(reqs[-2]["json"], {"unload_models": True, "free_memory": True})
        self.assertEqual(reqs[-1]["json"], {})
        self.assertTrue(self.c.records("free"))

    def test_api_prefix_and_unknown_path(self):
        self.assertEqual(self.c.get("/api/system_stats")[0], 200)
        self.assertEqual(self.c.get("/nothing")[0], 404)
        self.assertEqual(self.c.get("/prompt")[0], 405)


class ComfyKnobs(unittest.TestCase):
    """Each knob on its own fake."""

    def fake(self, **kw):
        c = FakeComfy(**kw)
        self.addCleanup(c.close)
        return c

    def test_outcomes(self):
        c = self.fake(control={"run_seconds": 0.1})
        for outcome in ["fail", "empty"]:
            with self.subTest(outcome=outcome):
                c.set_control({"run_seconds": 0.1, "outcome": outcome, "fail_message": "boom"})
                pid = c.submit(qwen_graph([]))[1]["prompt_id"]
                e = c.wait_history(pid)
                if outcome == "fail":
                    self.assertEqual((e["status"]["status_str"], e["status"]["completed"]), ("error", False))
                    last = e["status"]["messages"][-1]
                    self.assertEqual(last[0], "execution_error")
                    self.assertEqual((last[1]["exception_message"], last[1]["node_id"]), ("boom", "ks"))
                else:
                    self.assertEqual(e["outputs"], {})
                    self.assertTrue(e["status"]["completed"])

    def test_hang_until_interrupt(self):
        c = self.fake(env={"FAKE_COMFY_OUTCOME": "hang"})
        pid = c.submit(qwen_graph([]))[1]["prompt_id"]
        time.sleep(0.5)
        self.assertEqual(c.get("/history/" + pid), (200, b"{}"))
        c.call("POST", "/interrupt", {})
        e = c.wait_history(pid, timeout=5)
        self.assertEqual(e["status"]["status_str"], "error")
        self.assertFalse(e["status"]["completed"])
        self.assertEqual(e["status"]["messages"][-1][0], "execution_interrupted")

    def test_die_mid_run(self):
        c = self.fake(control={"outcome": "die", "run_seconds": 0.4})
        c.submit(qwen_graph([]))
        self.assertEqual(c.proc.wait(timeout=10), 1)

    def test_slow_start_and_start_crash(self):
        c = self.fake(control={"start_delay": 1.0}, wait=False)
        time.sleep(0.5)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", c.port), timeout=0.3).close()
        c.wait_ready()
        c = self.fake(env={"FAKE_COMFY_START_EXIT": "3"}, wait=False)
        self.assertEqual(c.proc.wait(timeout=10), 3)

    def test_sigterm(self):
        c = self.fake()
        os.killpg(c.proc.pid, signal.SIGTERM)
        self.assertEqual(c.proc.wait(timeout=5), -signal.SIGTERM)
        c = self.fake(control={"ignore_sigterm": True})
        os.killpg(c.proc.pid, signal.SIGTERM)
        time.sleep(0.3)
        self.assertIsNone(c.proc.poll())
        self.assertTrue(c.records("signal")[0]["ignored"])

    def test_missing_gguf_pack(self):
        c = self.fake(control={"no_gguf": True})
        st, out = c.submit(qwen_graph([]))
        self.assertEqual((st, out["error"]["type"]), (400, "missing_node_type"))
        self.assertEqual(out["error"]["extra_info"]["class_type"], "UnetLoaderGGUF")

    def test_model_files_checked_in_extra_paths(self):
        c = self.fake(control={"check_models": True, "run_seconds": 0.1})
        st, out = c.submit(wan_graph("x.png"))
        self.assertEqual(st, 400)
        self.assertIn("hi", out["node_errors"])
        c.upload("x.png", b"img")
        for rel in ["wan-a14b/unet/HighNoise/Wan2.2-I2V-A14B-HighNoise-Q6_K.gguf",
                    "wan-a14b/unet/LowNoise/Wan2.2-I2V-A14B-LowNoise-Q6_K.gguf",
                    "wan-a14b/loras/Wan2.2-I2V-A14B-4steps-lora-rank64-Seko-V1/high_noise_model.safetensors",
                    "wan-a14b/loras/Wan2.2-I2V-A14B-4steps-lora-rank64-Seko-V1/low_noise_model.safetensors",
                    "wan-a14b/text/umt5-xxl-encoder-Q8_0.gguf",
                    "wan-a14b/vae/split_files/vae/wan_2.1_vae.safetensors"]:
            os.makedirs(os.path.dirname(os.path.join(c.models, rel)), exist_ok=True)
            open(os.path.join(c.models, rel), "w").close()
        st, out = c.submit(wan_graph("x.png"))
        self.assertEqual(st, 200, out)

    def test_upload_and_view_faults(self):
        c = self.fake(control={"upload": "error", "run_seconds": 0.1})
        self.assertEqual(c.upload("a.png", b"x")[0], 500)
        c.set_control({"view": "missing", "run_seconds": 0.1})
        rec = c.wait_history(c.submit(qwen_graph([]))[1]["prompt_id"])["outputs"]["save"]["images"][0]
        q = urllib.parse.urlencode(rec)
        self.assertEqual(c.get("/view?" + q)[0], 404)
        c.set_control({"view": "truncate"})
        with self.assertRaises(Exception):
            c.get("/view?" + q)


if __name__ == "__main__":
    unittest.main()
