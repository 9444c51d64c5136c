"""Fake ComfyUI server (v0.27.0 wire behaviour) for the studio's tests.

Installed as <models>/comfyui/main.py by install.sh and started by the studio exactly
as it starts the real one. It validates submitted graphs against the node classes in
node_classes.json the way the real server's validate_prompt does, "executes" them for
a configurable time, writes a real PNG/MP4/MP3 made with ffmpeg and reports it in
/history. Knobs and the recording format are described in README.md beside it.
"""
import argparse
import http.server
import json
import mimetypes
import os
import re
import signal
import subprocess
import sys
import threading
import time
import traceback
import urllib.parse
import uuid

HERE = os.path.dirname(os.path.realpath(__file__))
# Installed copies have fakehttp.py beside them; the source tree has it one level up.
sys.path[:0] = [HERE, os.path.dirname(HERE)]
import fakehttp  # noqa: E402

VERSION = "0.27.0"
CLIENT_ERROR_500 = b"500 Internal Server Error\n\nServer got itself in trouble"

# Knobs: environment FAKE_COMFY_<NAME> or key <name> in the control file, which wins.
DEFAULTS = {
    "outcome": "success",       # success | fail | hang | die | empty
    "run_seconds": 1.0,         # execution time of one prompt
    "fail_message": "Allocation on device 0 would exceed allowed memory. (out of memory)",
    "start_delay": 0.0,         # seconds before the port opens
    "start_exit": "",           # exit code: crash after start_delay instead of listening
    "ignore_sigterm": False,
    "no_gguf": False,           # the ComfyUI-GGUF node pack is not installed
    "check_models": False,      # loader file names must exist in the model folders
    "upload": "ok",             # ok | error (500)
    "view": "ok",               # ok | missing (404) | truncate (half the bytes, then close)
    "token": "",                # when set, every request must carry "Authorization: Bearer <token>" (a proxy's check)
    "reply_delay": 0.0,         # seconds before each request is answered (a loaded host or a slow link)
}


def control():
    c = dict(DEFAULTS)
    for k, default in DEFAULTS.items():
        v = os.environ.get("FAKE_COMFY_" + k.upper())
        if v is not None:
            c[k] = _convert(v, default)
    path = os.environ.get("FAKE_COMFY_CONTROL") or os.path.join(HERE, "fake_control.json")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return c
    # A control file that does not parse is a broken test: fail loudly, never guess.
    c.update(json.loads(text))
    return c


def _convert(text, default):
    if isinstance(default, bool):
        return fakehttp.env_flag(text)
    if isinstance(default, float):
        return float(text)
    return text


def now_ms():
    return int(time.time() * 1000)


# --- extra model paths ---------------------------------------------------------------

def _unquote(s):
    """A YAML double-quoted scalar (the studio writes Go-style %q)."""
    out, i = [], 1
    simple = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f", "v": "\v",
              "0": "\0", '"': '"', "\\": "\\", "/": "/", "e": "\x1b"}
    while i < len(s) - 1:
        c = s[i]
        if c == "\\":
            n = s[i + 1]
            if n in simple:
                out.append(simple[n])
                i += 2
                continue
            width = {"x": 2, "u": 4, "U": 8}.get(n)
            if width is None:
                raise ValueError("bad escape in " + s)
            out.append(chr(int(s[i + 2:i + 2 + width], 16)))
            i += 2 + width
            continue
        out.append(c)
        i += 1
    if not s.endswith('"') or len(s) < 2:
        raise ValueError("unterminated string " + s)
    return "".join(out)


def _scalar(v):
    v = v.strip()
    if v.startswith('"'):
        return _unquote(v)
    if v.startswith("'") and v.endswith("'") and len(v) >= 2:
        return v[1:-1].replace("''", "'")
    return v


def parse_extra_paths(text):
    """The two-level mapping of an extra_model_paths YAML file, with literal blocks.

    Only the subset such files use; anything else is an error, as a YAML parse error
    stops the real server at start-up.
    """
    sections, section, block_key, block_indent = {}, None, None, 0
    for n, line in enumerate(text.split("\n"), 1):
        stripped = line.strip()
        indent = len(line) - len(line.lstrip(" "))
        if block_key is not None:
            if stripped and indent > block_indent:
                section[block_key] += stripped + "\n"
                continue
            block_key = None
        if not stripped or stripped.startswith("#"):
            continue
        m = re.match(r"^(\s*)([^:#]+):(?:\s+(.*))?$", line.rstrip())
        if not m:
            raise ValueError("line %d: cannot parse %r" % (n, line))
        key, value = m.group(2).strip(), (m.group(3) or "").strip()
        if indent == 0:
            if value:
                raise ValueError("line %d: top-level key with a value" % n)
            section = sections.setdefault(key, {})
        elif section is None:
            raise ValueError("line %d: indented key outside a section" % n)
        elif value == "|":
            section[key], block_key, block_indent = "", key, indent
        else:
            section[key] = _scalar(value)
    return sections


