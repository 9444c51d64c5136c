"""Fake OpenAI-compatible chat server for the studio's tests.

Installed by install.sh as <models>/llm-env/bin/mlx_lm.server (a launcher running this file),
so the studio starts it exactly as it starts the real mlx_lm.server; run directly with
python3 it also stands in for any OpenAI-compatible service (the "openai" provider).

Every chat request is checked against the chat-completions contract (see contract_errors);
a request that breaks it gets the real service's 400 error body and is recorded as a
"violation". Replies follow a script written by the test (see README.md).
"""
import argparse
import json
import os
import re
import signal
import sys
import threading
import time
import http.server

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path[:0] = [HERE, os.path.dirname(HERE)]
import fakehttp  # noqa: E402

ROLES = ("system", "developer", "user", "assistant", "tool", "function")
TOOL_NAME = re.compile(r"^[a-zA-Z0-9_-]{1,64}$")


def _content_ok(v):
    """A message content: a string, or a non-empty array of parts."""
    return isinstance(v, str) or (isinstance(v, list) and len(v) > 0)


def contract_errors(body):
    """The ways a chat-completions request breaks the contract, as the service would word them."""
    errs = []
    if not isinstance(body, dict):
        return ["request body must be a JSON object"]
    if not isinstance(body.get("model"), str) or not body.get("model"):
        errs.append("'model' is a required string")
    msgs = body.get("messages")
    if not isinstance(msgs, list) or not msgs:
        errs.append("'messages' must be a non-empty array")
        msgs = []
    open_calls = None  # ids of the last assistant tool calls not answered yet
    for i, m in enumerate(msgs):
        where = "messages[%d]" % i
        if not isinstance(m, dict) or m.get("role") not in ROLES:
            errs.append(where + ": unknown or missing role")
            continue
        role = m["role"]
        if role != "tool" and open_calls:
            errs.append(where + ": an assistant message with 'tool_calls' must be followed by tool "
                        "messages responding to each 'tool_call_id' (missing %s)" % sorted(open_calls))
            open_calls = None
        if role in ("system", "developer", "user"):
            if not _content_ok(m.get("content")):
                errs.append(where + ": 'content' is required")
        elif role == "assistant":
            calls = m.get("tool_calls")
            if calls is not None:
                if not isinstance(calls, list) or not calls:
                    errs.append(where + ": 'tool_calls' must be a non-empty array")
                    calls = []
                ids = set()
                for j, c in enumerate(calls):
                    w = "%s.tool_calls[%d]" % (where, j)
                    f = c.get("function") if isinstance(c, dict) else None
                    if not isinstance(c, dict) or not isinstance(c.get("id"), str) or c.get("type") != "function":
                        errs.append(w + ": needs a string 'id' and type 'function'")
                    elif not isinstance(f, dict) or not isinstance(f.get("name"), str) \
                            or not isinstance(f.get("arguments"), str):
                        errs.append(w + ": 'function' needs string 'name' and 'arguments'")
                    else:
                        ids.add(c["id"])
                open_calls = ids or None
            content = m.get("content")
            if content is None:
                if not calls:
                    errs.append(where + ": 'content' is required unless 'tool_calls' is specified")
            elif not _content_ok(content):
                errs.append(where + ": 'content' must be a string or an array of parts")
        elif role == "tool":
            if not _content_ok(m.get("content")) or not isinstance(m.get("tool_call_id"), str):
                errs.append(where + ": tool messages need 'content' and 'tool_call_id'")
            elif open_calls is None or m["tool_call_id"] not in open_calls:
                errs.append(where + ": messages with role 'tool' must be a response to a preceding "
                            "message with 'tool_calls' (%s)" % m["tool_call_id"])
            else:
                open_calls.discard(m["tool_call_id"])
    if open_calls:
        errs.append("the last assistant 'tool_calls' are not all answered (%s)" % sorted(open_calls))
    tools = body.get("tools")
    if tools is not None:
        if not isinstance(tools, list):
            errs.append("'tools' must be an array")
            tools = []
        for i, t in enumerate(tools):
            w = "tools[%d]" % i
            f = t.get("function") if isinstance(t, dict) else None
            if not isinstance(t, dict) or t.get("type") != "function" or not isinstance(f, dict):
                errs.append(w + ": needs type 'function' and a 'function' object")
                continue
            if not isinstance(f.get("name"), str) or not TOOL_NAME.match(f["name"]):
                errs.append(w + ": function name must match ^[a-zA-Z0-9_-]{1,64}$")
            if "description" in f and not isinstance(f["description"], str):
                errs.append(w + ": description must be a string")
            if "parameters" in f and not isinstance(f["parameters"], dict):
                errs.append(w + ": parameters must be a JSON Schema object")
    for key in ("max_tokens", "max_completion_tokens"):
        v = body.get(key)
        if v is not None and (not isinstance(v, int) or isinstance(v, bool)):
            errs.append("'%s' must be an integer" % key)
    t = body.get("temperature")
    if t is not None and (isinstance(t, bool) or not isinstance(t, (int, float)) or not 0 <= t <= 2):
        errs.append("'temperature' must be a number from 0 to 2")
    return errs


class Script:
    """The replies, in order: script.json beside this file, a JSON array the test writes and
    may extend while the server runs. Each request takes the first step and writes the rest back."""

    def __init__(self, path):
        self.path = path
        self._lock = threading.Lock()  # one request takes a step at a time

    def next(self):
        with self._lock:
            try:
                with open(self.path, encoding="utf-8") as f:
                    steps = json.load(f)
            except FileNotFoundError:
                steps = []
            if not steps:
                return None
            step = steps.pop(0)
            tmp = self.path + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(steps, f)
            os.replace(tmp, self.path)
            return step


