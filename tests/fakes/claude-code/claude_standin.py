#!/usr/bin/env python3
"""Stand-in for the claude command of Claude Code, for the outputs the real tool cannot be made
to give on cue: an event line over 16 MiB with more output behind it, lines that are not events,
a limit error without text, an API error, a crash with only standard error, a command it runs that
never ends. The lines it prints have the shapes of the real tool's stream-json output (init,
assistant, result). The tool calls are tested with the real tool and through the bridge.

Environment:
  ORVALIS_STANDIN_MODE    overlong | noise | limit | api-error | hang | crash | silent-crash
  ORVALIS_STANDIN_RECORD  a file that receives {"argv", "cwd", "env", "stdin"} as JSON
"""
import json
import os
import subprocess
import sys

SESSION = "5e55a0aa-0000-4000-8000-standin00001"


def event(obj):
    sys.stdout.write(json.dumps(obj) + "\n")


def assistant(*items):
    event({"type": "assistant", "session_id": SESSION, "parent_tool_use_id": None,
           "message": {"type": "message", "role": "assistant", "model": "claude-standin",
                       "content": list(items), "stop_reason": None}})


def result(is_error, text, subtype="success"):
    obj = {"type": "result", "subtype": subtype, "is_error": is_error, "session_id": SESSION,
           "num_turns": 1}
    if text is not None:
        obj["result"] = text
    event(obj)


def main():
    record = os.environ.get("ORVALIS_STANDIN_RECORD")
    # "-p" without a prompt argument: the prompt is standard input, read to its end.
    prompt = sys.stdin.read()
    if record:
        with open(record, "w") as f:
            json.dump({"argv": sys.argv[1:], "cwd": os.getcwd(), "env": dict(os.environ), "stdin": prompt}, f)
    mode = os.environ.get("ORVALIS_STANDIN_MODE", "noise")
    if mode in ("crash", "silent-crash"):
        if mode == "crash":
            sys.stderr.write("Error: the stand-in crashed. " + "x" * 700 + "\n")
        sys.exit(3 if mode == "crash" else 2)
    event({"type": "system", "subtype": "init", "session_id": SESSION, "cwd": os.getcwd(),
           "mcp_servers": [], "model": "claude-standin"})
    if mode == "overlong":
        text = "a" * (17 << 20)
        assistant({"type": "text", "text": text})
        # More than any pipe holds after it: the reader must keep draining.
        for i in range(4096):
            assistant({"type": "text", "text": "after %d %s" % (i, "b" * 1000)})
        result(True, "not read")
    elif mode == "noise":
        sys.stdout.write("Warning: a line the tool printed that is not an event\n")
        sys.stdout.write("[1, 2]\n")
        assistant({"type": "text", "text": "  \n"}, {"type": "tool_use", "id": "toolu_1", "name": "mcp__orvalis__job_status",
                                                    "input": {}})
        sys.stdout.write("{\"type\": \"assistant\", broken\n")
        assistant({"type": "text", "text": "Voilà."})
        result(False, "Voilà.")
    elif mode == "limit":
        assistant({"type": "text", "text": "Je continue."})
        result(True, "", "error_max_turns")
    elif mode == "api-error":
        result(True, "API Error: 400 stand-in refused")
    elif mode == "hang":
        # A command run for the user, in the tool's group, that would outlive the tool alone.
        assistant({"type": "text", "text": "J'attends."})
        sys.stdout.flush()
        subprocess.run(["sleep", "300"])
    sys.stdout.flush()


if __name__ == "__main__":
    main()
