"""Fake Anthropic Messages API for the studio's tests (plain HTTP on 127.0.0.1).

POST /v1/messages is checked against the Messages API contract (headers, roles, content block
shapes, every tool_use answered by a tool_result in the next user message); a request that
breaks it gets the service's 400 error body and is recorded as a "violation". Replies follow a
script the test sets:

  POST /_script   {"steps": [step, ...]}   replaces the script
  POST /_release  {"name": N}              lets a step held with "hold": N answer
  GET  /_requests                          recorded lines, oldest first
  POST /_reset                             forgets script, records and releases

A step: {"content": [blocks], "stop_reason": "end_turn"} (tool_use blocks without "id" get one),
{"status": 529, "error_type": "overloaded_error"}, {"raw": "body text"}; any step may add
"hold": N (wait until released), "delay": seconds, or "repeat": true (the step answers every
request from then on, for clients that retry). A request with "stream": true gets the reply as
server-sent events (message_start, content_block_start/delta/stop, message_delta, message_stop),
text in text_delta pieces and tool input in input_json_delta pieces; a step with
"stream_error": type sends message_start and then an error event.

Besides /v1/messages, POST /v1/messages/count_tokens answers {"input_tokens": N} for a request
that passes the same checks (without max_tokens).

Run: fake_anthropic.py [--port N] [--port-file F] [--exit-on-eof]
"""
import argparse
import json
import os
import sys
import threading
import time
import http.server

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path[:0] = [os.path.dirname(HERE)]
import fakehttp  # noqa: E402

VERSION = "2023-06-01"
FALLBACK_BETA = "server-side-fallback-2026-07-01"
STOP_REASONS = ("end_turn", "max_tokens", "stop_sequence", "tool_use", "pause_turn", "refusal",
                "model_context_window_exceeded")


def _text_block_ok(b):
    return isinstance(b, dict) and b.get("type") == "text" and isinstance(b.get("text"), str)


def _cache_ok(b):
    c = b.get("cache_control")
    return c is None or (isinstance(c, dict) and c.get("type") == "ephemeral")


