"""Self-test of the fake Messages API: the contract checker accepts what the service accepts (the
requests Claude Code sends included) and refuses the rest, and a streamed reply carries the same
message as a plain one.

Run: python3 -m unittest discover -s tests/fakes -p test_fake_anthropic.py -v
"""
import http.client
import http.server
import json
import os
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "anthropic")]
import fakehttp  # noqa: E402
import fake_anthropic  # noqa: E402

HEADERS = {"x-api-key": "k", "anthropic-version": "2023-06-01", "content-type": "application/json"}
USER = {"role": "user", "content": [{"type": "text", "text": "u"}]}
USE = {"role": "assistant", "content": [{"type": "tool_use", "id": "t1", "name": "get_project", "input": {}}]}
RESULT = {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t1", "content": "ok",
                                       "cache_control": {"type": "ephemeral"}}]}
SYSTEM_MID = {"role": "system", "content": [{"type": "text", "text": "reminder"}]}
TOOLS = [{"name": "get_project", "input_schema": {"type": "object", "properties": {}}},
         {"type": "web_search_20250305", "name": "web_search"}]


def req(*messages, **extra):
    body = {"model": "m", "max_tokens": 10, "messages": list(messages), "tools": TOOLS}
    body.update(extra)
    return body


class ContractTest(unittest.TestCase):
    def test_accepted(self):
        for body in [req(USER), req(USER, SYSTEM_MID, USE, RESULT), req(USER, {"role": "system", "content": "s"}),
                     req(USER, stream=True)]:
            self.assertEqual(fake_anthropic.contract_errors(HEADERS, body), [], body)
        self.assertEqual(fake_anthropic.contract_errors(HEADERS, {"model": "m", "messages": [USER]}, count=True), [])

    def test_refused(self):
        cases = [
            (req(USE), "alternate"),
            (req(USER, SYSTEM_MID, USE, USER), "without tool_result"),
            (req(USER, {"role": "assistant", "content": [{"type": "text", "text": "a"}]}, RESULT), "unexpected tool_use_id"),
            (req(USER, {"role": "system", "content": [{"type": "image"}]}), "system message"),
            (req(USER, {"role": "tool", "content": "x"}), "role"),
            (req(USER, stream="yes"), "stream"),
            ({"model": "m", "messages": [USER]}, "max_tokens"),
        ]
        for body, want in cases:
            errs = fake_anthropic.contract_errors(HEADERS, body)
            self.assertTrue(any(want in e for e in errs), (want, errs))
        errs = fake_anthropic.contract_errors({"authorization": "Bearer k"}, req(USER))
        self.assertTrue(any("x-api-key" in e for e in errs), errs)


def read_sse(reply):
    events, name = [], None
    for raw in reply[2].split("\n"):
        if raw.startswith("event: "):
            name = raw[7:]
        elif raw.startswith("data: "):
            events.append((name, json.loads(raw[6:])))
    return events


def assemble(events):
    """The message a streaming client rebuilds from the events."""
    msg = None
    for name, data in events:
        if name == "message_start":
            msg = data["message"]
        elif name == "content_block_start":
            msg["content"].append(dict(data["content_block"], _json=""))
        elif name == "content_block_delta":
            b, d = msg["content"][data["index"]], data["delta"]
            if d["type"] == "text_delta":
                b["text"] += d["text"]
            else:
                b["_json"] += d["partial_json"]
        elif name == "content_block_stop":
            b = msg["content"][data["index"]]
            if b["type"] == "tool_use":
                b["input"] = json.loads(b["_json"])
            del b["_json"]
        elif name == "message_delta":
            msg["stop_reason"] = data["delta"]["stop_reason"]
    return msg


class ServerTest(unittest.TestCase):
    def setUp(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), fakehttp.Handler)
        self.server.daemon_threads = True
        self.server.app = fake_anthropic.App(fakehttp.Recorder())
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.port = self.server.server_address[1]

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()

    def post(self, path, body, headers=HEADERS):
        """(status, content type, body text) of one request on a connection of its own."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            c.request("POST", path, json.dumps(body), headers)
            r = c.getresponse()
            return r.status, r.getheader("content-type", ""), r.read().decode()
        finally:
            c.close()

    def script(self, *steps):
        self.assertEqual(self.post("/_script", {"steps": list(steps)})[0], 200)

    def test_streamed_reply_carries_the_plain_message(self):
        step = {"content": [{"type": "text", "text": "Bonjour, voici une réponse assez longue."},
                            {"type": "tool_use", "name": "get_project", "input": {"project": "p", "n": [1, 2]}}]}
        self.script(step, step)
        plain = json.loads(self.post("/v1/messages", req(USER))[2])
        r = self.post("/v1/messages?beta=true", req(USER, stream=True))
        self.assertEqual(r[0], 200)
        self.assertTrue(r[1].startswith("text/event-stream"))
        events = read_sse(r)
        self.assertEqual(events[0][0], "message_start")
        self.assertIsNone(events[0][1]["message"]["stop_reason"])
        self.assertEqual(events[-1][0], "message_stop")
        streamed = assemble(events)
        for m in (plain, streamed):
            m.pop("id")
            for b in m["content"]:
                b.pop("id", None)
        self.assertEqual(streamed, plain)
        self.assertEqual(plain["stop_reason"], "tool_use")

    def test_repeat_errors_and_count_tokens(self):
        self.script({"status": 400, "error_type": "invalid_request_error", "repeat": True})
        for _ in range(3):
            r = self.post("/v1/messages", req(USER, stream=True))
            self.assertEqual(r[0], 400)
            self.assertEqual(json.loads(r[2])["error"]["type"], "invalid_request_error")
        self.script({"content": [], "stream_error": "overloaded_error"})
        events = read_sse(self.post("/v1/messages", req(USER, stream=True)))
        self.assertEqual([e[0] for e in events], ["message_start", "error"])
        self.assertEqual(events[1][1]["error"]["type"], "overloaded_error")
        r = self.post("/v1/messages/count_tokens", {"model": "m", "messages": [USER]})
        self.assertEqual(r[0], 200)
        self.assertGreater(json.loads(r[2])["input_tokens"], 0)
        self.assertEqual(self.post("/v1/messages/count_tokens", {"model": "m", "messages": [USE]})[0], 400)


if __name__ == "__main__":
    unittest.main()