LEGACY = {"unet": "diffusion_models", "clip": "text_encoders"}


def model_folders(configs):
    """folder kind -> list of folders, as the real server builds them from the files."""
    folders = {}
    for kind in ("diffusion_models", "text_encoders", "vae", "loras", "checkpoints"):
        folders[kind] = [os.path.join(HERE, "models", kind)]
    for cfg_path, sections in configs:
        ydir = os.path.dirname(os.path.abspath(cfg_path))
        for conf in sections.values():
            conf = dict(conf)
            base = conf.pop("base_path", None)
            conf.pop("is_default", None)
            if base:
                base = os.path.expandvars(os.path.expanduser(base))
                if not os.path.isabs(base):
                    base = os.path.abspath(os.path.join(ydir, base))
            for kind, value in conf.items():
                for y in value.split("\n"):
                    if not y:
                        continue
                    full = os.path.join(base, y) if base else os.path.abspath(os.path.join(ydir, y))
                    print("Adding extra search path %s %s" % (kind, os.path.normpath(full)), flush=True)
                    folders.setdefault(LEGACY.get(kind, kind), []).append(os.path.normpath(full))
    return folders


PT_EXT = (".ckpt", ".pt", ".pt2", ".bin", ".pth", ".safetensors", ".pkl", ".sft")


def list_models(folders, spec):
    """Relative file names (with "/") a loader offers; spec is "kind" or "kind:filter"."""
    kind, _, filt = spec.partition(":")
    exts = {"": PT_EXT, "gguf": (".gguf",), "gguf+pt": PT_EXT + (".gguf",)}[filt]
    names = set()
    for folder in folders.get(kind, []):
        for root, _, files in os.walk(folder, followlinks=True):
            for f in files:
                if f.lower().endswith(exts):
                    names.add(os.path.relpath(os.path.join(root, f), folder).replace(os.sep, "/"))
    return sorted(names)


# --- graph validation (mirrors execution.validate_prompt) ----------------------------

def full_type_name(t):
    mod = t.__module__
    return t.__qualname__ if mod in (None, "builtins") else mod + "." + t.__qualname__


