"""The VoxCPM worker under the stub engine modules."""
import math
import os
import unittest
from pathlib import Path

from worker_harness import WorkerTest

MACOS_TOO_OLD = "当前 macOS 版本过低，AI 语音依赖库无法加载。请升级到 macOS 12 或更高版本后再试。"


def generate(**fields):
    command = {"command": "generate", "id": "g1", "text": "你好"}
    command.update(fields)
    return command


class ArgumentsTest(WorkerTest):
    SCRIPT = "quillmar_voxcpm_worker.py"

    def test_bad_command_lines_end_with_usage_and_status_2_before_any_event(self):
        for args in ([], ["--model-dir", "m", "--runtime-mode", "gpu"]):
            with self.subTest(args=args):
                run = self.run_worker(args=args)
                self.assertEqual(run.status, 2)
                self.assertEqual(run.events, [])
                self.assertIn("usage:", run.stderr)


class ProtocolTest(WorkerTest):
    SCRIPT = "quillmar_voxcpm_worker.py"

    def test_ready_comes_before_any_command_is_read(self):
        ready = self.first_line_before_input()
        self.assertEqual(ready["event"], "ready")
        self.assertEqual(list(ready)[0], "event")
        self.assertEqual(ready["model_dir"], str(self.model_dir.resolve()))
        self.assertEqual(ready["runtime_mode"], "cpu")
        self.assertEqual(ready["cpu_performance"], "high_performance")
        self.assertGreaterEqual(ready["cpu_threads"], 1)

    def test_answers_of_the_command_loop(self):
        run = self.run_worker(["", "   ", {"command": "ping", "id": 7}, {"command": "ping"},
                               {"command": "fly", "id": "x"}, "not json", {"command": "ping", "id": "after"}])
        self.assertEqual(run.status, 0)
        names = [e["event"] for e in run.events]
        self.assertEqual(names, ["ready", "pong", "pong", "error", "error", "pong"])
        self.assertEqual(run.events[1]["request_id"], 7)
        self.assertIsNone(run.events[2]["request_id"])
        self.assertEqual(run.events[3], {"event": "error", "request_id": "x", "message": "unknown command: fly",
                                         "detail": None})
        self.assertIsNone(run.events[4]["request_id"])
        self.assertEqual(run.events[4]["message"], "生成失败")
        self.assertIn("JSONDecodeError", run.events[4]["detail"])
        self.assertEqual(run.named("shutdown"), [])

    def test_shutdown_answers_and_ends_with_status_0(self):
        run = self.run_worker([{"command": "shutdown", "id": "s"}, {"command": "ping", "id": "never"}])
        self.assertEqual(run.status, 0)
        self.assertEqual([e["event"] for e in run.events], ["ready", "shutdown"])
        self.assertEqual(run.events[1]["request_id"], "s")

    def test_load_twice_loads_once(self):
        run = self.run_worker([{"command": "load", "id": 1}, {"command": "load", "id": 2}])
        self.assertEqual([e["request_id"] for e in run.named("loaded")], [1, 2])
        loads = run.calls_to("voxcpm.from_pretrained")
        self.assertEqual(len(loads), 1)
        self.assertEqual(loads[0]["model_dir"], str(self.model_dir.resolve()))
        self.assertEqual((loads[0]["optimize"], loads[0]["device"], loads[0]["load_denoiser"],
                          loads[0]["local_files_only"]), (False, "cpu", False, True))

    def test_fatal_start_up_failure_is_one_error_event_and_status_1(self):
        run = self.run_worker([], env={"STUB_SENTENCEPIECE": "other_failure"})
        self.assertEqual(run.status, 1)
        self.assertEqual(len(run.events), 1)
        self.assertEqual(run.events[0]["message"], "语音服务异常退出")
        self.assertIsNone(run.events[0]["request_id"])
        self.assertIn("broken in another way", run.events[0]["detail"])


