"""What the three voice worker scripts share, checked on all three at once with the stub
engine modules of their own suites: arguments, ready first, threads, environment
defaults, the log and its sanitising, and the IndexTTS2 machine check."""
import importlib.util
import json
import math
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path
from unittest import mock

VOICE_TESTS = Path(__file__).resolve().parents[2] / "core" / "ai_voice" / "python"
sys.path.insert(0, str(VOICE_TESTS))
from worker_harness import SCRIPTS, STUBS, WorkerTest  # noqa: E402

APPLE = {"STUB_FAKE_APPLE_SILICON": "1"}
# script, its own thread variable, environment it needs to start here
WORKERS = [("quillmar_voxcpm_worker.py", "VOXCPM_CPU_THREADS", {}),
           ("quillmar_qwen3tts_worker.py", "QWEN3TTS_CPU_THREADS", {}),
           ("quillmar_indextts2_worker.py", "INDEXTTS2_CPU_THREADS", APPLE)]
LOG_FILES = {"quillmar_voxcpm_worker.py": "voxcpm_worker.log", "quillmar_qwen3tts_worker.py": "qwen3tts_worker.log",
             "quillmar_indextts2_worker.py": "indextts2_worker.log"}
# The module the three import from their own folder.
COMMON = "quillmar_voice_worker_common.py"
THREAD_VARIABLES = ("OMP_NUM_THREADS", "MKL_NUM_THREADS", "OPENBLAS_NUM_THREADS", "NUMEXPR_NUM_THREADS",
                    "VECLIB_MAXIMUM_THREADS")


class AllScriptsTest(WorkerTest):
    def each(self):
        for script, own_variable, env in WORKERS:
            with self.subTest(script=script):
                self.SCRIPT = script
                yield own_variable, env

    def test_bad_arguments_exit_2_before_any_event(self):
        for _, env in self.each():
            for args in ([], ["--model-dir"], self.model_args() + ["--bogus"]):
                run = self.run_worker([{"command": "ping"}], args=args, env=env)
                self.assertEqual((run.status, run.events), (2, []), args)
                self.assertIn("usage:", run.stderr)
        self.SCRIPT = "quillmar_voxcpm_worker.py"
        run = self.run_worker([], args=self.model_args() + ["--runtime-mode", "gpu"])
        self.assertEqual(run.status, 2)

    def test_ready_comes_before_any_input(self):
        for _, env in self.each():
            ready = self.first_line_before_input(env=env)
            self.assertEqual(ready["event"], "ready")
            self.assertEqual(ready["model_dir"], str(self.model_dir.resolve()))

    def test_thread_overrides(self):
        for own, env in self.each():
            cases = [({"QUILLMAR_AI_CPU_THREADS": "6", own: "2"}, 6, "QUILLMAR_AI_CPU_THREADS"),
                     ({"QUILLMAR_AI_CPU_THREADS": "6", "QUILLMAR_AI_CPU_PROFILE": "balanced"}, 6,
                      "QUILLMAR_AI_CPU_THREADS"),
                     ({"QUILLMAR_AI_CPU_THREADS": " 0 ", own: " 3 "}, 3, own),
                     ({"QUILLMAR_AI_CPU_THREADS": "many", own: "-1"}, None, None)]
            for extra, count, source in cases:
                ready = self.run_worker([], env=dict(env, **extra)).named("ready")[0]
                if count is None:
                    self.assertNotIn(ready["cpu_thread_source"], ("QUILLMAR_AI_CPU_THREADS", own), extra)
                else:
                    self.assertEqual((ready["cpu_threads"], ready["cpu_thread_source"]), (count, source), extra)

    def test_a_log_folder_that_cannot_be_made(self):
        blocker = self.dir / "not-a-folder"
        blocker.write_text("x")
        for _, env in self.each():
            run = self.run_worker([{"command": "ping", "id": "p"}], env=dict(env, XDG_STATE_HOME=str(blocker)))
            self.assertEqual(run.status, 0)
            self.assertEqual([e["event"] for e in run.events], ["ready", "pong"])
            self.assertEqual(run.stderr.count("Warning: failed to setup logging: "), 1)
            self.assertEqual(run.stderr.strip().count("\n"), 0, run.stderr)

    def test_log_records_are_sanitised_but_protocol_lines_are_not(self):
        model = "/home/quillmar-tester/models/voice"
        windows = "C:\\Users\\Quill Tester\\ref.wav"
        for _, env in self.each():
            run = self.run_worker([{"command": "ping", "id": windows}], args=["--model-dir", model], env=env)
            self.assertEqual(run.named("ready")[0]["model_dir"], model)
            self.assertEqual(run.named("pong")[0]["request_id"], windows)
            log = self.log_text(LOG_FILES[self.SCRIPT])
            self.assertIn("/home/<user>/models/voice", log)
            self.assertIn("C:\\\\Users\\\\<user>\\\\ref.wav", log)
            self.assertNotIn("quillmar-tester", log)
            self.assertNotIn("Quill Tester", log)
            self.assertIn("worker started, log file: ", log)