class Validator:
    def __init__(self, classes, ctl, folders, input_dir):
        self.classes = dict(classes)
        if fakehttp.env_flag(ctl["no_gguf"]):
            self.classes = {k: v for k, v in classes.items() if v.get("pack") != "ComfyUI-GGUF"}
        self.check_models = fakehttp.env_flag(ctl["check_models"])
        self.folders = folders
        self.input_dir = input_dir

    def validate_prompt(self, prompt):
        """(ok, error, good_outputs, node_errors) like the real server."""
        outputs = []
        for x in prompt:
            node = prompt[x]
            title = (node.get("_meta") or {}).get("title", node.get("class_type")) if isinstance(node, dict) else None
            if "class_type" not in node:
                return False, {"type": "missing_node_type",
                               "message": "Node '%s' has no class_type. The workflow may be corrupted or a custom node is missing." % title,
                               "details": "Node ID '#%s'" % x,
                               "extra_info": {"node_id": x, "class_type": None, "node_title": title}}, [], {}
            cls = self.classes.get(node["class_type"])
            if cls is None:
                return False, {"type": "missing_node_type",
                               "message": "Node '%s' not found. The custom node may not be installed." % title,
                               "details": "Node ID '#%s'" % x,
                               "extra_info": {"node_id": x, "class_type": node["class_type"], "node_title": title}}, [], {}
            if cls["output_node"]:
                outputs.append(x)
        if not outputs:
            return False, {"type": "prompt_no_outputs", "message": "Prompt has no outputs",
                           "details": "", "extra_info": {}}, [], {}
        good, errors, node_errors, validated = [], [], {}, {}
        for o in outputs:
            try:
                valid, reasons, _ = self.validate_inputs(prompt, o, validated)
            except Exception as ex:
                valid = False
                reasons = [{"type": "exception_during_validation", "message": "Exception when validating node",
                            "details": str(ex), "extra_info": {"exception_type": full_type_name(type(ex)),
                                                               "traceback": traceback.format_tb(ex.__traceback__)}}]
                validated[o] = (False, reasons, o)
            if valid is True:
                good.append(o)
                continue
            errors.append((o, reasons))
            for node_id, (ok, rs, _) in validated.items():
                if ok is not True and rs:
                    if node_id not in node_errors:
                        node_errors[node_id] = {"errors": rs, "dependent_outputs": [],
                                                "class_type": prompt[node_id]["class_type"]}
                    node_errors[node_id]["dependent_outputs"].append(o)
        if not good:
            details = "\n".join("%s: %s" % (e["message"], e["details"]) for _, rs in errors for e in rs)
            return False, {"type": "prompt_outputs_failed_validation", "message": "Prompt outputs failed validation",
                           "details": details, "extra_info": {}}, [], node_errors
        return True, None, good, node_errors

    def validate_inputs(self, prompt, uid, validated):
        if uid in validated:
            return validated[uid]
        node = prompt[uid]
        inputs = node["inputs"]
        cls = self.classes[node["class_type"]]
        errors, valid = [], True
        specs = [(n, t, i, "required") for n, t, i in cls["required"]] + \
                [(n, t, i, "optional") for n, t, i in cls["optional"]]
        for name, typ, info, category in specs:
            if name not in inputs:
                if category == "required":
                    errors.append({"type": "required_input_missing", "message": "Required input is missing",
                                   "details": name, "extra_info": {"input_name": name}})
                continue
            val = inputs[name]
            config = [typ, info]
            if isinstance(val, list):
                if len(val) != 2:
                    errors.append({"type": "bad_linked_input",
                                   "message": "Bad linked input, must be a length-2 list of [node_id, slot_index]",
                                   "details": name, "extra_info": {"input_name": name, "input_config": config,
                                                                   "received_value": val}})
                    continue
                o_id = val[0]
                # A link to a missing node raises here, outside the try below, exactly as
                # upstream: the caller one level up reports it.
                o_class = prompt[o_id]["class_type"]
                received = self.classes[o_class]["return_types"][val[1]]
                if received != typ and "*" not in (received, typ):
                    errors.append({"type": "return_type_mismatch", "message": "Return type mismatch between linked nodes",
                                   "details": "%s, received_type(%s) mismatch input_type(%s)" % (name, received, typ),
                                   "extra_info": {"input_name": name, "input_config": config,
                                                  "received_type": received, "linked_node": val}})
                    continue
                try:
                    r = self.validate_inputs(prompt, o_id, validated)
                    if r[0] is False:
                        valid = False
                        continue
                except Exception as ex:
                    valid = False
                    validated[o_id] = (False, [{
                        "type": "exception_during_inner_validation", "message": "Exception when validating inner node",
                        "details": str(ex),
                        "extra_info": {"input_name": name, "input_config": config, "exception_message": str(ex),
                                       "exception_type": full_type_name(type(ex)),
                                       "traceback": traceback.format_tb(ex.__traceback__), "linked_node": val}}], o_id)
                    continue
            else:
                err = self.check_value(name, typ, info, val, inputs)
                if err:
                    errors.append(err)
        ret = (False, errors, uid) if errors or valid is not True else (True, [], uid)
        validated[uid] = ret
        return ret

    def check_value(self, name, typ, info, val, inputs):
        try:
            conv = {"INT": int, "FLOAT": float, "STRING": str, "BOOLEAN": bool}.get(typ)
            if conv:
                val = conv(val)
                inputs[name] = val
        except Exception as ex:
            return {"type": "invalid_input_type", "message": "Failed to convert an input value to a %s value" % typ,
                    "details": "%s, %s, %s" % (name, val, ex),
                    "extra_info": {"input_name": name, "input_config": [typ, info], "received_value": val,
                                   "exception_message": str(ex)}}
        if info.get("image_file"):
            # LoadImage.VALIDATE_INPUTS: the file must be in the input folder.
            path = os.path.join(self.input_dir, str(val))
            if not os.path.isfile(path):
                return {"type": "custom_validation_failed", "message": "Custom validation failed for node",
                        "details": "%s - Invalid image file: %s" % (name, val),
                        "extra_info": {"input_name": name, "input_config": [typ, info], "received_value": val}}
            return None
        if "min" in info and val < info["min"]:
            return {"type": "value_smaller_than_min", "message": "Value %s smaller than min of %s" % (val, info["min"]),
                    "details": name, "extra_info": {"input_name": name, "input_config": [typ, info], "received_value": val}}
        if "max" in info and val > info["max"]:
            return {"type": "value_bigger_than_max", "message": "Value %s bigger than max of %s" % (val, info["max"]),
                    "details": name, "extra_info": {"input_name": name, "input_config": [typ, info], "received_value": val}}
        options = info.get("options")
        if "files" in info and self.check_models:
            options = list_models(self.folders, info["files"])
        if options is not None and val not in options:
            # Long lists (scanned model files) are summarised, as upstream does.
            listing, config = ("(list of length %d)" % len(options), None) if len(options) > 20 else (str(options), [typ, info])
            return {"type": "value_not_in_list", "message": "Value not in list",
                    "details": "%s: '%s' not in %s" % (name, val, listing),
                    "extra_info": {"input_name": name, "input_config": config, "received_value": val}}
        return None