def contract_errors(headers, body, count=False):
    errs = []
    if not headers.get("x-api-key"):
        errs.append("x-api-key header is required")
    if headers.get("authorization"):
        errs.append("an API key goes in x-api-key, not in authorization")
    if headers.get("anthropic-version") != VERSION:
        errs.append("anthropic-version header must be %s" % VERSION)
    if not headers.get("content-type", "").startswith("application/json"):
        errs.append("content-type must be application/json")
    if not isinstance(body, dict):
        return errs + ["request body must be a JSON object"]
    if not isinstance(body.get("model"), str) or not body["model"]:
        errs.append("model: Field required")
    mt = body.get("max_tokens")
    if not count and (not isinstance(mt, int) or isinstance(mt, bool) or mt < 1):
        errs.append("max_tokens: Field required (a positive integer)")
    if "stream" in body and not isinstance(body["stream"], bool):
        errs.append("stream: must be a boolean")
    system = body.get("system")
    if system is not None and not isinstance(system, str):
        if not isinstance(system, list) or not all(_text_block_ok(b) and _cache_ok(b) for b in system):
            errs.append("system: must be a string or a list of text blocks")
    if "fallbacks" in body and FALLBACK_BETA not in headers.get("anthropic-beta", ""):
        errs.append("fallbacks: Extra inputs are not permitted")
    tools = body.get("tools")
    names = set()
    if tools is not None:
        if not isinstance(tools, list):
            errs.append("tools: must be a list")
            tools = []
        for i, t in enumerate(tools):
            w = "tools.%d" % i
            if not isinstance(t, dict) or not isinstance(t.get("name"), str) or not t["name"]:
                errs.append(w + ".name: Field required")
                continue
            names.add(t["name"])
            if t.get("type") not in (None, "custom"):
                continue  # a server tool ("web_search_…") has no input schema
            s = t.get("input_schema")
            if not isinstance(s, dict) or s.get("type") != "object":
                errs.append(w + ".input_schema.type: Input should be 'object'")
            elif "properties" in s and not isinstance(s["properties"], dict):
                errs.append(w + ".input_schema.properties: must be an object")
            elif "required" in s and not (isinstance(s["required"], list)
                                          and all(isinstance(r, str) for r in s["required"])):
                errs.append(w + ".input_schema.required: must be a list of names")
            if "description" in t and not isinstance(t["description"], str):
                errs.append(w + ".description: must be a string")
    msgs = body.get("messages")
    if not isinstance(msgs, list) or not msgs:
        return errs + ["messages: at least one message is required"]
    open_ids = set()  # tool_use ids of the previous assistant message
    turn = 0  # position among the user and assistant messages
    for i, m in enumerate(msgs):
        w = "messages.%d" % i
        if isinstance(m, dict) and m.get("role") == "system":
            # Mid-conversation system text: a string or text blocks, outside the alternation.
            c = m.get("content")
            if not (isinstance(c, str) or (isinstance(c, list) and c and all(_text_block_ok(b) for b in c))):
                errs.append(w + ".content: a system message holds text")
            continue
        if not isinstance(m, dict) or m.get("role") not in ("user", "assistant"):
            errs.append(w + ".role: must be 'user', 'assistant' or 'system'")
            continue
        want = "user" if turn % 2 == 0 else "assistant"
        turn += 1
        if m["role"] != want:
            errs.append(w + ": roles must alternate between 'user' and 'assistant', starting with 'user'")
        content = m.get("content")
        if isinstance(content, str):
            content = [{"type": "text", "text": content}] if content else []
        if not isinstance(content, list) or not content:
            errs.append(w + ".content: must be a non-empty string or list of blocks")
            content = []
        answered = set()
        uses = set()
        for j, b in enumerate(content):
            wb = "%s.content.%d" % (w, j)
            t = b.get("type") if isinstance(b, dict) else None
            if t == "text":
                if not isinstance(b.get("text"), str):
                    errs.append(wb + ".text: Field required")
            elif t == "tool_use" and m["role"] == "assistant":
                if not isinstance(b.get("id"), str) or not isinstance(b.get("name"), str) \
                        or not isinstance(b.get("input"), dict):
                    errs.append(wb + ": tool_use needs id, name and an input object")
                else:
                    uses.add(b["id"])
            elif t == "tool_result" and m["role"] == "user":
                tid = b.get("tool_use_id")
                c = b.get("content")
                if not isinstance(tid, str):
                    errs.append(wb + ".tool_use_id: Field required")
                elif tid not in open_ids:
                    errs.append(wb + ": unexpected tool_use_id found in tool_result blocks: %s. Each "
                                "tool_result block must have a corresponding tool_use block in the "
                                "previous message." % tid)
                answered.add(tid)
                if c is not None and not isinstance(c, str) and not (
                        isinstance(c, list) and all(_text_block_ok(x) for x in c)):
                    errs.append(wb + ".content: must be a string or a list of text blocks")
                if "is_error" in b and not isinstance(b["is_error"], bool):
                    errs.append(wb + ".is_error: must be a boolean")
            else:
                errs.append(wb + ": block type %r is not allowed in a %s message" % (t, m["role"]))
        if m["role"] == "user":
            missing = open_ids - answered
            if missing:
                errs.append(w + ": tool_use ids were found without tool_result blocks immediately "
                            "after: %s" % ", ".join(sorted(missing)))
            open_ids = set()
        else:
            if open_ids:
                errs.append(w + ": tool_use ids were found without tool_result blocks immediately "
                            "after: %s" % ", ".join(sorted(open_ids)))
            open_ids = uses
    return errs


def _error(type_, message):
    return {"type": "error", "error": {"type": type_, "message": message}, "request_id": "req_fake"}


