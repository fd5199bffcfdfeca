"""What the Quillmar voice workers share: the JSON-line protocol and its command loop, the
worker log, the environment and CPU-thread set-up, and the model-folder checks.

Staged beside each worker script and imported from the script's own folder. Importing it
moves sys.stdout to standard error (see below), so a worker imports it before anything that
might print.
"""

import argparse
import json
import logging
import logging.handlers
import os
import re
import sys
import time
import traceback
from pathlib import Path

LOG_MAX_BYTES = 10 * 1024 * 1024
LOG_BACKUPS = 3

# Protocol lines go to the real standard output only; anything a library prints through
# sys.stdout lands on standard error, so it can never break the framing.
_PROTOCOL_OUT = sys.stdout
sys.stdout = sys.stderr

LOGGER = None


# ---- logging ---------------------------------------------------------------------------

_HOME_PATTERNS = (
    (re.compile(r"(/Users/|/home/)[^/]+"), r"\1<user>"),
    (re.compile(r"([Cc]:\\[Uu][Ss][Ee][Rr][Ss]\\)[^\\]+"), r"\1<user>"),
)


def sanitize_for_log(value):
    """The value with the user name of home-folder paths replaced, at any depth."""
    if isinstance(value, str):
        for pattern, replacement in _HOME_PATTERNS:
            value = pattern.sub(replacement, value)
        return value
    if isinstance(value, dict):
        return {key: sanitize_for_log(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [sanitize_for_log(item) for item in value]
    return value


def log_folder():
    state = os.environ.get("XDG_STATE_HOME", "").strip()
    base = Path(state) if state else Path.home() / ".local" / "state"
    return base / "quillmar" / "logs"


def setup_logging(engine_name, logger_name, file_name):
    global LOGGER
    try:
        folder = log_folder()
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / file_name
        handler = logging.handlers.RotatingFileHandler(
            str(path), maxBytes=LOG_MAX_BYTES, backupCount=LOG_BACKUPS, encoding="utf-8"
        )
        handler.setFormatter(logging.Formatter("%(asctime)s [%(levelname)s] %(message)s", "%Y-%m-%d %H:%M:%S"))
        logger = logging.getLogger(logger_name)
        logger.setLevel(logging.INFO)
        logger.propagate = False
        logger.addHandler(handler)
        LOGGER = logger
        log_info(f"{engine_name} worker started, log file: {path}")
    except Exception as exc:  # the worker runs on without a log
        sys.stderr.write(f"Warning: failed to setup logging: {exc}\n")
        sys.stderr.flush()
        LOGGER = None


def log_info(message):
    if LOGGER is not None:
        LOGGER.info(sanitize_for_log(message))


def log_warning(message):
    if LOGGER is not None:
        LOGGER.warning(sanitize_for_log(message))


def log_error(message):
    if LOGGER is not None:
        LOGGER.error(sanitize_for_log(message))


def log_critical(message):
    if LOGGER is not None:
        LOGGER.critical(sanitize_for_log(message))


# ---- events ----------------------------------------------------------------------------


def emit(event, **fields):
    payload = {"event": event}
    payload.update(fields)
    _PROTOCOL_OUT.write(json.dumps(payload, ensure_ascii=False) + "\n")
    _PROTOCOL_OUT.flush()
    log_info(json.dumps(sanitize_for_log(payload), ensure_ascii=False))
    if event == "error":
        log_error(f"Error: {payload.get('message')}")
        for line in str(payload.get("detail") or "").splitlines():
            if line.strip():
                log_error(f"  {line}")


def error(message, request_id, detail):
    emit("error", request_id=request_id, message=message, detail=detail)


def perf(stage, started=None, **fields):
    payload = {"stage": stage}
    if started is not None:
        payload["elapsed_ms"] = round((time.perf_counter() - started) * 1000.0, 1)
    payload.update(fields)
    emit("perf", **payload)


def ready(model_dir, threads, **fields):
    """The "ready" event: the model folder, the thread count and its source, then `fields`."""
    emit("ready", model_dir=model_dir, cpu_threads=threads["cpu_threads"],
         cpu_thread_source=threads["cpu_thread_source"], **fields)


# ---- environment and CPU threads -------------------------------------------------------


def set_environment_defaults():
    os.environ.setdefault("GRADIO_ANALYTICS_ENABLED", "False")
    os.environ.setdefault("NO_PROXY", "127.0.0.1,localhost,::1")
    os.environ.setdefault("no_proxy", os.environ["NO_PROXY"])
    os.environ.setdefault("TOKENIZERS_PARALLELISM", "false")
    # Models load from local folders only: nothing may be fetched from a model hub.
    os.environ.setdefault("HF_HUB_OFFLINE", "1")
    os.environ.setdefault("TRANSFORMERS_OFFLINE", "1")


def positive_int(text):
    try:
        value = int(str(text).strip())
    except (TypeError, ValueError):
        return None
    return value if value > 0 else None


def threads_from_environment(own_variable):
    """The first positive count of QUILLMAR_AI_CPU_THREADS and the engine's own variable, and
    the variable it came from; None when neither holds one."""
    for name in ("QUILLMAR_AI_CPU_THREADS", own_variable):
        value = positive_int(os.environ.get(name))
        if value is not None:
            return value, name
    return None


def resolve_cpu_threads(own_variable):
    found = threads_from_environment(own_variable)
    if found is not None:
        return {"cpu_threads": found[0], "cpu_thread_source": found[1]}
    return {"cpu_threads": max(1, os.cpu_count() or 1), "cpu_thread_source": "os.cpu_count"}


def apply_thread_environment(count):
    for name in ("OMP_NUM_THREADS", "MKL_NUM_THREADS", "OPENBLAS_NUM_THREADS", "NUMEXPR_NUM_THREADS",
                 "VECLIB_MAXIMUM_THREADS"):
        os.environ.setdefault(name, str(count))
    os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")


# ---- arguments, folders and files ------------------------------------------------------


def argument_parser(description):
    """The command line every worker takes: the model folder, required."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--model-dir", required=True)
    return parser


def absolute_model_dir(text):
    return str(Path(text).expanduser().resolve())


def start_from_arguments(description, own_threads_variable, argv):
    """The start of a worker whose command line is the model folder alone: its arguments,
    CPU threads and their environment; the model folder made absolute and the threads."""
    args = argument_parser(description).parse_args(argv)
    threads = resolve_cpu_threads(own_threads_variable)
    apply_thread_environment(threads["cpu_threads"])
    log_info(f"Worker starting with model_dir={args.model_dir}")
    log_info(f"CPU parallelism config: {threads}")
    return absolute_model_dir(args.model_dir), threads


def holds_files(folder, names):
    """Whether every name is a regular file in the folder."""
    return all((Path(folder) / name).is_file() for name in names)


def output_path_of(request, default_name):
    path = str(request.get("output_path") or "").strip()
    if not path:
        path = str(Path.cwd() / "outputs" / default_name)
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    return path


def request_text(request):
    """The text to speak, stripped; an empty one is refused."""
    text = str(request.get("text") or "").strip()
    if not text:
        raise ValueError("missing text")
    return text


def required_reference(request, missing_message):
    """The reference recording a voice clone needs: named (else `missing_message`) and there."""
    reference = str(request.get("reference_audio") or "").strip()
    if not reference:
        raise ValueError(missing_message)
    if not Path(reference).is_file():
        raise FileNotFoundError(f"参考音频不存在：{reference}")
    return reference


# ---- command loop ----------------------------------------------------------------------


def keep_message(message, exc, detail):
    return message


def handle_line(worker, line, user_message=keep_message):
    request = None
    try:
        request = json.loads(line)
        request_id = request.get("id") if isinstance(request, dict) else None
        command = request.get("command") if isinstance(request, dict) else None
        if command == "ping":
            emit("pong", request_id=request_id)
        elif command == "load":
            worker.load()
            emit("loaded", request_id=request_id)
        elif command == "generate":
            worker.generate(request, request_id)
        elif command == "shutdown":
            emit("shutdown", request_id=request_id)
            log_info("Worker shutting down normally")
            return False
        else:
            error(f"unknown command: {command}", request_id, None)
    except Exception as exc:
        detail = traceback.format_exc()
        request_id = request.get("id") if isinstance(request, dict) else None
        log_error("Failed request: " + json.dumps(sanitize_for_log(request), ensure_ascii=False))
        error(user_message("生成失败", exc, detail), request_id, detail)
    return True


def command_loop(worker, user_message=keep_message):
    for raw in sys.stdin:
        line = raw.strip()
        if not line:
            continue
        if not handle_line(worker, line, user_message):
            return


def run_worker(engine_name, logger_name, log_file_name, start, user_message=keep_message):
    """A worker's whole life: the log, the environment defaults, `start` (which reads the
    command line, emits "ready" and returns the worker), then the command loop. The exit
    status: 0 at the end of input or after "shutdown", 1 after a fatal failure (reported
    as an "error" event). `user_message(message, exc, detail)` may put another message in
    the place of a failure's."""
    setup_logging(engine_name, logger_name, log_file_name)
    try:
        set_environment_defaults()
        worker = start()
        command_loop(worker, user_message)
        return 0
    except SystemExit:
        raise
    except BaseException as exc:
        detail = traceback.format_exc()
        log_critical(f"Worker crashed: {exc}")
        error(user_message("语音服务异常退出", exc, detail), None, detail)
        return 1