# --- execution -----------------------------------------------------------------------

class Interrupted(Exception):
    pass


class Comfy:
    def __init__(self, args, recorder, folders, configs):
        self.args = args
        self.rec = recorder
        self.folders = folders
        self.configs = configs
        self.output_dir = os.path.abspath(args.output_directory or os.path.join(HERE, "output"))
        self.input_dir = os.path.abspath(args.input_directory or os.path.join(HERE, "input"))
        self.temp_dir = os.path.abspath(args.temp_directory or os.path.join(HERE, "temp"))
        for d in (self.output_dir, self.input_dir, self.temp_dir):
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(HERE, "node_classes.json"), encoding="utf-8") as f:
            self.classes = json.load(f)
        self.lock = threading.Lock()  # guards history, number, running
        self.history = {}
        self.number = 0
        self.running = None
        self.queue = []
        self.wake = threading.Condition(self.lock)
        self.interrupt = threading.Event()
        threading.Thread(target=self.worker, daemon=True).start()

    # The one execution thread: prompts run one at a time in submission order.
    def worker(self):
        while True:
            with self.lock:
                while not self.queue:
                    self.wake.wait()
                item = self.queue.pop(0)
                self.running = item
                self.interrupt.clear()  # an interrupt sent while idle is forgotten, as upstream
            try:
                entry = self.execute(item)
            except Exception:
                entry = None
                traceback.print_exc()
            with self.lock:
                self.running = None
                if entry is not None:
                    self.history[item["id"]] = entry

    def execute(self, item):
        ctl = control()
        pid, graph = item["id"], item["prompt"]
        messages = [["execution_start", {"prompt_id": pid, "timestamp": now_ms()}],
                    ["execution_cached", {"nodes": [], "prompt_id": pid, "timestamp": now_ms()}]]
        outcome = ctl["outcome"]
        seconds = float(ctl["run_seconds"])
        self.rec.write("execution_start", prompt_id=pid, outcome=outcome)
        print("got prompt", flush=True)
        out_id = item["outputs"][0]
        try:
            if outcome == "die":
                self.wait(seconds / 2)
                self.rec.write("die", prompt_id=pid)
                print("Fatal Python error: Aborted", file=sys.stderr, flush=True)
                os._exit(1)
            self.wait(float("inf") if outcome == "hang" else seconds)
            if outcome == "fail":
                raise RuntimeError(ctl["fail_message"])
            outputs = {} if outcome == "empty" else {out_id: self.save(graph, out_id)}
        except Interrupted:
            messages.append(["execution_interrupted", {"prompt_id": pid, "node_id": out_id,
                                                       "node_type": graph[out_id]["class_type"], "executed": [],
                                                       "timestamp": now_ms()}])
            self.rec.write("execution_end", prompt_id=pid, status="interrupted")
            print("Processing interrupted", flush=True)
            return self.entry(item, {}, "error", False, messages)
        except Exception as ex:
            failing = next((n for n, v in graph.items() if v["class_type"].startswith("KSampler")), out_id)
            tb = traceback.format_tb(ex.__traceback__)
            messages.append(["execution_error", {
                "prompt_id": pid, "node_id": failing, "node_type": graph[failing]["class_type"], "executed": [],
                "exception_message": str(ex), "exception_type": full_type_name(type(ex)), "traceback": tb,
                "current_inputs": {}, "current_outputs": [], "timestamp": now_ms()}])
            self.rec.write("execution_end", prompt_id=pid, status="error", message=str(ex))
            print("!!! Exception during processing !!! %s" % ex, file=sys.stderr, flush=True)
            return self.entry(item, {}, "error", False, messages)
        messages.append(["execution_success", {"prompt_id": pid, "timestamp": now_ms()}])
        self.rec.write("execution_end", prompt_id=pid, status="success", outputs=outputs)
        print("Prompt executed in %.2f seconds" % seconds, flush=True)
        return self.entry(item, outputs, "success", True, messages)

    def wait(self, seconds):
        if self.interrupt.wait(None if seconds == float("inf") else seconds):
            raise Interrupted()

    def entry(self, item, outputs, status_str, completed, messages):
        return {"prompt": [item["number"], item["id"], item["prompt"], item["extra_data"], item["outputs"]],
                "outputs": outputs,
                "status": {"status_str": status_str, "completed": completed, "messages": messages},
                "meta": {n: {"node_id": n, "display_node": n, "parent_node": None, "real_node_id": n} for n in outputs}}

    def save(self, graph, out_id):
        """Writes the file the output node would save and returns its UI record."""
        node = graph[out_id]
        kind = {"SaveImage": "png", "SaveVideo": "mp4", "SaveAudioMP3": "mp3"}[node["class_type"]]
        prefix = os.path.normpath(str(node["inputs"]["filename_prefix"]))
        subfolder, name = os.path.dirname(prefix), os.path.basename(prefix)
        folder = os.path.join(self.output_dir, subfolder)
        if os.path.commonpath((self.output_dir, os.path.abspath(folder))) != self.output_dir:
            raise Exception("**** ERROR: Saving image outside the output folder is not allowed.")
        os.makedirs(folder, exist_ok=True)
        filename = "%s_%05d_.%s" % (name, self.next_counter(folder, name), kind)
        path = os.path.join(folder, filename)
        p = ancestor_values(graph, out_id)
        if kind == "png":
            w, h = int(p.get("width", 512)), int(p.get("height", 512))
            src = ["-f", "lavfi", "-i", "color=c=0x3366aa:s=%dx%d" % (w, h), "-frames:v", "1"]
        elif kind == "mp4":
            w, h = int(p.get("width", 480)), int(p.get("height", 832))
            fps, frames = float(p.get("fps", 16.0)), int(p.get("length", 81))
            src = ["-f", "lavfi", "-i", "testsrc2=s=%dx%d:r=%g" % (w, h, fps), "-frames:v", str(frames),
                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
        else:
            seconds = min(float(p.get("seconds", 10.0)), 600.0)
            src = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%g" % seconds,
                   "-ac", "2", "-c:a", "libmp3lame", "-q:a", "0"]
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + src + [path], check=True,
                       stdout=subprocess.DEVNULL)
        rec = {"filename": filename, "subfolder": subfolder, "type": "output"}
        if kind == "mp3":
            return {"audio": [rec]}
        if kind == "mp4":
            # SaveVideo reports through PreviewVideo: "images" plus "animated", no "video" key.
            return {"images": [rec], "animated": [True]}
        return {"images": [rec]}

    @staticmethod
    def next_counter(folder, name):
        # folder_paths.get_save_image_path: one more than the highest "<name>_NNNNN_" present.
        best = 0
        for f in os.listdir(folder):
            m = re.match(re.escape(name) + r"_(\d+)_", f)
            if m and os.path.normcase(f[:len(name)]) == os.path.normcase(name):
                best = max(best, int(m.group(1)))
        return best + 1

    # --- HTTP ---

    def too_large(self, h, length):
        h.reply(413, "Maximum request body size %d exceeded, actual body size %d" % (h.max_body, length),
                "text/plain; charset=utf-8")

    def handle(self, h, req):
        self.rec.write("request", **req.record_fields())
        ctl = control()
        if float(ctl["reply_delay"]) > 0:
            time.sleep(float(ctl["reply_delay"]))
        path = req.path[4:] if req.path.startswith("/api/") else req.path
        if not self.args.enable_cors_header and self.cross_site(req):
            return h.reply(403, b"")
        token = str(ctl["token"])
        if token and req.headers.get("authorization") != "Bearer " + token:
            return h.reply(401, b"401: Unauthorized", "text/plain; charset=utf-8")
        routes = [
            ("GET", r"/system_stats", self.system_stats),
            ("GET", r"/object_info", self.object_info),
            ("GET", r"/queue", self.queue_state),
            ("POST", r"/upload/image", self.upload),
            ("POST", r"/prompt", self.prompt),
            ("GET", r"/history", self.history_all),
            ("GET", r"/history/(?P<prompt_id>[^/]+)", self.history_one),
            ("GET", r"/view", self.view),
            ("POST", r"/interrupt", self.do_interrupt),
            ("POST", r"/free", self.free),
        ]
        allowed = False
        for method, pattern, fn in routes:
            m = re.fullmatch(pattern, path)
            if m:
                if req.method == method or (method == "GET" and req.method == "HEAD"):
                    return fn(h, req, **m.groupdict())
                allowed = True
        if allowed:
            return h.reply(405, b"405: Method Not Allowed", "text/plain; charset=utf-8")
        return h.reply(404, b"404: Not Found", "text/plain; charset=utf-8")

    @staticmethod
    def cross_site(req):
        # Upstream refuses browser requests from other sites unless CORS is enabled.
        if req.headers.get("sec-fetch-site") == "cross-site":
            return True
        host, origin = req.headers.get("host"), req.headers.get("origin")
        if not host or not origin:
            return False
        host_dom = host.lower()
        op = urllib.parse.urlparse(origin)
        origin_dom = op.netloc.lower()
        hp = urllib.parse.urlsplit("//" + host_dom)
        if op.port is None:
            host_dom = hp.hostname
        if hp.port is None:
            origin_dom = op.hostname
        loopback = hp.hostname in ("localhost", "::1") or (hp.hostname or "").startswith("127.")
        return bool(loopback and host_dom and origin_dom and host_dom != origin_dom)

    def system_stats(self, h, req):
        total, free = _meminfo()
        h.reply_json(200, {
            "system": {"os": os.name, "ram_total": total, "ram_free": free, "comfyui_version": VERSION,
                       "required_frontend_version": "1.36.14", "installed_templates_version": None,
                       "required_templates_version": "0.7.69", "comfy_package_versions": {},
                       "python_version": sys.version, "pytorch_version": "2.9.0+cpu", "embedded_python": False,
                       "deploy_environment": "local-git", "argv": sys.argv},
            "devices": [{"name": "cpu", "type": "cpu", "index": None, "vram_total": total, "vram_free": free,
                         "torch_vram_total": total, "torch_vram_free": free}]})

    def object_info(self, h, req):
        """The node classes as upstream lists them; loader combos list the model files found."""
        out = {}
        no_gguf = fakehttp.env_flag(control()["no_gguf"])
        for name, cls in self.classes.items():
            if no_gguf and name in ("UnetLoaderGGUF", "CLIPLoaderGGUF"):
                continue
            groups = {}
            for group in ("required", "optional"):
                inputs = {}
                for inp in cls.get(group, []):
                    iname, typ = inp[0], inp[1]
                    info = inp[2] if len(inp) > 2 else {}
                    if typ == "COMBO":
                        if "files" in info:
                            options = list_models(self.folders, info["files"])
                        elif "options" in info:
                            options = list(info["options"])
                        else:
                            options = []
                        inputs[iname] = [options, {}]
                    else:
                        inputs[iname] = [typ, {k: v for k, v in info.items() if k in ("default", "min", "max")}]
                groups[group] = inputs
            out[name] = {"input": groups, "output": cls.get("return_types", []), "name": name,
                         "output_node": cls.get("output_node", False)}
        h.reply_json(200, out)

    def queue_state(self, h, req):
        with self.lock:
            running = [[self.running["number"], self.running["id"], {}, {}, []]] if self.running else []
            pending = [[q["number"], q["id"], {}, {}, []] for q in self.queue]
        h.reply_json(200, {"queue_running": running, "queue_pending": pending})

    def dir_by_type(self, t):
        return {"output": self.output_dir, "input": self.input_dir, "temp": self.temp_dir}.get(t)

    def upload(self, h, req):
        if control()["upload"] == "error":
            return h.reply(500, CLIENT_ERROR_500, "text/plain; charset=utf-8")
        if req.parts is None:
            return h.reply(500, CLIENT_ERROR_500, "text/plain; charset=utf-8")
        image = next((p for p in req.parts if p["name"] == "image" and p["filename"] is not None), None)
        utype = req.field("type") or "input"
        upload_dir = self.dir_by_type(utype)
        if upload_dir is None:
            # upstream's get_dir_by_type leaves the folder unbound: an unhandled error
            return h.reply(500, CLIENT_ERROR_500, "text/plain; charset=utf-8")
        if image is None or not image["data"] or not image["filename"]:
            return h.reply(400, b"")
        filename = image["filename"]
        subfolder = req.field("subfolder") or ""
        folder = os.path.join(upload_dir, os.path.normpath(subfolder))
        filepath = os.path.abspath(os.path.join(folder, filename))
        if os.path.commonpath((upload_dir, filepath)) != upload_dir:
            return h.reply(400, b"")
        os.makedirs(folder, exist_ok=True)
        overwrite = req.field("overwrite")
        duplicate = False
        if overwrite not in ("true", "1"):
            stem, ext = os.path.splitext(filename)
            i = 1
            while os.path.exists(filepath):
                with open(filepath, "rb") as f:
                    if f.read() == image["data"]:
                        duplicate = True
                        break
                filename = "%s (%d)%s" % (stem, i, ext)
                filepath = os.path.join(folder, filename)
                i += 1
        if not duplicate:
            with open(filepath, "wb") as f:
                f.write(image["data"])
        h.reply_json(200, {"name": filename, "subfolder": subfolder, "type": utype})

    def prompt(self, h, req):
        data = req.json
        if req.json_error is not None or not isinstance(data, dict):
            return h.reply(500, CLIENT_ERROR_500, "text/plain; charset=utf-8")
        if "prompt" not in data:
            err = {"type": "no_prompt", "message": "No prompt provided", "details": "No prompt provided", "extra_info": {}}
            return h.reply_json(400, {"error": err, "node_errors": {}})
        pid = data.get("prompt_id")
        if pid is not None:
            try:
                ok = str(uuid.UUID(str(pid))) == pid
            except ValueError:
                ok = False
            if not ok:
                err = {"type": "invalid_prompt_id", "message": "Invalid prompt_id format",
                       "details": "prompt_id must be a valid UUID, got: %s" % pid, "extra_info": {}}
                return h.reply_json(400, {"error": err, "node_errors": {}})
        pid = pid or str(uuid.uuid4())
        graph = data["prompt"]
        try:
            v = Validator(self.classes, control(), self.folders, self.input_dir)
            ok, error, good, node_errors = v.validate_prompt(graph)
        except Exception:
            traceback.print_exc()
            return h.reply(500, CLIENT_ERROR_500, "text/plain; charset=utf-8")
        if not ok:
            print("invalid prompt: %s" % error, flush=True)
            return h.reply_json(400, {"error": error, "node_errors": node_errors})
        extra = dict(data.get("extra_data") or {})
        if "client_id" in data:
            extra["client_id"] = data["client_id"]
        with self.lock:
            number = self.number
            if "number" in data:
                number = float(data["number"])
            elif data.get("front"):
                number = -number
            self.number += 1
            self.queue.append({"id": pid, "number": number, "prompt": graph, "extra_data": extra, "outputs": good})
            self.wake.notify()
        h.reply_json(200, {"prompt_id": pid, "number": number, "node_errors": node_errors})

    def history_all(self, h, req):
        with self.lock:
            items = list(self.history.items())
        n = req.query.get("max_items")
        if n:
            items = items[-int(n):]
        h.reply_json(200, dict(items))

    def history_one(self, h, req, prompt_id):
        with self.lock:
            entry = self.history.get(prompt_id)
            body = json.dumps({prompt_id: entry} if entry is not None else {})
        h.reply(200, body, "application/json; charset=utf-8")

    def view(self, h, req):
        q = req.query
        if "filename" not in q:
            return h.reply(404, b"404: Not Found", "text/plain; charset=utf-8")
        filename = q["filename"]
        if not filename:
            return h.reply(400, b"")
        if filename[0] == "/" or ".." in filename:
            return h.reply(400, b"")
        out_dir = self.dir_by_type(q.get("type", "output"))
        if out_dir is None:
            return h.reply(400, b"")
        if "subfolder" in q:
            full = os.path.join(out_dir, q["subfolder"])
            if os.path.commonpath((os.path.abspath(full), out_dir)) != out_dir:
                return h.reply(403, b"")
            out_dir = full
        filename = os.path.basename(filename)
        path = os.path.join(out_dir, filename)
        mode = control()["view"]
        if mode == "missing" or not os.path.isfile(path):
            return h.reply(404, b"404: Not Found", "text/plain; charset=utf-8")
        ctype = mimetypes.guess_type(filename)[0] or "application/octet-stream"
        if ctype in ("text/html", "text/html-sandboxed", "application/xhtml+xml", "text/javascript", "text/css"):
            ctype = "application/octet-stream"
        with open(path, "rb") as f:
            data = f.read()
        h.reply(200, data, ctype, {"Content-Disposition": 'filename="%s"' % filename}, truncate=(mode == "truncate"))

    def do_interrupt(self, h, req):
        target = req.json.get("prompt_id") if isinstance(req.json, dict) else None
        with self.lock:
            running = self.running
        if running is not None and (not target or target == running["id"]):
            self.interrupt.set()
            self.rec.write("interrupt", prompt_id=running["id"])
        h.reply(200, b"")

    def free(self, h, req):
        if req.json_error is not None or not isinstance(req.json, dict):
            return h.reply(500, CLIENT_ERROR_500, "text/plain; charset=utf-8")
        self.rec.write("free", unload_models=bool(req.json.get("unload_models", False)),
                       free_memory=bool(req.json.get("free_memory", False)))
        h.reply(200, b"")