class GenerateTest(WorkerTest):
    SCRIPT = "quillmar_voxcpm_worker.py"

    def test_the_request_table(self):
        ref = self.reference()
        other = self.reference("other.wav")
        cases = [
            # (fields, expected model arguments beyond text, cfg_value, timesteps, normalize)
            ("design without reference", {"mode": "design"}, {"denoise": False}),
            ("design keeps its reference", {"mode": "design", "reference_audio": ref},
             {"reference_wav_path": ref, "denoise": False}),
            ("clone drops prompts", {"mode": "clone", "reference_audio": ref, "prompt_audio": other,
                                     "prompt_text": "词"}, {"reference_wav_path": ref, "denoise": False}),
            ("ultimate takes the reference as prompt", {"mode": "ultimate", "reference_audio": ref, "prompt_text": "词"},
             {"reference_wav_path": ref, "prompt_wav_path": ref, "prompt_text": "词", "denoise": False}),
            ("denoise only with a recording", {"mode": "design", "denoise": True}, {"denoise": False}),
            ("denoise with a reference", {"mode": "clone", "reference_audio": ref, "denoise": True},
             {"reference_wav_path": ref, "denoise": True}),
            ("values passed on", {"mode": "design", "cfg_value": 3, "inference_timesteps": 4, "normalize": True},
             {"cfg_value": 3.0, "inference_timesteps": 4, "normalize": True, "denoise": False}),
        ]
        for name, fields, expected in cases:
            with self.subTest(name):
                run = self.run_worker([generate(**fields)])
                self.assertEqual(run.errors(), [])
                call = run.calls_to("voxcpm.generate")[0]
                wanted = {"call": "voxcpm.generate", "text": "你好", "cfg_value": 2.0, "inference_timesteps": 10,
                          "normalize": False}
                wanted.update(expected)
                self.assertEqual(call, wanted)

    def test_refusals(self):
        cases = [
            ("missing text", {"text": "  "}, "missing text"),
            ("clone without reference", {"mode": "clone"}, "missing reference_audio"),
            ("capitalised mode is ultimate", {"mode": "Clone"}, "missing reference_audio"),
            ("absent mode is ultimate", {}, "missing reference_audio"),
        ]
        for name, fields, text in cases:
            with self.subTest(name):
                run = self.run_worker([generate(**fields)])
                errors = run.errors()
                self.assertEqual(len(errors), 1)
                self.assertEqual((errors[0]["request_id"], errors[0]["message"]), ("g1", "生成失败"))
                self.assertIn(text, errors[0]["detail"])
                self.assertEqual(run.named("generated"), [])

    def test_event_order_of_a_first_generation(self):
        run = self.run_worker([generate(mode="design")])
        order = [(e["event"], e.get("stage") or e.get("value")) for e in run.events[1:]]
        self.assertEqual(order, [
            ("perf", "voxcpm.worker.cpu_threads"), ("perf", "voxcpm.worker.load.start"),
            ("perf", "voxcpm.worker.load.done"), ("generate_progress", 0.05), ("perf", "voxcpm.worker.generate.start"),
            ("generate_progress", 0.92), ("perf", "voxcpm.worker.generate.done"), ("generated", None)])
        default = self.dir / "outputs" / "quillmar_voxcpm.wav"
        self.assertEqual(run.named("generated")[0], {"event": "generated", "request_id": "g1",
                                                     "output_path": str(default)})
        self.assertTrue(default.is_file())
        start = run.stage("voxcpm.worker.generate.start")[0]
        self.assertEqual((start["text_chars"], start["reference_audio"], start["prompt_audio"], start["prompt_text"]),
                         (2, False, False, False))
        self.assertIsInstance(run.stage("voxcpm.worker.generate.done")[0]["elapsed_ms"], float)

    def test_ultimate_without_prompt_text_transcribes_the_reference_first(self):
        ref = self.reference()
        shared = self.dir / "engines" / "sensevoice" / "models" / "sensevoice-small"
        shared.mkdir(parents=True)
        for name in ("config.yaml", "configuration.json", "model.pt", "tokens.json",
                     "chn_jpn_yue_eng_ko_spectok.bpe.model", "am.mvn"):
            (shared / name).write_text("x")
        model = self.dir / "engines" / "voxcpm" / "models" / "checkpoints"
        model.mkdir(parents=True)
        run = self.run_worker([generate(reference_audio=ref, output_path=str(self.dir / "o" / "x.wav"))],
                              args=["--model-dir", str(model)])
        self.assertEqual(run.errors(), [])
        progress = [e["value"] for e in run.named("generate_progress")]
        self.assertEqual(progress, [0.03, 0.05, 0.92])
        first_load = next(i for i, e in enumerate(run.events) if e.get("stage") == "voxcpm.worker.load.start")
        asr_done = next(i for i, e in enumerate(run.events) if e.get("stage") == "voxcpm.worker.asr.done")
        self.assertLess(asr_done, first_load)
        self.assertEqual(run.calls_to("funasr.AutoModel")[0]["model"], str(shared))
        self.assertEqual(run.calls_to("voxcpm.generate")[0]["prompt_text"], "你好世界")
        self.assertTrue(run.stage("voxcpm.worker.asr.load.done")[0]["packaged_model"])

    def test_transcription_needs_a_local_sensevoice_folder(self):
        run = self.run_worker([generate(reference_audio=self.reference())])
        self.assertIn("未找到 SenseVoiceSmall 模型，无法识别参考音频文本。", run.errors()[0]["detail"])
        self.assertEqual(run.calls_to("funasr.AutoModel"), [])


