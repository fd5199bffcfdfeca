"""What the stub engine modules were asked to do, appended as JSON lines to $STUB_CALLS."""
import json
import os


def record(call, **fields):
    path = os.environ.get("STUB_CALLS")
    if not path:
        return
    entry = {"call": call}
    entry.update(fields)
    with open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry, ensure_ascii=False, default=str) + "\n")


def flag(name):
    return os.environ.get(name, "") not in ("", "0")
