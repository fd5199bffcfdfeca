"""Runs a voice worker script under /usr/bin/python3 with the stub engine modules, in a
home of its own, and hands back its events, status, standard error and the stubs' calls."""
import json
import os
import selectors
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
STUBS = HERE / "stubs"
SCRIPTS = HERE.parents[3] / "resources" / "ai"
PYTHON = "/usr/bin/python3"


class Run:
    def __init__(self, completed, calls_file):
        self.status = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr
        self.events = [json.loads(line) for line in completed.stdout.splitlines() if line.strip()]
        self.calls = []
        if calls_file.exists():
            self.calls = [json.loads(line) for line in calls_file.read_text(encoding="utf-8").splitlines()]

    def named(self, event):
        return [e for e in self.events if e["event"] == event]

    def stage(self, stage):
        return [e for e in self.events if e["event"] == "perf" and e.get("stage") == stage]

    def calls_to(self, name):
        return [c for c in self.calls if c["call"] == name]

    def errors(self):
        return self.named("error")


class WorkerTest(unittest.TestCase):
    SCRIPT = None

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quillmar-worker-test-"))
        self.home = self.dir / "home"
        self.home.mkdir()
        self.calls = self.dir / "calls.jsonl"
        self.model_dir = self.dir / "model"
        self.model_dir.mkdir()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def environment(self, extra):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("QUILLMAR_", "STUB_", "VOXCPM_", "QWEN3TTS_", "INDEXTTS2_", "OMP_", "MKL_",
                                      "PYTHON", "HF_", "TRANSFORMERS_"))}
        env.update({"HOME": str(self.home), "XDG_STATE_HOME": str(self.home / ".local/state"),
                    "PYTHONPATH": str(STUBS), "PYTHONNOUSERSITE": "1", "PYTHONDONTWRITEBYTECODE": "1", "STUB_CALLS": str(self.calls)})
        env.update(extra or {})
        return {key: value for key, value in env.items() if value is not None}

    def command(self, args):
        return [PYTHON, str(SCRIPTS / self.SCRIPT)] + list(args)

    def model_args(self):
        return ["--model-dir", str(self.model_dir)]

    def run_worker(self, commands=(), args=None, env=None):
        if self.calls.exists():
            self.calls.unlink()
        text = "".join((json.dumps(c, ensure_ascii=False) if not isinstance(c, str) else c) + "\n" for c in commands)
        completed = subprocess.run(self.command(self.model_args() if args is None else args), input=text,
                                   capture_output=True, text=True, encoding="utf-8", cwd=self.dir,
                                   env=self.environment(env), timeout=120)
        return Run(completed, self.calls)

    def first_line_before_input(self, env=None):
        """The first line the worker writes while its input stays open and empty."""
        process = subprocess.Popen(self.command(self.model_args()), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, cwd=self.dir, env=self.environment(env))
        try:
            selector = selectors.DefaultSelector()
            selector.register(process.stdout, selectors.EVENT_READ)
            self.assertTrue(selector.select(timeout=60), "no line before any command")
            return json.loads(process.stdout.readline())
        finally:
            process.stdin.close()
            process.wait(timeout=60)
            process.stdout.close()

    def log_text(self, name):
        path = self.home / ".local/state/quillmar/logs" / name
        return path.read_text(encoding="utf-8") if path.exists() else ""

    def reference(self, name="ref.wav"):
        path = self.dir / name
        path.write_bytes(b"RIFF")
        return str(path)