def ancestor_values(graph, out_id):
    """Literal inputs of the output node's ancestors, nearest first (width, fps, seconds...)."""
    seen, order, todo = set(), [], [out_id]
    while todo:
        nid = todo.pop(0)
        if nid in seen or nid not in graph:
            continue
        seen.add(nid)
        order.append(nid)
        for v in graph[nid].get("inputs", {}).values():
            if isinstance(v, list) and len(v) == 2:
                todo.append(v[0])
    values = {}
    for nid in order:
        for k, v in graph[nid].get("inputs", {}).items():
            if not isinstance(v, list):
                values.setdefault(k, v)
    return values


def _meminfo():
    info = {}
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                k, _, v = line.partition(":")
                info[k] = int(v.split()[0]) * 1024
    except OSError:
        pass
    return info.get("MemTotal", 0), info.get("MemAvailable", 0)


def parse_args(argv):
    p = argparse.ArgumentParser(prog="main.py")
    p.add_argument("--listen", type=str, default="127.0.0.1", metavar="IP", nargs="?", const="0.0.0.0,::")
    p.add_argument("--port", type=int, default=8188)
    p.add_argument("--tls-keyfile", type=str)
    p.add_argument("--tls-certfile", type=str)
    p.add_argument("--extra-model-paths-config", type=str, default=None, metavar="PATH", nargs="+", action="append")
    p.add_argument("--output-directory", type=str, default=None)
    p.add_argument("--input-directory", type=str, default=None)
    p.add_argument("--temp-directory", type=str, default=None)
    p.add_argument("--disable-auto-launch", action="store_true")
    p.add_argument("--enable-cors-header", type=str, default=None, metavar="ORIGIN", nargs="?", const="*")
    p.add_argument("--max-upload-size", type=float, default=100)
    p.add_argument("--cpu", action="store_true")
    for flag in ("--lowvram", "--normalvram", "--highvram", "--novram", "--force-fp16"):
        p.add_argument(flag, action="store_true")
    p.add_argument("--verbose", default="INFO", const="DEBUG", nargs="?")
    return p.parse_args(argv)


