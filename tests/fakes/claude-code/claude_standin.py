#!/usr/bin/env python3
"""Stand-in for the claude command of Claude Code, for the outputs the real tool cannot be made
to give on cue: an event line over 16 MiB with more output behind it, lines that are not events,
a limit error without text, an API error, a crash with only standard error, a command it runs that
never ends. The lines it prints have the shapes of the real tool's stream-json output (init,
assistant, result). The tool calls are tested with the real tool and through the bridge.

Environment:
  ORVALIS_STANDIN_MODE    overlong | noise | limit | api-error | hang | crash | silent-crash |
                          cost | budget | stalled
                          (cost: a result with the turn's cost and usage; budget: the result of
                          a turn ended at its --max-budget-usd; stalled: two replies with their
                          usage, then a wait of up to 60 s with no result, for a stop)
  ORVALIS_STANDIN_RECORD  a file that receives {"argv", "cwd", "env", "stdin"} as JSON
"""
import json
import os
import subprocess
import sys
import time

SESSION = "5e55a0aa-0000-4000-8000-standin00001"


def event(obj):
    sys.stdout.write(json.dumps(obj) + "\n")


def assistant(*items, usage=None, msg_id=None):
    message = {"type": "message", "role": "assistant", "model": "claude-standin", "content": list(items),
               "stop_reason": None}
    if usage is not None:
        message.update({"id": msg_id, "usage": usage})
    event({"type": "assistant", "session_id": SESSION, "parent_tool_use_id": None, "message": message})


# What the cost modes report, in the result's shapes (usage as the Messages API counts it,
# modelUsage per model with its costUSD).
USAGE = {"input_tokens": 1200, "cache_creation_input_tokens": 300, "cache_read_input_tokens": 5000,
         "output_tokens": 80, "server_tool_use": {"web_search_requests": 0, "web_fetch_requests": 0},
         "service_tier": "standard"}
COST = 0.0123


def result(is_error, text, subtype="success", cost=None):
    obj = {"type": "result", "subtype": subtype, "is_error": is_error, "session_id": SESSION,
           "num_turns": 1}
    if text is not None:
        obj["result"] = text
    if cost is not None:
        obj.update({"total_cost_usd": cost, "usage": USAGE,
                    "modelUsage": {"claude-standin": {"inputTokens": 1200, "outputTokens": 80,
                                                      "cacheReadInputTokens": 5000,
                                                      "cacheCreationInputTokens": 300, "costUSD": cost}}})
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
    elif mode == "cost":
        assistant({"type": "text", "text": "Fait."})
        result(False, "Fait.", cost=COST)
    elif mode == "stalled":
        # As the real tool streams: one event per content block, each with its reply's usage
        # as it stood when the reply began.
        first = {"input_tokens": 1000, "cache_creation_input_tokens": 0, "cache_read_input_tokens": 200,
                 "output_tokens": 1}
        assistant({"type": "text", "text": "Je lis."}, usage=first, msg_id="msg_1")
        assistant({"type": "tool_use", "id": "toolu_1", "name": "mcp__orvalis__get_project", "input": {}},
                  usage=first, msg_id="msg_1")
        assistant({"type": "text", "text": "Je réfléchis."},
                  usage={"input_tokens": 1500, "cache_creation_input_tokens": 100,
                         "cache_read_input_tokens": 0, "output_tokens": 1}, msg_id="msg_2")
        sys.stdout.flush()
        time.sleep(60)
    elif mode == "budget":
        assistant({"type": "text", "text": "Je commence."})
        event({"type": "result", "subtype": "error_max_budget_usd", "is_error": True, "session_id": SESSION,
               "num_turns": 1, "total_cost_usd": COST, "usage": USAGE, "modelUsage": {},
               "errors": ["Reached maximum budget"]})
    sys.stdout.flush()


if __name__ == "__main__":
    main()
