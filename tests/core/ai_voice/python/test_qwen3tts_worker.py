"""The Qwen3-TTS worker under the stub engine modules."""
import unittest

from worker_harness import WorkerTest


class Qwen3TTSTest(WorkerTest):
    SCRIPT = "quillmar_qwen3tts_worker.py"

    def generate(self, env=None, **fields):
        command = {"command": "generate", "id": "q", "text": "你好", "reference_audio": self.reference(),
                   "prompt_text": "参考文字"}
        command.update(fields)
        return self.run_worker([command], env=env)

    def test_ready_fields_and_threads(self):
        ready = self.first_line_before_input(env={"QWEN3TTS_CPU_THREADS": "4"})
        self.assertEqual(ready, {"event": "ready", "model_dir": str(self.model_dir.resolve()), "cpu_threads": 4,
                                 "cpu_thread_source": "QWEN3TTS_CPU_THREADS"})
        ready = self.run_worker([], env={"QUILLMAR_AI_CPU_THREADS": "2", "QWEN3TTS_CPU_THREADS": "4"}).named("ready")
        self.assertEqual(ready[0]["cpu_thread_source"], "QUILLMAR_AI_CPU_THREADS")

    def test_max_tokens(self):
        cases = [(None, 4096, "default"), ("", 4096, "default"), ("  ", 4096, "default"), (20000, 8192, "request"),
                 ("300", 300, "request"), (8192, 8192, "request")]
        for value, used, source in cases:
            with self.subTest(value=value):
                fields = {} if value is None else {"max_tokens": value}
                run = self.generate(**fields)
                start = run.stage("qwen3tts.worker.generate.start")[0]
                self.assertEqual((start["max_tokens"], start["max_tokens_source"]), (used, source))
                self.assertEqual(run.calls_to("qwen.generate")[-1]["max_tokens"], used)

    def test_refusals(self):
        cases = [
            ({"text": " "}, "missing text"),
            ({"reference_audio": " "}, "Qwen3-TTS 需要参考音频。"),
            ({"reference_audio": "/no/such.wav"}, "参考音频不存在：/no/such.wav"),
            ({"prompt_text": ""}, "Qwen3-TTS 需要参考音频文字稿。"),
            ({"max_tokens": 0}, "max_tokens must be a positive integer"),
            ({"max_tokens": -5}, "max_tokens must be a positive integer"),
            ({"max_tokens": "abc"}, "max_tokens must be a positive integer"),
            ({"max_tokens": 2.5}, "max_tokens must be a positive integer"),
        ]
        for fields, text in cases:
            with self.subTest(fields=fields):
                errors = self.generate(**fields).errors()
                self.assertEqual(len(errors), 1)
                self.assertEqual((errors[0]["request_id"], errors[0]["message"]), ("q", "生成失败"))
                self.assertIn(text, errors[0]["detail"])

    def test_model_failures(self):
        cases = [
            ({"STUB_QWEN_CHUNKS": "24000:4:1,16000:4:1"}, "模型返回了不一致的采样率"),
            ({"STUB_QWEN_CHUNKS": ""}, "模型没有返回任何音频"),
            ({"STUB_QWEN_HAS_ENCODER": "0"}, "当前模型不具备音色克隆所需的语音编码器（model_type='base', has_encoder=False）。"),
            ({"STUB_QWEN_MODEL_TYPE": "custom"}, "（model_type='custom', has_encoder=True）。"),
            ({"STUB_MLX_MISSING": "1"}, "无法导入 mlx-audio: No module named 'mlx.core'\n请确认使用的是模型自带的 arm64 .venv（仅 Apple Silicon 支持）。"),
        ]
        for env, text in cases:
            with self.subTest(env=env):
                errors = self.generate(env=env).errors()
                self.assertIn(text, errors[0]["detail"])

    def test_a_generation_of_several_chunks(self):
        run = self.generate(env={"STUB_QWEN_CHUNKS": "24000:4:3,24000:2:2"}, seed=9, language=" ja ", max_tokens=5,
                            output_path=str(self.dir / "out" / "x.wav"))
        self.assertEqual(run.errors(), [])
        call = run.calls_to("qwen.generate")[0]
        self.assertEqual({k: call[k] for k in ("text", "ref_text", "lang_code", "temperature", "top_k", "top_p",
                                               "repetition_penalty", "verbose")},
                         {"text": "你好", "ref_text": "参考文字", "lang_code": "ja", "temperature": 0.9, "top_k": 50,
                          "top_p": 1.0, "repetition_penalty": 1.5, "verbose": False})
        self.assertEqual(run.calls_to("mlx.random.seed"), [{"call": "mlx.random.seed", "value": 9}])
        done = run.stage("qwen3tts.worker.generate.done")[0]
        self.assertEqual({k: done[k] for k in ("audio_samples", "duration_seconds", "chunk_count", "token_count",
                                               "max_tokens", "reached_max_tokens")},
                         {"audio_samples": 6, "duration_seconds": 0.0, "chunk_count": 2, "token_count": 5,
                          "max_tokens": 5, "reached_max_tokens": True})
        self.assertEqual(run.calls_to("mlx_audio.write")[0]["samples"], 6)
        self.assertIn("Qwen3-TTS generation reached max_tokens; output may still be truncated (token_count=5, "
                      "max_tokens=5)", self.log_text("qwen3tts_worker.log"))
        self.assertEqual(run.named("generated")[0]["output_path"], str(self.dir / "out" / "x.wav"))
        self.assertEqual([e["value"] for e in run.named("generate_progress")], [0.05, 0.92])

    def test_defaults_and_the_sampling_fix(self):
        run = self.generate(env={"STUB_QWEN_CHUNKS": "24000:4:"})
        self.assertEqual(run.calls_to("mlx.random.seed")[0]["value"], 0)
        self.assertEqual(run.calls_to("qwen.generate")[0]["lang_code"], "auto")
        self.assertIsNone(run.stage("qwen3tts.worker.generate.done")[0]["token_count"])
        # The wrapped sampler is always called without an end-of-speech token.
        self.assertEqual(run.calls_to("qwen.sampled_eos")[0]["value"], None)
        self.assertIn("legacy_eos_patch=True", self.log_text("qwen3tts_worker.log"))
        self.assertTrue((self.dir / "outputs" / "quillmar_qwen3tts.wav").is_file())


if __name__ == "__main__":
    unittest.main()
