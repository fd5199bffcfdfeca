"""A stand-in voice worker speaking the JSON-line protocol, for the host's tests and
benchmarks. Its first argument picks how it starts:

  ready      "ready", then commands: "generate" answers progress, perf and "generated"
             (text "fail" answers an error, "noise" first prints lines that are not events,
             "crash" ends the process mid-request), "shutdown" answers and exits
  error      a fatal "error" event, exit status 1
  crash      exits with status 3 at once, printing nothing
  silent     prints nothing, waits for the end of its input
  exit_now   exits with status 0 without reading its input
  hang       "ready", then ignores its input and its end; only a kill stops it

Started as a staged engine script (first argument "--model-dir" and the rest of an engine's
command line), the mode comes from QUILLMAR_FAKE_WORKER_MODE ("ready" when unset).

More generate texts: "slow:<ms>" answers after sleeping; "stall" writes part of its output
file and sleeps; "forever" sends progress until it is stopped; "other_error" first sends an
error for another request id; "no_output_path" answers without a path; "no_file" answers
without writing the file; "exit1" writes the file and ends with status 1. Other texts write
the output file ("RIFF") when the command names one.

With QUILLMAR_FAKE_WORKER_RECORD set, every command line is appended to that file as received.
With QUILLMAR_FAKE_WORKER_WAV set, the output file is a short WAV instead of "RIFF".

A generate command with "flood": N first writes N progress lines, timing each write, and
reports the median and 95th percentile in a perf line (stage "fake.flood"), then "generated".
"""
import sys

# Written before anything else is imported, so the worker's start costs no more than the
# interpreter's own.
READY_LINE = '{"event": "ready", "model_dir": "/fake/model", "cpu_threads": 1, "cpu_thread_source": "fake"}\n'


def emit(event, **fields):
    import json
    payload = {"event": event}
    payload.update(fields)
    sys.stdout.write(json.dumps(payload, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def flood(request_id, count):
    import time
    costs = []
    for index in range(count):
        started = time.perf_counter_ns()
        emit("generate_progress", request_id=request_id, value=index / count, desc="生成中")
        costs.append(time.perf_counter_ns() - started)
    costs.sort()
    emit("perf", stage="fake.flood", lines=count, write_p50_us=costs[count // 2] / 1000.0,
         write_p95_us=costs[min(count - 1, count * 95 // 100)] / 1000.0)


def write_output(command, content=b"RIFF"):
    path = command.get("output_path")
    if not path:
        return
    import os
    try:
        if content == b"RIFF" and os.environ.get("QUILLMAR_FAKE_WORKER_WAV"):
            write_short_wav(path)
            return
        with open(path, "wb") as out:
            out.write(content)
    except OSError:
        pass


def write_short_wav(path):
    """A quarter second of a 16-bit mono tone, for hosts that read the output back."""
    import math
    import struct
    import wave
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(16000)
        out.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i * 0.09))) for i in range(4000)))


def answer_special(command, request_id, text):
    """The generate texts that test a host's waits; True when the request was answered."""
    import time
    if text.startswith("slow:"):
        time.sleep(int(text[5:]) / 1000.0)
    elif text == "stall":
        write_output(command, b"RI")
        emit("generate_progress", request_id=request_id, value=0.1, desc="stalled")
        time.sleep(3600)
    elif text == "forever":
        while True:
            emit("generate_progress", request_id=request_id, value=0.5, desc="still going")
            time.sleep(0.01)
    elif text == "other_error":
        emit("error", request_id="someone-else", message="not yours", detail=None)
        emit("error", request_id=None, message="nobody's", detail=None)
    elif text == "no_output_path":
        emit("generated", request_id=request_id)
        return True
    elif text == "no_file":
        emit("generated", request_id=request_id, output_path=command.get("output_path", "out.wav"))
        return True
    elif text == "exit1":
        write_output(command)
        sys.exit(1)
    return False


def generate(command):
    request_id = command.get("id")
    if answer_special(command, request_id, command.get("text", "")):
        return
    if command.get("flood"):
        flood(request_id, int(command["flood"]))
        emit("generated", request_id=request_id, output_path="flood.wav")
        return
    text = command.get("text", "")
    if text == "crash":
        sys.exit(3)
    if text == "noise":
        sys.stdout.write("hello\n" + "x" * 20000 + "\r\n")
        sys.stdout.flush()
    if text == "fail":
        emit("error", request_id=request_id, message="  合成失败  ", detail="Traceback: boom")
        return
    write_output(command)
    emit("generate_progress", request_id=request_id, value=0.5, desc="半途")
    emit("perf", stage="fake.generate.done", elapsed_ms=12.5, text_chars=len(text),
         output_path=command.get("output_path", "out.wav"))
    emit("generated", request_id=request_id, output_path=command.get("output_path", "out.wav"))


def record_line(line):
    """Appends each command line, exactly as received, to $QUILLMAR_FAKE_WORKER_RECORD."""
    import os
    path = os.environ.get("QUILLMAR_FAKE_WORKER_RECORD")
    if path:
        with open(path, "a", encoding="utf-8") as out:
            out.write(line + "\n")


def main():
    import os
    mode = sys.argv[1] if len(sys.argv) > 1 else "ready"
    if mode.startswith("--"):
        mode = os.environ.get("QUILLMAR_FAKE_WORKER_MODE", "ready")
    if mode == "crash":
        sys.exit(3)
    if mode == "exit_now":
        return 0
    if mode == "error":
        emit("error", request_id=None, message="语音服务异常退出", detail="Traceback: start-up")
        return 1
    if mode == "silent":
        sys.stdin.read()
        return 0
    sys.stdout.write(READY_LINE)
    sys.stdout.flush()
    if mode == "hang":
        import time
        while True:
            time.sleep(3600)
    import json
    for raw in sys.stdin:
        line = raw.strip()
        if not line:
            continue
        command = json.loads(line)
        record_line(line)
        if command.get("command") == "shutdown":
            emit("shutdown", request_id=command.get("id"))
            return 0
        if command.get("command") == "generate":
            generate(command)
    return 0


if __name__ == "__main__":
    sys.exit(main())