class ThreadsTest(WorkerTest):
    SCRIPT = "quillmar_voxcpm_worker.py"

    def ready(self, env):
        return self.run_worker([], env=env).named("ready")[0]

    def test_thread_count_and_its_source(self):
        available = len(os.sched_getaffinity(0))
        cases = [
            ({"QUILLMAR_AI_CPU_THREADS": "3", "VOXCPM_CPU_THREADS": "5"}, 3, "QUILLMAR_AI_CPU_THREADS"),
            ({"QUILLMAR_AI_CPU_THREADS": "0", "VOXCPM_CPU_THREADS": "5"}, 5, "VOXCPM_CPU_THREADS"),
            ({"QUILLMAR_AI_CPU_THREADS": "abc"}, available, "os.sched_getaffinity.high_performance"),
            ({"QUILLMAR_AI_CPU_PROFILE": " Balanced "}, math.ceil(available / 2), "os.sched_getaffinity.balanced"),
            ({"QUILLMAR_AI_CPU_PROFILE": " HIGH_PERFORMANCE "}, available, "os.sched_getaffinity.high_performance"),
        ]
        for env, count, source in cases:
            with self.subTest(env=env):
                ready = self.ready(env)
                self.assertEqual((ready["cpu_threads"], ready["cpu_thread_source"]), (count, source))

    def test_thread_variables_and_torch_settings(self):
        run = self.run_worker([{"command": "load", "id": 1}],
                              env={"QUILLMAR_AI_CPU_THREADS": "3", "QUILLMAR_AI_INTEROP_THREADS": "2",
                                   "MKL_NUM_THREADS": "9"})
        environment = run.calls_to("voxcpm.from_pretrained")[0]["environment"]
        self.assertEqual(environment, {
            "OMP_NUM_THREADS": "3", "MKL_NUM_THREADS": "9", "OPENBLAS_NUM_THREADS": "3", "NUMEXPR_NUM_THREADS": "3",
            "VECLIB_MAXIMUM_THREADS": "3", "OMP_WAIT_POLICY": "PASSIVE", "OMP_DYNAMIC": "FALSE",
            "MKL_DYNAMIC": "FALSE", "KMP_BLOCKTIME": "0", "TOKENIZERS_PARALLELISM": "false",
            "NO_PROXY": "127.0.0.1,localhost,::1", "no_proxy": "127.0.0.1,localhost,::1",
            "GRADIO_ANALYTICS_ENABLED": "False"})
        threads = run.stage("voxcpm.worker.cpu_threads")[0]
        self.assertEqual((threads["torch_num_threads"], threads["torch_num_interop_threads"],
                          threads["torch_parallelism_configured"]), (3, 2, True))

    def test_an_interop_refusal_is_recorded(self):
        run = self.run_worker([{"command": "load"}], env={"STUB_TORCH_INTEROP_REFUSE": "1"})
        threads = run.stage("voxcpm.worker.cpu_threads")[0]
        self.assertIn("interop", threads["torch_interop_warning"])
        self.assertTrue(threads["torch_parallelism_configured"])


