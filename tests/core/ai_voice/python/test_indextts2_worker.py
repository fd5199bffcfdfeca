"""The IndexTTS2 worker under the stub engine modules and a stub pipeline in its model folder."""
import shutil
import unittest

from worker_harness import STUBS, WorkerTest

MODEL_FILES = (
    "config.yaml", "bpe.model", "apple_mlx/weights/gpt_full/manifest.json",
    "apple_mlx/weights/native/s2mel/weights-0000.safetensors",
    "apple_mlx/weights/native/bigvgan/weights-0000.safetensors",
    "apple_mlx/weights/native/campplus/weights-0000.safetensors",
    "apple_mlx/weights/native/reference_stats/weights-0000.safetensors",
    "apple_mlx/weights/native/emotion_vectors/weights-0000.safetensors",
    "hf_cache/models--facebook--w2v-bert-2.0/blobs/eb890c9660ed6e3414b6812e27257b8ce5454365d5490d3ad581ea60b93be043",
    "hf_cache/models--amphion--MaskGCT/blobs/ec947271175d8cad75ec37e83aa487e27c97a0f72a303393772da5ffa84bddf2",
)
APPLE = {"STUB_FAKE_APPLE_SILICON": "1"}


class IndexTTS2Test(WorkerTest):
    SCRIPT = "quillmar_indextts2_worker.py"

    def setUp(self):
        super().setUp()
        shutil.copytree(STUBS / "apple_mlx_template" / "apple_mlx", self.model_dir / "apple_mlx")
        for name in MODEL_FILES:
            path = self.model_dir / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("x")

    def generate(self, env=None, **fields):
        command = {"command": "generate", "id": "i", "text": "你好", "reference_audio": self.reference()}
        command.update(fields)
        return self.run_worker([command], env=dict(APPLE, **(env or {})))

    def synthesize_call(self, run):
        self.assertEqual(run.errors(), [])
        return run.calls_to("pipeline.synthesize")[0]

    def test_other_machines_are_refused_before_the_arguments(self):
        for args in (self.model_args(), []):
            with self.subTest(args=args):
                run = self.run_worker([{"command": "ping"}], args=args)
                self.assertEqual(run.status, 1)
                self.assertEqual([e["event"] for e in run.events], ["error"])
                self.assertEqual(run.events[0]["message"], "语音服务异常退出")
                self.assertIsNone(run.events[0]["request_id"])
                self.assertIn("IndexTTS2 仅支持 Apple Silicon。", run.events[0]["detail"])

    def test_the_pipeline_is_imported_from_the_model_folder_offline(self):
        ready = self.first_line_before_input(env=dict(APPLE, INDEXTTS2_CPU_THREADS="2"))
        self.assertEqual(ready, {"event": "ready", "model_dir": str(self.model_dir.resolve()), "cpu_threads": 2,
                                 "cpu_thread_source": "INDEXTTS2_CPU_THREADS"})
        run = self.run_worker([{"command": "load", "id": 1}, {"command": "load", "id": 2}], env=APPLE)
        init = run.calls_to("pipeline.init")
        self.assertEqual(len(init), 1)
        self.assertTrue(init[0]["module_file"].startswith(str(self.model_dir.resolve())))
        self.assertEqual((init[0]["allow_torch_fallback"], init[0]["hf_hub_offline"], init[0]["transformers_offline"]),
                         (False, "1", "1"))
        self.assertEqual([(e["value"], e["desc"]) for e in run.named("load_progress")], [(0.5, "loading"), (1.0, "loading")])
        self.assertNotIn("request_id", run.named("load_progress")[0])
        self.assertEqual([e["request_id"] for e in run.named("loaded")], [1, 2])

    def test_incomplete_weights(self):
        (self.model_dir / "bpe.model").unlink()
        run = self.generate()
        self.assertIn("IndexTTS2 原生权重不完整。请先在模型目录运行 python -m apple_mlx.convert_native --model-dir .",
                      run.errors()[0]["detail"])

    def test_modes(self):
        for mode, used in (("", "ultimate"), ("ULTIMATE", "ultimate"), (" Clone ", "clone"), ("anything", "ultimate")):
            with self.subTest(mode=mode):
                run = self.generate(mode=mode)
                self.assertEqual(run.stage("indextts2.worker.generate.start")[0]["mode"], used)
        errors = self.generate(mode="Design").errors()
        self.assertIn("IndexTTS2 不支持无参考声音设计。", errors[0]["detail"])

    def test_emotion_sources_and_weight(self):
        eight = [0.1] * 8
        emo_audio = self.reference("emo.wav")
        cases = [
            ({"emo_vector": "[0,1,0,0,0,0,0,0.5]", "emo_text": "开心"}, ([0, 1, 0, 0, 0, 0, 0, 0.5], None, None), 1.0),
            ({"emo_vector": eight, "emo_audio": "/no/such.wav"}, (eight, None, None), 1.0),
            ({"emo_vector": "", "emo_text": " 开心 ", "emo_audio": emo_audio}, (None, "开心", None), 1.0),
            ({"emo_audio": emo_audio, "emo_weight": "0.5"}, (None, None, emo_audio), 0.5),
            ({"emo_vector": None, "emo_weight": " "}, (None, None, None), 1.0),
            ({"emo_weight": 0}, (None, None, None), 0.0),
        ]
        for fields, (vector, text, audio), weight in cases:
            with self.subTest(fields=fields):
                call = self.synthesize_call(self.generate(**fields))
                self.assertEqual((call["emotion_vector"], call["emotion_text"], call["emotion_audio"],
                                  call["emotion_alpha"]), (vector, text, audio, weight))

    def test_emotion_refusals(self):
        cases = [
            ({"emo_vector": [0.1] * 7}, "emo_vector must contain eight numbers"),
            ({"emo_vector": [0.1] * 7 + ["x"]}, "emo_vector must contain eight numbers"),
            ({"emo_vector": "[1, 2"}, "JSONDecodeError"),
            ({"emo_weight": -1}, "emo_weight must be a number >= 0"),
            ({"emo_weight": "strong"}, "emo_weight must be a number >= 0"),
            ({"emo_audio": "/no/such.wav"}, "情感参考音频不存在：/no/such.wav"),
            ({"reference_audio": ""}, "IndexTTS2 需要参考音频。"),
            ({"reference_audio": "/no/ref.wav"}, "参考音频不存在：/no/ref.wav"),
            ({"text": ""}, "missing text"),
        ]
        for fields, text in cases:
            with self.subTest(fields=fields):
                errors = self.generate(**fields).errors()
                self.assertEqual((errors[0]["request_id"], errors[0]["message"]), ("i", "生成失败"))
                self.assertIn(text, errors[0]["detail"])

    def test_sampling_overrides(self):
        call = self.synthesize_call(self.generate())
        defaults = {"max_mel_tokens": 1500, "temperature": 0.8, "top_k": 30, "top_p": 0.8, "repetition_penalty": 10.0,
                    "diffusion_steps": 25, "inference_cfg_rate": 0.7}
        self.assertEqual({k: call[k] for k in defaults}, defaults)
        fields = {"max_mel_tokens": "2000", "temperature": 0, "top_k": "25.0", "top_p": "0.5",
                  "repetition_penalty": -3, "diffusion_steps": True, "inference_cfg_rate": 0}
        call = self.synthesize_call(self.generate(**fields))
        self.assertEqual({k: call[k] for k in defaults},
                         {"max_mel_tokens": 2000, "temperature": 0.8, "top_k": 30, "top_p": 0.5,
                          "repetition_penalty": 10.0, "diffusion_steps": 25, "inference_cfg_rate": 0})

    def test_the_generated_path_is_the_pipelines(self):
        other = self.dir / "elsewhere.wav"
        run = self.generate(env={"STUB_PIPELINE_OUTPUT": str(other)}, output_path=str(self.dir / "asked.wav"))
        self.assertEqual(run.named("generated")[0], {"event": "generated", "request_id": "i",
                                                     "output_path": str(other)})
        self.assertEqual(run.stage("indextts2.worker.generate.done")[0]["sample_rate"], 22050)
        progress = [(e["value"], e["desc"]) for e in run.named("generate_progress")]
        self.assertEqual(progress, [(0.05, "IndexTTS2 已加载，开始生成"), (0.0, "")])
        missing = self.generate(env={"STUB_PIPELINE_OUTPUT": "<none>"})
        self.assertIn("IndexTTS2 未产生输出文件：<none>", missing.errors()[0]["detail"])


if __name__ == "__main__":
    unittest.main()
