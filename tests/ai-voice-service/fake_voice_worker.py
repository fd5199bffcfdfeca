#!/usr/bin/python3
"""Stands in for an engine pack's interpreter: the service starts it with its staged worker
script and "--model-dir"; it answers one generate command the way the mode file in its
working folder (the engine root) asks, and records what it was given beside it."""
import json
import os
import sys
import time

line = sys.stdin.readline()
with open("commands.jsonl", "a", encoding="utf-8") as record:
    record.write(line)
with open("launch.json", "w", encoding="utf-8") as launch:
    json.dump({"argv": sys.argv[1:], "cwd": os.getcwd(),
               "env": {k: os.environ.get(k) for k in ("PYTHONPATH", "PYTHONHOME", "PYTHONNOUSERSITE", "HF_HOME",
                                                      "QUILLMAR_AI_VOICE_SERVICE_TOKEN", "PYTORCH_ENABLE_MPS_FALLBACK")}},
              launch)
command = json.loads(line)
mode = open("mode.txt").read().strip() if os.path.exists("mode.txt") else "ok"
request_id = command["id"]


def event(**members):
    print(json.dumps(members, ensure_ascii=False), flush=True)


if mode == "hang":
    time.sleep(60)
if mode == "error-blank":
    event(event="error", request_id=request_id, message="   ")
    sys.exit(0)
if mode == "none":
    print("not an event", flush=True)
    print("[1, 2]", flush=True)
    sys.exit(0)
with open(command["output_path"], "wb") as output:
    output.write(b"RIFF")
if mode == "link":
    os.remove(command["output_path"])
    os.symlink("/dev/null", command["output_path"])
if mode == "other-id":
    event(event="error", request_id="someone-else", message="not ours")
event(event="generated", request_id=request_id, output_path=command["output_path"])
if mode == "generated-then-error":
    event(event="error", message="late failure")
if mode == "exit1":
    sys.exit(1)