class BalancedThreadsTest(WorkerTest):
    SCRIPT = "quillmar_voxcpm_worker.py"

    def ready_on(self, cpus, profile):
        env = self.environment({"QUILLMAR_AI_CPU_PROFILE": profile})
        completed = subprocess.run(self.command(self.model_args()), input="", capture_output=True, text=True,
                                   cwd=self.dir, env=env, timeout=60, preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        return [line for line in completed.stdout.splitlines() if '"ready"' in line][0]

    def test_balanced_uses_half_rounded_up(self):
        available = sorted(os.sched_getaffinity(0))
        for count in (1, 3, 4):
            if count > len(available):
                continue
            with self.subTest(cpus=count):
                ready = json.loads(self.ready_on(set(available[:count]), "Balanced"))
                self.assertEqual(ready["cpu_threads"], math.ceil(count / 2))
                self.assertTrue(ready["cpu_thread_source"].endswith(".balanced"))
                ready = json.loads(self.ready_on(set(available[:count]), ""))
                self.assertEqual(ready["cpu_threads"], count)
                self.assertTrue(ready["cpu_thread_source"].endswith(".high_performance"))


class EventOrderTest(WorkerTest):
    """The events of a first generation, model not yet loaded, then of a second one."""

    def order(self, run):
        return [(e["event"], e.get("stage") or e.get("value")) for e in run.events[1:]]

    def test_qwen3tts(self):
        self.SCRIPT = "quillmar_qwen3tts_worker.py"
        command = {"command": "generate", "id": "q", "text": "你好", "reference_audio": self.reference(),
                   "prompt_text": "参考文字"}
        run = self.run_worker([command, dict(command, id="q2")])
        generation = [("generate_progress", 0.05), ("perf", "qwen3tts.worker.generate.start"),
                      ("generate_progress", 0.92), ("perf", "qwen3tts.worker.generate.done"), ("generated", None)]
        self.assertEqual(self.order(run), [("perf", "qwen3tts.worker.load.start"), ("perf", "qwen3tts.worker.load.done")]
                         + generation + generation)

    def test_indextts2(self):
        from test_indextts2_worker import MODEL_FILES

        self.SCRIPT = "quillmar_indextts2_worker.py"
        shutil.copytree(STUBS / "apple_mlx_template" / "apple_mlx", self.model_dir / "apple_mlx")
        for name in MODEL_FILES:
            (self.model_dir / name).parent.mkdir(parents=True, exist_ok=True)
            (self.model_dir / name).write_text("x")
        command = {"command": "generate", "id": "i", "text": "你好", "reference_audio": self.reference()}
        run = self.run_worker([command, dict(command, id="i2")], env=APPLE)
        generation = [("generate_progress", 0.05), ("perf", "indextts2.worker.generate.start"),
                      ("generate_progress", 0.0), ("perf", "indextts2.worker.generate.done"), ("generated", None)]
        self.assertEqual(self.order(run), [("perf", "indextts2.worker.load.start"), ("load_progress", 0.5),
                                           ("load_progress", 1.0), ("perf", "indextts2.worker.load.done")]
                         + generation + generation)
        self.assertEqual([e["request_id"] for e in run.named("generated")], ["i", "i2"])


class IndexTTS2RequestTableTest(WorkerTest):
    """Sampling members fall back to their defaults one by one; emotion members refuse."""
    SCRIPT = "quillmar_indextts2_worker.py"
    DEFAULTS = {"max_mel_tokens": 1500, "temperature": 0.8, "top_k": 30, "top_p": 0.8, "repetition_penalty": 10.0,
                "diffusion_steps": 25, "inference_cfg_rate": 0.7}

    def setUp(self):
        super().setUp()
        from test_indextts2_worker import MODEL_FILES

        shutil.copytree(STUBS / "apple_mlx_template" / "apple_mlx", self.model_dir / "apple_mlx")
        for name in MODEL_FILES:
            (self.model_dir / name).parent.mkdir(parents=True, exist_ok=True)
            (self.model_dir / name).write_text("x")

    def run_requests(self, requests):
        ref = self.reference()
        commands = [dict({"command": "generate", "id": str(i), "text": "你好", "reference_audio": ref}, **fields)
                    for i, fields in enumerate(requests)]
        return self.run_worker(commands, env=APPLE)

    def test_sampling_fallbacks(self):
        cases = [("max_mel_tokens", 2.0, 1500), ("max_mel_tokens", " 900 ", 900), ("max_mel_tokens", -1, 1500),
                 ("temperature", "0.5", 0.5), ("temperature", "hot", 0.8), ("temperature", False, 0.8),
                 ("top_k", "abc", 30), ("top_k", 0, 30), ("top_k", 12, 12), ("top_p", 0.3, 0.3), ("top_p", -0.1, 0.8),
                 ("repetition_penalty", "2", 2.0), ("repetition_penalty", None, 10.0), ("diffusion_steps", "10", 10),
                 ("diffusion_steps", 10.5, 25), ("inference_cfg_rate", 0, 0), ("inference_cfg_rate", "-1", 0.7),
                 ("inference_cfg_rate", "x", 0.7), ("inference_cfg_rate", "1.5", 1.5)]
        run = self.run_requests([{key: value} for key, value, _ in cases])
        self.assertEqual(run.errors(), [])
        calls = run.calls_to("pipeline.synthesize")
        self.assertEqual(len(calls), len(cases))
        for (key, value, expected), call in zip(cases, calls):
            with self.subTest(key=key, value=value):
                self.assertEqual(call[key], expected)
                self.assertEqual({k: call[k] for k in self.DEFAULTS if k != key},
                                 {k: v for k, v in self.DEFAULTS.items() if k != key})

    def test_emotion_refusals(self):
        cases = [({"emo_vector": "[1,2,3,4,5,6,7,\"x\"]"}, "emo_vector must contain eight numbers"),
                 ({"emo_vector": [1] * 9}, "emo_vector must contain eight numbers"),
                 ({"emo_vector": {"a": 1}}, "emo_vector must contain eight numbers"),
                 ({"emo_weight": [1]}, "emo_weight must be a number >= 0"),
                 ({"emo_weight": "-0.5"}, "emo_weight must be a number >= 0")]
        run = self.run_requests([fields for fields, _ in cases])
        errors = run.errors()
        self.assertEqual(len(errors), len(cases))
        for (fields, text), error in zip(cases, errors):
            with self.subTest(fields=fields):
                self.assertEqual(error["message"], "生成失败")
                self.assertIn(text, error["detail"])


class Qwen3MaxTokensTableTest(WorkerTest):
    SCRIPT = "quillmar_qwen3tts_worker.py"

    def test_max_tokens(self):
        cases = [(" 12 ", 12), (8193, 8192), ("20000", 8192), (1, 1), (True, None), ("1e3", None), ("", 4096),
                 (None, 4096), ([5], None)]
        ref = self.reference()
        commands = [{"command": "generate", "id": str(i), "text": "你好", "reference_audio": ref, "prompt_text": "字",
                     "max_tokens": value} for i, (value, _) in enumerate(cases)]
        run = self.run_worker(commands)
        starts = {e["request_id"]: e["max_tokens"] for e in run.stage("qwen3tts.worker.generate.start")}
        errors = {e["request_id"]: e["detail"] for e in run.errors()}
        for i, (value, expected) in enumerate(cases):
            with self.subTest(value=value):
                if expected is None:
                    self.assertIn("max_tokens must be a positive integer", errors[str(i)])
                else:
                    self.assertEqual(starts[str(i)], expected)


def load_script(name):
    """The script as a module, its shared module found beside it as when it runs, and the
    standard-output swap undone."""
    sys.path[:0] = [str(SCRIPTS), str(STUBS)]
    stdout = sys.stdout
    try:
        spec = importlib.util.spec_from_file_location(name.replace(".py", ""), SCRIPTS / name)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return module
    finally:
        sys.stdout = stdout
        sys.path.remove(str(STUBS))
        sys.path.remove(str(SCRIPTS))


class EnvironmentDefaultsTest(unittest.TestCase):
    def test_defaults_only_where_not_set(self):
        common = load_script(COMMON)
        for script, _, _ in WORKERS:
            module = load_script(script)
            # VoxCPM sets thread variables of its own besides the shared ones.
            apply_threads = module.apply_thread_environment if "voxcpm" in script else common.apply_thread_environment
            with self.subTest(script=script), mock.patch.dict(os.environ, {"OMP_NUM_THREADS": "11",
                                                                           "HF_HUB_OFFLINE": "0"}, clear=True):
                common.set_environment_defaults()
                apply_threads(5)
                self.assertEqual(os.environ["OMP_NUM_THREADS"], "11")
                self.assertEqual(os.environ["HF_HUB_OFFLINE"], "0")
                self.assertEqual(os.environ["TRANSFORMERS_OFFLINE"], "1")
                self.assertEqual([os.environ[n] for n in THREAD_VARIABLES[1:]], ["5"] * 4)
                self.assertEqual((os.environ["OMP_WAIT_POLICY"], os.environ["NO_PROXY"], os.environ["no_proxy"],
                                  os.environ["TOKENIZERS_PARALLELISM"], os.environ["GRADIO_ANALYTICS_ENABLED"]),
                                 ("PASSIVE", "127.0.0.1,localhost,::1", "127.0.0.1,localhost,::1", "false", "False"))
                voxcpm_only = {n: os.environ.get(n) for n in ("OMP_DYNAMIC", "MKL_DYNAMIC", "KMP_BLOCKTIME")}
                expected = ({"OMP_DYNAMIC": "FALSE", "MKL_DYNAMIC": "FALSE", "KMP_BLOCKTIME": "0"}
                            if "voxcpm" in script else dict.fromkeys(voxcpm_only))
                self.assertEqual(voxcpm_only, expected)

    def test_sanitize_for_log(self):
        common = load_script(COMMON)
        value = {"a": ["/Users/ann/x", ("/home/bob/y/z",)], "b": "c:\\USERS\\Cy Dee\\f", "n": 3, "c": "/homestead/ann"}
        self.assertEqual(common.sanitize_for_log(value),
                         {"a": ["/Users/<user>/x", ["/home/<user>/y/z"]], "b": "c:\\USERS\\<user>\\f", "n": 3,
                          "c": "/homestead/ann"})

    def test_positive_int(self):
        common = load_script(COMMON)
        self.assertEqual([common.positive_int(v) for v in (" 7 ", "0", "-2", "2.5", None, 4)],
                         [7, None, None, None, None, 4])


if __name__ == "__main__":
    unittest.main()
