#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ from the tests' own fixtures.

Targets that read their input through FuzzedDataProvider take their choices from the end of the
input (one byte per small choice) and their texts from the front; the seeds are laid out that way.
"""
import hashlib
import json
import pathlib
import random
import re

root = pathlib.Path(__file__).resolve().parent.parent
corpus = root / "fuzz" / "corpus"


def write(target, data):
    if isinstance(data, str):
        data = data.encode()
    d = corpus / target
    d.mkdir(parents=True, exist_ok=True)
    (d / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)


def raw_literals(path):
    text = path.read_text(encoding="utf-8", errors="replace")
    return re.findall(r'R"\((.*?)\)"', text, re.S)


def tests():
    return sorted((root / "src").rglob("*_test.cpp"))


# JSON documents of the tests: raw literals that are a whole JSON object or array (one in four,
# which keeps the corpus small and still holds every kind of record).
seen = 0
found = []
for t in tests():
    for lit in raw_literals(t):
        s = lit.strip()
        if not s or s[0] not in "{[" or len(s) > 4000:
            continue
        try:
            json.loads(s)
        except ValueError:
            continue
        found.append(s)
for s in sorted(set(found))[::4]:
    write("json_records", s)
    seen += 1
for f in sorted((root / "src" / "studio" / "generate" / "testdata").glob("*.json"))[:3]:
    write("json_records", f.read_bytes())

# MCP lines: the requests of the bridge's tests, one per seed and all together as a stream.
lines = [lit for lit in raw_literals(root / "src/studio/bridge/mcp_server_test.cpp") if '"method"' in lit]
lines += ['{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}',
          '{"jsonrpc":"2.0","id":2,"method":"tools/list"}',
          '{"jsonrpc":"2.0","method":"notifications/initialized"}',
          '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_projects","arguments":{}}}']
for line in lines:
    write("mcp_lines", line.encode() + b"\n" + bytes([0]))  # no cuts: one read
write("mcp_lines", ("\r\n".join(lines) + "\n\n").encode() + bytes([7, 0, 3, 0, 1, 2]))

# Requests: paths of the route table and of the interface, with the guard's choices at the end.
paths = ["/", "/index.html", "/assets/index-1a2b.js", "/assets/", "/assets", "/api/projects", "/api/projects/campagne",
         "/api/projects/campagne/media?kind=image&limit=10", "/api/jobs/j1/log", "/a/../api/settings", "//api//jobs",
         "/api/projects/%2e%2e/file?path=../x", "/api/downloads/d1/pause", "/api/projects/x/file?path=espace/a.png"]
for i, p in enumerate(paths):
    # pick(): a bool byte (even: a known value) then the index; the mask byte sets headers.
    tail = [0, i % 7, 1, 0, i % 4, 0x0f if i % 2 else 0x07, 0, i % 4, 0, 0, 0, i % 5, 0, i % 4, 0, 0]
    write("http_handler", p.encode() + bytes(reversed(tail)))

# Resolve: the paths of the store's tests, for each project.
resolve_paths = ["plans/a.mp4", "../x.png", "/etc/passwd", "a//b/./c/", "espace/references/decors/a.png",
                 "espace/../espace/a.png", "images-depart/self/plans/a.mp4", "plans/ext/secret.png",
                 "montage/alias/a.mp4", "espace-link/references/decors/d.png", "images-depart/far/x",
                 "espace/references/up/seul/projet.json", "..%2fx"]
for i, p in enumerate(resolve_paths):
    write("resolve", p.encode() + bytes([i % 3]))

# Multipart: the body of the reader's tests, whole and in pieces.
b = "----orvalisXyZ"
body = (f"preamble\r\n--{b}  \r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nplain field\r\n"
        f"--{b}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"My \\\"Photo\\\".PNG\"\r\n"
        f"Content-Type: image/png\r\n\r\na\r\n--{b[:8]}\r\n\r\n--x\r\r\n"
        f"--{b}\r\ncontent-disposition: form-data; name=\"f2\";\r\n filename*=UTF-8''%C3%A9t%C3%A9.bin; filename=\"fb\"\r\n\r\n"
        + "".join(chr(32 + (i * 7919) % 90) for i in range(300)) + "\r\n"
        f"--{b}\r\nContent-Disposition: form-data; name=\"empty\"; filename=\"e.txt\"\r\n\r\n\r\n--{b}--\r\nepilogue")
for cuts in ([], [1], [3, 17, 5], [64, 1, 2]):
    # from the end: the boundary choice (odd: the fixed one), the cut count, the cuts
    tail = [1, len(cuts)] + [c - 1 for c in cuts]
    write("multipart", body.encode() + bytes(reversed(tail)))

# Knowledge: the tokeniser's cases and texts with paragraphs, CR LF and long paragraphs.
texts = ["Écran d'accueil", "L'ÉTÉ à CANNES", "Café naïve, à l'écran", "Œuvre straße", "映画の 日",
         "Les vidéos POUR vous, the AND how", "v2.10 mp4 1080p", "plan_03-b/scène#4", "abc\xff" "def"]
for t in texts:
    write("knowledge_text", t.encode("utf-8", "surrogateescape") if "\xff" not in t else b"abc\xffdef")
write("knowledge_text", "Premier paragraphe.\r\n\r\nDeuxième\u00a0paragraphe\u3000\n\n\n\nTroisième.\n")
write("knowledge_text", ("é" * 950) + "\n\n" + ("a" * 1799) + "é" + "\n\n" + "x " * 800)

# The mix: random choices; the target reads every byte as a choice.
rng = random.Random(26)
for n in (16, 64, 256, 1024):
    write("audio_graph", bytes(rng.randrange(256) for _ in range(n)))

print(f"{seen} JSON fixtures; corpus written to {corpus}")
