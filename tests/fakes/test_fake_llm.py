"""The fake chat server's contract checker accepts what the service accepts and refuses the rest."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "llm"))
import fake_llm  # noqa: E402

CALL = {"id": "c1", "type": "function", "function": {"name": "get_project", "arguments": "{}"}}
TOOL = {"type": "function", "function": {"name": "get_project", "description": "d",
                                         "parameters": {"type": "object", "properties": {}}}}


def req(*messages, **extra):
    body = {"model": "default", "messages": list(messages), "tools": [TOOL], "max_tokens": 4096,
            "temperature": 0.3}
    body.update(extra)
    return body


SYS = {"role": "system", "content": "s"}
USER = {"role": "user", "content": "u"}


class ContractTest(unittest.TestCase):
    def test_valid_requests(self):
        cases = [
            req(SYS, USER),
            req(SYS, USER, {"role": "assistant", "content": None, "tool_calls": [CALL]},
                {"role": "tool", "tool_call_id": "c1", "content": "ok"}),
            req(SYS, USER, {"role": "assistant", "content": "", "tool_calls": [CALL]},
                {"role": "tool", "tool_call_id": "c1", "content": "ok"},
                {"role": "assistant", "content": "done"}, USER),
        ]
        for body in cases:
            self.assertEqual(fake_llm.contract_errors(body), [], body)

    def test_refused_requests(self):
        cases = [
            ({"messages": [USER]}, "model"),
            (req(), "messages"),
            (req(SYS, {"role": "user"}), "content"),
            (req(SYS, USER, {"role": "assistant"}), "unless 'tool_calls'"),
            (req(SYS, USER, {"role": "assistant", "content": None, "tool_calls": [CALL]}), "not all answered"),
            (req(SYS, USER, {"role": "assistant", "content": None, "tool_calls": [CALL]}, USER),
             "must be followed"),
            (req(SYS, USER, {"role": "tool", "tool_call_id": "c1", "content": "x"}), "preceding"),
            (req(SYS, USER, {"role": "assistant", "content": None, "tool_calls": [CALL]},
                 {"role": "tool", "content": "x"}), "tool_call_id"),
            (req(SYS, USER, {"role": "assistant", "content": None, "tool_calls": [
                {"id": "c1", "type": "function", "function": {"name": "x", "arguments": {}}}]},
                {"role": "tool", "tool_call_id": "c1", "content": "x"}), "arguments"),
            (req(SYS, USER, tools=[{"type": "function", "function": {"name": "bad name"}}]), "function name"),
            (req(SYS, USER, temperature=3), "temperature"),
            (req(SYS, USER, max_tokens="4096"), "max_tokens"),
        ]
        for body, want in cases:
            errs = fake_llm.contract_errors(body)
            self.assertTrue(any(want in e for e in errs), (want, errs))


if __name__ == "__main__":
    unittest.main()
