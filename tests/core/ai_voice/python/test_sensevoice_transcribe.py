"""The inline reference-transcription script under the stub funasr."""
import json
import subprocess
import unittest

from worker_harness import SCRIPTS, WorkerTest


class TranscribeTest(WorkerTest):
    def transcribe(self, model, env=None):
        script = (SCRIPTS / "quillmar_sensevoice_transcribe.py").read_text(encoding="utf-8")
        return subprocess.run(["/usr/bin/python3", "-c", script, self.reference(), model, "cpu", str(self.dir)],
                              capture_output=True, text=True, encoding="utf-8", env=self.environment(env),
                              timeout=60)

    def test_the_text_after_the_last_tag(self):
        for recognised, expected in (("<|zh|><|NEUTRAL|>你好世界", "你好世界"), ("  plain  ", "plain"), ("<none>", "")):
            with self.subTest(recognised=recognised):
                done = self.transcribe(str(self.model_dir), env={"STUB_ASR_TEXT": recognised})
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, json.dumps({"text": expected}, ensure_ascii=False) + "\n")
        calls = [c for c in self.run_calls() if c["call"] == "funasr.AutoModel"]
        self.assertEqual(calls[-1], {"call": "funasr.AutoModel", "model": str(self.model_dir), "disable_update": True,
                                     "log_level": "ERROR", "device": "cpu"})

    def test_a_model_hub_id_is_refused(self):
        done = self.transcribe("iic/SenseVoiceSmall")
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(done.stdout, "")
        self.assertIn("尚未找到 SenseVoiceSmall。", done.stderr)

    def run_calls(self):
        return [json.loads(line) for line in self.calls.read_text(encoding="utf-8").splitlines()]


if __name__ == "__main__":
    unittest.main()