class CompatibilityTest(WorkerTest):
    SCRIPT = "quillmar_voxcpm_worker.py"

    def test_sentencepiece_statuses(self):
        # The start-up check installs the stand-in; the load then finds it in place.
        for mode, status in (("missing", "missing"), ("native_failure", "stub")):
            with self.subTest(mode):
                run = self.run_worker([{"command": "load"}], env={"STUB_SENTENCEPIECE": mode})
                self.assertIn(f"sentencepiece import status: {status}", self.log_text("voxcpm_worker.log"))
                self.assertEqual(run.stage("voxcpm.worker.sentencepiece")[0]["status"], "stub")
        run = self.run_worker([{"command": "load"}])
        self.assertEqual(run.stage("voxcpm.worker.sentencepiece"), [])

    def test_a_native_library_failure_gets_the_macos_message(self):
        failure = "dlopen failed: sentencepiece libc++.1.dylib"
        run = self.run_worker([generate(mode="design")], env={"STUB_VOXCPM_LOAD_FAILS": failure})
        self.assertEqual(run.errors()[0]["message"], MACOS_TOO_OLD)
        run = self.run_worker([generate(mode="design")], env={"STUB_VOXCPM_LOAD_FAILS": "disk full"})
        self.assertEqual(run.errors()[0]["message"], "生成失败")

    def test_attention_without_gqa_is_wrapped_once(self):
        run = self.run_worker([{"command": "load"}, {"command": "load"}], env={"STUB_TORCH_OLD_SDPA": "1"})
        self.assertEqual([e["torch_version"] for e in run.stage("voxcpm.worker.sdpa_gqa_compat")], ["2.0.0-stub"])
        run = self.run_worker([{"command": "load"}])
        self.assertEqual(run.stage("voxcpm.worker.sdpa_gqa_compat"), [])

    def test_mps_mode(self):
        refused = self.run_worker([{"command": "load", "id": 1}], args=self.model_args() + ["--runtime-mode", "mps"])
        self.assertIn("当前机器没有可用的 Apple Silicon MPS 后端", refused.errors()[0]["detail"])
        run = self.run_worker([{"command": "load"}], args=self.model_args() + ["--runtime-mode", "mps"],
                              env={"STUB_TORCH_MPS_AVAILABLE": "1", "QUILLMAR_VOXCPM_RUNTIME_MODE": " MPS "})
        load = run.calls_to("voxcpm.from_pretrained")[0]
        self.assertEqual((load["optimize"], load["device"]), (True, "mps"))
        self.assertEqual(run.stage("voxcpm.worker.mps_vae_encode_cpu_patch")[0]["device"], "mps")
        self.assertIn("Worker starting with runtime_mode=mps", self.log_text("voxcpm_mps_worker.log"))


class LogTest(WorkerTest):
    SCRIPT = "quillmar_voxcpm_worker.py"

    def test_log_lines_hide_the_user_name_while_events_keep_it(self):
        model = "/home/alice/engines/voxcpm/models/checkpoints"
        run = self.run_worker([{"command": "ping", "id": {"path": "/Users/bob/x", "list": ["C:\\Users\\Carol\\y"]}}],
                              args=["--model-dir", model])
        self.assertEqual(run.named("ready")[0]["model_dir"], model)
        log = self.log_text("voxcpm_worker.log")
        self.assertIn("VoxCPM worker started, log file: ", log)
        self.assertIn("/home/<user>/engines/voxcpm", log)
        self.assertIn("/Users/<user>/x", log)
        self.assertIn("C:\\\\Users\\\\<user>\\\\y", log)
        self.assertNotIn("alice", log)
        self.assertNotIn("bob", log)
        self.assertRegex(log, r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] ")

    def test_errors_are_logged_with_their_detail_lines(self):
        self.run_worker([generate(text="")])
        log = self.log_text("voxcpm_worker.log")
        self.assertIn("[ERROR] Error: 生成失败", log)
        self.assertIn("[ERROR]   ValueError: missing text", log)
        self.assertIn("[ERROR] Failed request: ", log)

    def test_the_log_rotates_at_10_mib_keeping_three(self):
        folder = self.home / ".local/state/quillmar/logs"
        folder.mkdir(parents=True)
        log = folder / "voxcpm_worker.log"
        log.write_bytes(b"a" * (10 * 1024 * 1024))
        for index, text in ((1, "one"), (2, "two"), (3, "three")):
            Path(f"{log}.{index}").write_text(text)
        self.run_worker([])
        self.assertEqual(Path(f"{log}.3").read_text(), "two")
        self.assertEqual(Path(f"{log}.2").read_text(), "one")
        self.assertEqual(Path(f"{log}.1").stat().st_size, 10 * 1024 * 1024)
        self.assertIn("VoxCPM worker started", log.read_text(encoding="utf-8"))

    def test_a_log_that_cannot_be_set_up_warns_once_and_the_worker_runs(self):
        state = self.home / ".local/state"
        state.mkdir(parents=True)
        (state / "quillmar").write_text("a file where the folder should be")
        run = self.run_worker([{"command": "ping", "id": 1}])
        self.assertIn("Warning: failed to setup logging:", run.stderr)
        self.assertEqual([e["event"] for e in run.events], ["ready", "pong"])


if __name__ == "__main__":
    unittest.main()