class App:
    def __init__(self, model, rec, script, api_key=None):
        self.model = model
        self.rec = rec
        self.script = script
        self.api_key = api_key
        self.started = time.time()
        self._n = 0
        self._lock = threading.Lock()  # guards _n

    def too_large(self, h, length):
        h.reply_json(413, _error("request too large"))

    def handle(self, h, req):
        self.rec.write("request", **req.record_fields())
        if self.api_key and req.headers.get("authorization") != "Bearer " + self.api_key:
            # What servers started with --api-key (llama.cpp, vLLM) and the service itself answer.
            return h.reply_json(401, _error("Incorrect API key provided.", "invalid_request_error",
                                            "invalid_api_key"))
        if req.method == "GET" and req.path == "/v1/models":
            ids = control().get("models", [self.model])
            return h.reply_json(200, {"object": "list", "data": [
                {"id": i, "object": "model", "created": int(self.started), "owned_by": "fake"} for i in ids]})
        if req.method == "POST" and req.path == "/v1/chat/completions":
            return self.chat(h, req)
        h.reply_json(404, _error("Unknown request URL: %s %s" % (req.method, req.path), "not_found"))

    def chat(self, h, req):
        if req.json_error is not None:
            self.rec.write("violation", errors=["body is not JSON: " + req.json_error])
            return h.reply_json(400, _error("We could not parse the JSON body of your request."))
        errs = contract_errors(req.json)
        if errs:
            self.rec.write("violation", errors=errs)
            return h.reply_json(400, _error("; ".join(errs)))
        step = self.script.next()
        if step is None:
            self.rec.write("violation", errors=["script exhausted: the test did not expect this request"])
            return h.reply_json(500, _error("fake: script exhausted", "server_error"))
        delay = float(step.get("delay", 0))
        if delay:
            self.rec.write("slow", seconds=delay)
        hold = step.get("hold")
        if hold:
            # Answers only once the test has created the file of that name beside the script.
            self.rec.write("held", name=hold)
            gate = os.path.join(HERE, hold)
            deadline = time.time() + 60
            while not os.path.exists(gate) and time.time() < deadline:
                time.sleep(0.02)
        if "status" in step and step["status"] != 200:
            return h.reply(int(step["status"]), step.get("body", ""), "application/json", delay=delay)
        if "raw" in step:
            return h.reply(200, step["raw"], "application/json", delay=delay)
        with self._lock:
            self._n += 1
            n = self._n
        msg = {"role": "assistant", "content": step.get("text"), "refusal": None}
        calls = step.get("tool_calls") or []
        if calls:
            msg["tool_calls"] = []
            for j, c in enumerate(calls):
                args = c.get("arguments", {})
                msg["tool_calls"].append({
                    "id": c["id"] if "id" in c else "call_fake_%d_%d" % (n, j),
                    "type": "function",
                    "function": {"name": c["name"],
                                 "arguments": args if isinstance(args, str) else json.dumps(args)},
                })
        choices = [] if step.get("empty_choices") else [{
            "index": 0, "message": msg, "logprobs": None,
            "finish_reason": "tool_calls" if calls else "stop"}]
        h.reply_json(200, {"id": "chatcmpl-fake-%d" % n, "object": "chat.completion",
                           "created": int(time.time()), "model": req.json["model"], "choices": choices,
                           "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}},
                     delay=delay)


def _error(message, type_="invalid_request_error", code=None):
    return {"error": {"message": message, "type": type_, "param": None, "code": code}}


def control():
    try:
        with open(os.path.join(HERE, "control.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def main():
    p = argparse.ArgumentParser(prog="mlx_lm.server")
    p.add_argument("--model", type=str, default=None)
    p.add_argument("--host", type=str, default="127.0.0.1")
    p.add_argument("--port", type=int, default=8080)
    # Not flags of mlx_lm.server: a model server on another machine behind a key and TLS.
    p.add_argument("--api-key", type=str, default=None)
    p.add_argument("--tls-keyfile", type=str)
    p.add_argument("--tls-certfile", type=str)
    args = p.parse_args(sys.argv[1:])
    rec = fakehttp.Recorder(os.path.join(HERE, "requests.jsonl"))
    ctl = control()

    def on_term(signum, frame):
        ignored = bool(control().get("ignore_sigterm"))
        rec.write("signal", signal="SIGTERM", ignored=ignored, pid=os.getpid(), model=args.model)
        if not ignored:
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            os.kill(os.getpid(), signal.SIGTERM)
    signal.signal(signal.SIGTERM, on_term)

    rec.write("start", argv=sys.argv, model=args.model, host=args.host, port=args.port, pid=os.getpid(),
              pgid=os.getpgid(0))
    print("Loading model %s" % args.model, flush=True)
    time.sleep(float(ctl.get("start_delay", 0)))
    server = http.server.ThreadingHTTPServer((args.host, args.port), fakehttp.Handler)
    server.daemon_threads = True
    server.app = App(args.model, rec, Script(os.path.join(HERE, "script.json")), args.api_key)
    if args.tls_keyfile and args.tls_certfile:
        fakehttp.use_tls(server, args.tls_certfile, args.tls_keyfile)
    rec.write("listening", port=server.server_address[1], pid=os.getpid())
    print("Starting httpd at %s on port %d..." % (args.host, server.server_address[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
