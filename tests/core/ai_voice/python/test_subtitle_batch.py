"""The subtitle batch script: its pure steps on their own, and whole runs under Debian's
/usr/bin/python3 with the real NumPy and soundfile and a stub recogniser (librosa is
absent here, so the energy split is the path that runs)."""
import importlib.util
import json
import math
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy as np
import soundfile

HERE = Path(__file__).resolve().parent
SUBTITLE_STUBS = HERE / "subtitle_stubs"
SCRIPT = HERE.parents[3] / "resources" / "ai" / "subtitle_batch.py"

_found = importlib.util.spec_from_file_location("subtitle_batch", SCRIPT)
batch = importlib.util.module_from_spec(_found)
_found.loader.exec_module(batch)

RATE = 16000


def tone(seconds, rate=RATE, level=0.5):
    t = np.arange(int(round(seconds * rate))) / rate
    return (level * np.sin(2 * math.pi * 440 * t)).astype(np.float32)


def silence(seconds, rate=RATE):
    return np.zeros(int(round(seconds * rate)), dtype=np.float32)


class PureStepsTest(unittest.TestCase):
    def test_tags_are_removed_and_the_text_trimmed(self):
        for raw, clean in (("<|zh|><|NEUTRAL|><|Speech|> 你好<|x|>世界 ", "你好世界"), ("<|a|>", ""),
                           ("a <| b |> c", "a  c"), ("<|unclosed", "<|unclosed"), (None, "")):
            with self.subTest(raw=raw):
                self.assertEqual(batch.clean_text(raw), clean)

    def test_times_round_half_to_even(self):
        # 16 samples are one millisecond: 8 samples are exactly half of one.
        for position, ms in ((0, 0), (8, 0), (24, 2), (40, 2), (56, 4), (9, 1), (16000, 1000)):
            with self.subTest(position=position):
                self.assertEqual(batch.sample_ms(position), ms)

    def test_linear_resampling_to_16k(self):
        cases = (
            (np.array([0, 1, 2, 3], dtype=np.float32), 32000, [0.0, 3.0]),
            (np.array([0, 1], dtype=np.float32), 8000, [0.0, 1 / 3, 2 / 3, 1.0]),
            (np.array([5], dtype=np.float32), 48000, [5.0]),  # at least one sample
            (np.array([1, 2, 3], dtype=np.float32), RATE, [1.0, 2.0, 3.0]),
        )
        for samples, rate, expected in cases:
            with self.subTest(rate=rate, count=len(samples)):
                np.testing.assert_allclose(batch.resample_linear(samples, rate), expected, rtol=1e-6)
        self.assertEqual(len(batch.resample_linear(np.zeros(44100, dtype=np.float32), 44100)), RATE)

    def test_resampling_in_blocks_matches_one_interpolation(self):
        old_block = batch.BLOCK
        batch.BLOCK = 1000
        try:
            samples = np.random.default_rng(7).standard_normal(48001).astype(np.float32)
            got = batch.resample_linear(samples, 48000)
            target = int(round(48001 * RATE / 48000))
            expected = np.interp(np.linspace(0.0, 48000, target), np.arange(48001), samples)
            np.testing.assert_allclose(got, expected, rtol=1e-5, atol=1e-6)
            levels = batch.energy_intervals(np.concatenate([silence(0.5), tone(0.5), silence(0.5)]))
            batch.BLOCK = old_block
            self.assertEqual(levels, batch.energy_intervals(np.concatenate([silence(0.5), tone(0.5), silence(0.5)])))
        finally:
            batch.BLOCK = old_block

    def test_energy_split_finds_the_loud_run(self):
        samples = np.concatenate([silence(1), tone(1), silence(1)])
        intervals = batch.energy_intervals(samples)
        self.assertEqual(len(intervals), 1)
        start, end = intervals[0]
        self.assertTrue(RATE - 512 <= start <= RATE, start)
        self.assertTrue(2 * RATE <= end <= 2 * RATE + 512, end)
        self.assertEqual(start % 160, 0)
        self.assertEqual(batch.energy_intervals(silence(2)), [])
        self.assertEqual(batch.energy_intervals(np.zeros(0, dtype=np.float32)), [])

    def test_the_detection_rules(self):
        total = 10 * RATE
        cases = (
            ("shorter than 0.12 s is dropped", [(RATE, RATE + 1919)], []),
            ("0.12 s is kept and padded by 0.12 s on both sides", [(RATE, RATE + 1920)],
             [(RATE - 1920, RATE + 3840)]),
            ("padding is clipped to the audio", [(100, 5000)], [(0, 6920)]),
            ("a gap of 0.35 s after padding merges",
             [(RATE, RATE + 4000), (RATE + 4000 + 3840 + 5600, RATE + 4000 + 3840 + 5600 + 4000)],
             [(RATE - 1920, RATE + 4000 + 3840 + 5600 + 4000 + 1920)]),
            ("a gap of one sample more does not",
             [(RATE, RATE + 4000), (RATE + 4000 + 3840 + 5601, RATE + 4000 + 3840 + 5601 + 4000)],
             [(RATE - 1920, RATE + 5920), (RATE + 4000 + 3840 + 5601 - 1920, RATE + 4000 + 3840 + 5601 + 5920)]),
        )
        for name, intervals, pieces in cases:
            with self.subTest(name):
                self.assertEqual(batch.speech_pieces(intervals, total), pieces)

    def test_the_shortest_part_and_the_longest_piece(self):
        # Padding clipped by a short file: 0.25 s is kept, one sample less is dropped.
        self.assertEqual(batch.speech_pieces([(0, 2080)], 4000), [(0, 4000)])
        self.assertEqual(batch.speech_pieces([(0, 2079)], 3999), [])
        # 65 s go as 30 + 30 + 5 s; a remainder under 0.25 s is dropped.
        self.assertEqual(batch.speech_pieces([(0, 65 * RATE)], 65 * RATE),
                         [(0, 480000), (480000, 960000), (960000, 1040000)])
        self.assertEqual(batch.speech_pieces([(0, 60 * RATE + 3999)], 60 * RATE + 3999),
                         [(0, 480000), (480000, 960000)])


class ScriptRunTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quillmar-srt-script-test-"))
        self.model = self.dir / "sensevoice-small"
        self.model.mkdir()
        self.temp_parent = self.dir / "tmp"
        self.calls = self.dir / "calls.jsonl"

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def audio(self, name, samples, rate=RATE):
        path = self.dir / name
        soundfile.write(str(path), samples, rate)
        return str(path)

    def run_script(self, files, model=None, table=None, env=None):
        request = self.dir / "request.json"
        request.write_text(json.dumps([{"path": "shown:" + os.path.basename(f), "audio_path": f} for f in files],
                                      ensure_ascii=False), encoding="utf-8")
        environment = {k: v for k, v in os.environ.items() if not k.startswith(("STUB_", "PYTHON"))}
        environment.update({"PYTHONPATH": str(SUBTITLE_STUBS), "PYTHONDONTWRITEBYTECODE": "1",
                            "STUB_CALLS": str(self.calls), "STUB_ASR_TABLE": json.dumps(table or {})})
        environment.update(env or {})
        done = subprocess.run(["/usr/bin/python3", "-c", SCRIPT.read_text(encoding="utf-8"), str(request),
                               str(model or self.model), "cpu", str(self.temp_parent)],
                              capture_output=True, text=True, encoding="utf-8", env=environment, timeout=120)
        events = [json.loads(line) for line in done.stdout.splitlines()]
        return done, events

    def generate_calls(self):
        if not self.calls.exists():
            return []
        calls = [json.loads(line) for line in self.calls.read_text(encoding="utf-8").splitlines()]
        return [c for c in calls if c["call"] == "funasr.generate"]

    def test_each_file_is_started_then_completed(self):
        speech = self.audio("speech.wav", np.concatenate([silence(0.5), tone(1.0), silence(0.5)]))
        done, events = self.run_script([speech], table={"1": {"text": "<|zh|><|NEUTRAL|> 你好 "}})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([e["event"] for e in events], ["started", "completed"])
        self.assertEqual(events[0], {"event": "started", "path": "shown:speech.wav"})
        completed = events[1]
        self.assertIsNone(completed["error"])
        self.assertEqual(len(completed["segments"]), 1)
        segment = completed["segments"][0]
        self.assertEqual(segment["text"], "你好")
        self.assertTrue(isinstance(segment["start_ms"], int) and isinstance(segment["end_ms"], int))
        self.assertTrue(350 <= segment["start_ms"] <= 400, segment)
        self.assertTrue(1500 <= segment["end_ms"] <= 1660, segment)
        calls = self.generate_calls()
        self.assertEqual(calls[0]["language"], "auto")
        self.assertTrue(calls[0]["use_itn"])
        self.assertEqual(calls[0]["subtype"], "PCM_16")
        self.assertEqual(calls[0]["input"], "segment-00000.wav")
        self.assertEqual(os.listdir(self.temp_parent), [], "the piece folder is removed")

    def test_a_65_second_part_goes_as_30_30_and_5_seconds(self):
        speech = self.audio("long.wav", tone(65.0))
        done, events = self.run_script([speech])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([c["frames"] for c in self.generate_calls()], [480000, 480000, 80000])
        self.assertEqual([(s["start_ms"], s["end_ms"], s["text"]) for s in events[1]["segments"]],
                         [(0, 30000, "第1段"), (30000, 60000, "第2段"), (60000, 65000, "第3段")])

    def test_failures_of_one_file_let_the_next_go_on(self):
        quiet = self.audio("quiet.wav", silence(2.0))
        broken = self.dir / "broken.wav"
        broken.write_bytes(b"RIFF but not audio")
        nothing = self.audio("nothing.wav", tone(1.0))
        stereo = self.audio("stereo.wav", np.stack([tone(1.0, 48000), tone(1.0, 48000)], axis=1), 48000)
        done, events = self.run_script([quiet, str(broken), nothing, stereo], table={"1": {"text": "<|zh|>  "}})
        self.assertEqual(done.returncode, 0, done.stderr)
        completed = [e for e in events if e["event"] == "completed"]
        self.assertEqual([e["path"] for e in completed],
                         ["shown:quiet.wav", "shown:broken.wav", "shown:nothing.wav", "shown:stereo.wav"])
        self.assertEqual(completed[0]["error"], "未识别出可用字幕。")
        self.assertTrue(completed[1]["error"])
        self.assertEqual(completed[2]["error"], "未识别出可用字幕。", "an empty text is no segment")
        self.assertIsNone(completed[3]["error"])
        for event in completed[:3]:
            self.assertEqual(event["segments"], [])
        self.assertEqual(self.generate_calls()[-1]["samplerate"], RATE)

    def test_a_model_that_is_not_a_folder_is_refused(self):
        done, events = self.run_script([self.audio("a.wav", tone(1.0))], model="iic/SenseVoiceSmall")
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(events, [])
        self.assertIn("尚未找到 SenseVoiceSmall。", done.stderr)

    def test_a_model_that_fails_to_load_ends_the_script(self):
        done, events = self.run_script([self.audio("a.wav", tone(1.0))], env={"STUB_ASR_LOAD_FAIL": "1"})
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(events, [])
        self.assertIn("stub model failed to load", done.stderr)


if __name__ == "__main__":
    unittest.main()