def main():
    args = parse_args(sys.argv[1:])
    ctl = control()
    record_path = os.environ.get("FAKE_COMFY_RECORD") or ctl.get("record") or os.path.join(HERE, "requests.jsonl")
    rec = fakehttp.Recorder(record_path)

    def on_term(signum, frame):
        ignored = fakehttp.env_flag(control()["ignore_sigterm"])
        rec.write("signal", signal="SIGTERM", ignored=ignored)
        if not ignored:
            # Die of the signal itself so the parent sees the same status as with the real server.
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            os.kill(os.getpid(), signal.SIGTERM)
    signal.signal(signal.SIGTERM, on_term)

    configs = []
    for path in [p for group in (args.extra_model_paths_config or []) for p in group]:
        # A missing or unreadable file stops start-up with a traceback, as upstream.
        with open(path, encoding="utf-8") as f:
            text = f.read()
        configs.append((path, parse_extra_paths(text)))
    rec.write("start", argv=sys.argv, cwd=os.getcwd(), pid=os.getpid(), pgid=os.getpgid(0),
              env={k: os.environ[k] for k in ("PYTORCH_ENABLE_MPS_FALLBACK",) if k in os.environ},
              extra_model_paths=[{"path": p, "sections": s} for p, s in configs])
    folders = model_folders(configs)

    time.sleep(float(ctl["start_delay"]))
    if str(ctl["start_exit"]) != "":
        print("Traceback (most recent call last):\nRuntimeError: fake start-up failure", file=sys.stderr, flush=True)
        rec.write("exit", code=int(ctl["start_exit"]))
        sys.exit(int(ctl["start_exit"]))

    app = Comfy(args, rec, folders, configs)
    handler = type("ComfyHandler", (fakehttp.Handler,), {"max_body": int(args.max_upload_size * 1024 * 1024)})
    host = args.listen.split(",")[0]
    server = http.server.ThreadingHTTPServer((host, args.port), handler)
    server.daemon_threads = True
    server.app = app
    if args.tls_keyfile and args.tls_certfile:
        fakehttp.use_tls(server, args.tls_certfile, args.tls_keyfile)
    rec.write("listening", host=host, port=server.server_address[1])
    print("Starting server\n\nTo see the GUI go to: http://%s:%d" % (host, server.server_address[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