class App:
    def __init__(self, rec):
        self.rec = rec
        self._lock = threading.Lock()  # guards the fields below
        self.steps = []
        self.released = set()
        self.n = 0

    def too_large(self, h, length):
        h.reply_json(413, _error("request_too_large", "request too large"))

    def handle(self, h, req):
        if req.path == "/_script" and req.method == "POST":
            with self._lock:
                self.steps = list((req.json or {}).get("steps", []))
            return h.reply_json(200, {"ok": True})
        if req.path == "/_release" and req.method == "POST":
            with self._lock:
                self.released.add((req.json or {}).get("name"))
            return h.reply_json(200, {"ok": True})
        if req.path == "/_requests":
            return h.reply_json(200, self.rec.items())
        if req.path == "/_reset" and req.method == "POST":
            with self._lock:
                self.steps, self.released, self.n = [], set(), 0
            self.rec.clear()
            return h.reply_json(200, {"ok": True})
        self.rec.write("request", **req.record_fields())
        if req.method == "POST" and req.path == "/v1/messages":
            return self.messages(h, req)
        if req.method == "POST" and req.path == "/v1/messages/count_tokens":
            return self.count_tokens(h, req)
        h.reply_json(404, _error("not_found_error", "Not found: %s %s" % (req.method, req.path)))

    def checked(self, h, req, count=False):
        """The request when it keeps the contract; otherwise the 400 reply is sent and None returned."""
        if req.json_error is not None:
            self.rec.write("violation", errors=["body is not JSON: " + req.json_error])
            h.reply_json(400, _error("invalid_request_error", "There was an error parsing the body"))
            return None
        errs = contract_errors(req.headers, req.json, count)
        if errs:
            self.rec.write("violation", errors=errs)
            h.reply_json(400, _error("invalid_request_error", "; ".join(errs)))
            return None
        return req.json

    def count_tokens(self, h, req):
        body = self.checked(h, req, count=True)
        if body is not None:
            h.reply_json(200, {"input_tokens": max(1, len(json.dumps(body.get("messages"))) // 4)})

    def messages(self, h, req):
        body = self.checked(h, req)
        if body is None:
            return
        with self._lock:
            step = None
            if self.steps:
                step = self.steps[0] if self.steps[0].get("repeat") else self.steps.pop(0)
            self.n += 1
            n = self.n
        if step is None:
            self.rec.write("violation", errors=["script exhausted: the test did not expect this request"])
            return h.reply_json(500, _error("api_error", "fake: script exhausted"))
        hold = step.get("hold")
        if hold:
            self.rec.write("held", name=hold)
            deadline = time.time() + 60
            while time.time() < deadline:
                with self._lock:
                    if hold in self.released:
                        break
                time.sleep(0.02)
        delay = float(step.get("delay", 0))
        if "status" in step:
            status = int(step["status"])
            return h.reply_json(status, _error(step.get("error_type", "api_error"), "fake error %d" % status),
                                delay=delay)
        if "raw" in step:
            return h.reply(200, step["raw"], "application/json", delay=delay)
        content = []
        for j, b in enumerate(step.get("content", [])):
            b = dict(b)
            if b.get("type") == "tool_use" and "id" not in b:
                b["id"] = "toolu_fake_%d_%d" % (n, j)
            content.append(b)
        stop = step.get("stop_reason") or ("tool_use" if any(b.get("type") == "tool_use" for b in content)
                                           else "end_turn")
        usage = step.get("usage") or {"input_tokens": 1, "output_tokens": 1, "cache_creation_input_tokens": 0,
                                      "cache_read_input_tokens": 0}
        message = {"id": "msg_fake_%d" % n, "type": "message", "role": "assistant", "content": content,
                   "model": body["model"], "stop_reason": stop, "stop_sequence": None, "usage": usage}
        if body.get("stream") is True:
            if delay:
                time.sleep(delay)
            return self.stream(h, message, step.get("stream_error"))
        h.reply_json(200, message, delay=delay)

    def stream(self, h, message, error_type=None):
        """The message as the service streams it."""
        start = dict(message, content=[], stop_reason=None)
        events = [("message_start", {"type": "message_start", "message": start})]
        if error_type:
            events.append(("error", _error(error_type, "fake stream error")))
        else:
            for i, b in enumerate(message["content"]):
                if b.get("type") == "tool_use":
                    first = dict(b, input={})
                    text = json.dumps(b.get("input", {}))
                    deltas = [{"type": "input_json_delta", "partial_json": text[k:k + 16]}
                              for k in range(0, len(text), 16)]
                elif b.get("type") == "text":
                    first = dict(b, text="")
                    text = b.get("text", "")
                    deltas = [{"type": "text_delta", "text": text[k:k + 16]} for k in range(0, len(text), 16)]
                else:
                    first, deltas = b, []
                events.append(("content_block_start", {"type": "content_block_start", "index": i,
                                                       "content_block": first}))
                events.append(("ping", {"type": "ping"}))
                events += [("content_block_delta", {"type": "content_block_delta", "index": i, "delta": d})
                           for d in deltas]
                events.append(("content_block_stop", {"type": "content_block_stop", "index": i}))
            events.append(("message_delta", {"type": "message_delta",
                                             "delta": {"stop_reason": message["stop_reason"],
                                                       "stop_sequence": None},
                                             "usage": {"output_tokens": message["usage"]["output_tokens"]}}))
            events.append(("message_stop", {"type": "message_stop"}))
        try:
            h.send_response(200)
            h.send_header("Content-Type", "text/event-stream; charset=utf-8")
            h.send_header("Cache-Control", "no-cache")
            h.send_header("Transfer-Encoding", "chunked")
            h.end_headers()
            for name, data in events:
                chunk = ("event: %s\ndata: %s\n\n" % (name, json.dumps(data))).encode("utf-8")
                h.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                h.wfile.flush()
            h.wfile.write(b"0\r\n\r\n")
            h.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            h.close_connection = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--exit-on-eof", action="store_true",
                    help="exit when standard input closes (the test program that started it died)")
    args = ap.parse_args()
    if args.exit_on_eof:
        def watch():
            sys.stdin.buffer.read()
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), fakehttp.Handler)
    server.daemon_threads = True
    server.app = App(fakehttp.Recorder())
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print("fake anthropic on http://127.0.0.1:%d" % port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
