"""A stand-in recogniser for the subtitle batch, beside Debian's real NumPy and soundfile.

AutoModel(...) records its arguments and fails when $STUB_ASR_LOAD_FAIL is set. Each
generate(...) call (counted from 1 in the process) answers from the table in
$STUB_ASR_TABLE, a JSON object keyed by the call number:
  {"text": answer, "print": [raw output lines], "sleep": seconds, "repeat": n, "exit": status,
   "await": path}
the call first waits until a file is at the "await" path (the test's go-ahead); the "print" lines are written to standard output and then "sleep" is slept, "repeat" times
(once by default); "exit" then ends the process at once. Without an entry the answer is "<|zh|><|NEUTRAL|><|Speech|>第{n}段". Every call is
appended to $STUB_CALLS with the piece's frame count and rate.
"""
import json
import os
import sys
import time


def _record(call, **fields):
    path = os.environ.get("STUB_CALLS")
    if not path:
        return
    entry = {"call": call}
    entry.update(fields)
    with open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry, ensure_ascii=False, default=str) + "\n")


class AutoModel:
    def __init__(self, **kwargs):
        _record("funasr.AutoModel", argv=sys.argv[1:], **kwargs,
                env={name: os.environ.get(name) for name in ("HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE", "HF_HOME",
                                                             "TRANSFORMERS_VERBOSITY")})
        if os.environ.get("STUB_ASR_LOAD_FAIL"):
            raise RuntimeError("stub model failed to load")
        self.calls = 0
        self.table = json.loads(os.environ.get("STUB_ASR_TABLE") or "{}")

    def generate(self, input, **kwargs):
        import soundfile
        self.calls += 1
        info = soundfile.info(input)
        _record("funasr.generate", input=os.path.basename(input), frames=info.frames, samplerate=info.samplerate,
                subtype=info.subtype, **kwargs)
        entry = self.table.get(str(self.calls), {})
        while entry.get("await") and not os.path.exists(entry["await"]):
            time.sleep(0.01)
        for _ in range(int(entry.get("repeat", 1))):
            for line in entry.get("print", []):
                sys.stdout.write(line + "\n")
            sys.stdout.flush()
            if entry.get("sleep"):
                time.sleep(float(entry["sleep"]))
        if "exit" in entry:
            os._exit(int(entry["exit"]))
        text = entry.get("text", "<|zh|><|NEUTRAL|><|Speech|>第%d段" % self.calls)
        return [{"text": text}] if text is not None else []
