"""The Resolve companion's own parts, under Debian's /usr/bin/python3 with the fake
DaVinciResolveScript module: timecode arithmetic, the numbers of the signed text, one
instance per user and per interpreter, and the stop once Resolve has been gone.

  resolve_companion_test.py COMPANION FAKE_MODULE_DIR
"""
import builtins
import contextlib
import importlib.util
import io
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

COMPANION = os.path.abspath(sys.argv.pop(1))
FAKE_DIR = os.path.abspath(sys.argv.pop(1))


def load_companion():
    spec = importlib.util.spec_from_file_location("quillmar_resolve_spot", COMPANION)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


spot = load_companion()


class TimecodeTest(unittest.TestCase):
    def test_end_timecodes(self):
        # (frame rate, start timecode, sample frames, sample rate, end timecode)
        cases = [
            (29.97, "00:00:59;28", 3203, 48000, "00:01:00;02"),  # 2 timeline frames
            (25.0, "01:00:00:00", 48000, 48000, "01:00:01:00"),
            (59.94, "00:09:59;58", 1601, 48000, "00:10:00;00"),  # 2 frames, no drop at minute 10
            (23.976, "00:00:00:23", 2002, 48000, "00:00:01:00"),  # nominal 24
            (24.0, "00:00:00:00", 1, 48000, "00:00:00:01"),  # never shorter than one frame
        ]
        for rate, start, frames, sample_rate, end in cases:
            with self.subTest(rate=rate, start=start):
                first, drop = spot.timecode_to_frames(start, rate)
                duration = spot.duration_frames(frames, sample_rate, rate)
                self.assertEqual(spot.frames_to_timecode(first + duration, rate, drop), end)

    def test_nominal_rates(self):
        for rate, nominal in [(23.976, 24), (29.97, 30), (59.94, 60), (25.0, 25), (0.2, 1), (24.5, 24)]:
            with self.subTest(rate=rate):
                self.assertEqual(spot.nominal_rate(rate), nominal)

    def test_timecode_to_frames(self):
        cases = [
            ("00:01:00;02", 29.97, (1800, True)),
            ("00:10:00;00", 29.97, (17982, True)),
            ("01:00:00:00", 25.0, (90000, False)),
            ("00:00:10", 25.0, (0, False)),  # three fields
            ("aa:00:00:00", 25.0, (0, False)),
            (None, 25.0, (0, False)),
        ]
        for text, rate, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(spot.timecode_to_frames(text, rate), expected)

    def test_drop_frame_round_trip(self):
        for rate in (29.97, 59.94):
            for frame in range(0, 200000, 997):
                text = spot.frames_to_timecode(frame, rate, True)
                self.assertEqual(spot.timecode_to_frames(text, rate), (frame, True), text)

    def test_frame_rate_of_the_timeline(self):
        for setting, rate in [("29.97", 29.97), ("0", 24.0), ("-5", 24.0), ("abc", 24.0), (None, 24.0)]:
            with self.subTest(setting=setting):
                fake = type("Timeline", (), {"GetSetting": lambda self, name: setting})()
                self.assertEqual(spot.frame_rate(fake), rate)


class CanonicalTextTest(unittest.TestCase):
    def test_numbers(self):
        cases = [
            (None, ""), ("", ""), ("  ", ""), (True, "1"), (False, "0"), (48000, "48000"), (-3, "-3"),
            (48000.0, "48000"), (0.1, "0.1"), (1.0 / 3.0, "0.333333333333333"), (" 12 ", "12"),
            ("12.0", "12"), ("1e3", "1000"), ("abc", "abc"), (" x ", "x"), ("nan", "nan"),
            (12345678901234567890, "12345678901234567890"),
        ]
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(spot.canonical_number(value), text)

    def test_request_text(self):
        request = {"type": "spot", "file": " /a b.wav", "total_frames": 48000, "sample_rate": 48000.0,
                   "track_index": None, "nonce": "n-1", "auth": "x"}
        self.assertEqual(spot.canonical_request(request),
                         "v1|req|spot|n-1|file= /a b.wav|total_frames=48000|sample_rate=48000|track_index=")

    def test_signature_of_a_known_text(self):
        # HMAC-SHA256 keyed with the 64 characters themselves.
        token = "0" * 64
        signature = spot.sign(token, "v1|res|n|ok|")
        self.assertEqual(len(signature), 64)
        self.assertEqual(signature, spot.sign(token, "v1|res|n|ok|"))
        self.assertNotEqual(signature, spot.sign("1" + "0" * 63, "v1|res|n|ok|"))


sys.path.insert(0, FAKE_DIR)
import DaVinciResolveScript as fake  # noqa: E402


def write_token(folder, token):
    """The session token as the program writes it: readable by this user only."""
    path = os.path.join(folder, spot.SESSION_FILE_NAME)
    with open(path, "w") as handle:
        handle.write(token)
    os.chmod(path, 0o600)


class ExchangeCheckTest(unittest.TestCase):
    """A request signed with the token found is still refused, unread, uncarried out and
    unanswered, when the folder or the token file may be another user's: in a folder others
    can write into, or behind a link, the token itself may be theirs. The output says why."""

    TOKEN = "ab12" * 16

    def serve(self, prepare):
        """The folder after one pass over a signed ping, and what the companion said."""
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        folder = os.path.join(home.name, "resolve_spot")
        os.mkdir(folder, 0o700)
        write_token(folder, self.TOKEN)
        folder = prepare(folder) or folder
        request = {"type": "ping", "file": None, "total_frames": None, "sample_rate": None, "track_index": None,
                   "nonce": os.urandom(16).hex()}
        request["auth"] = spot.sign(self.TOKEN, spot.canonical_request(request))
        with open(os.path.join(folder, "r.req.json"), "w") as handle:
            json.dump(request, handle)
        with open(os.path.join(folder, "r.req.ready"), "w") as handle:
            handle.write("ready")
        resolve = fake.FakeResolve({"page": "edit", "project": {"name": "P", "timeline": {"frame_rate": "25"}}})
        output = io.StringIO()
        with contextlib.redirect_stdout(output):
            spot.serve_pending(folder, resolve)
        return folder, output.getvalue()

    def test_each_untrusted_folder_or_token_is_refused_with_its_reason(self):
        def open_folder(folder):
            os.chmod(folder, 0o777)

        def linked_folder(folder):
            os.rename(folder, folder + "-real")
            os.symlink(folder + "-real", folder)

        def open_token(folder):
            os.chmod(os.path.join(folder, ".session"), 0o644)

        def linked_token(folder):
            os.rename(os.path.join(folder, ".session"), os.path.join(folder, "elsewhere"))
            os.symlink("elsewhere", os.path.join(folder, ".session"))

        def strangers_token(folder):
            os.chown(os.path.join(folder, ".session"), 4242, -1)

        cases = [
            ("folder open to everyone", open_folder, "交换目录 {} 的权限为 0777，其他用户也能改动其中的文件；应为 0700，已拒绝使用"),
            ("folder a link", linked_folder, "交换目录 {} 是一个链接，已拒绝使用"),
            ("token readable by others", open_token, "会话令牌文件 {}/.session 的权限为 0644，其他用户也能读取；应为 0600，已拒绝使用"),
            ("token a link", linked_token, "会话令牌文件 {}/.session 是一个链接，已拒绝使用"),
        ]
        if os.geteuid() == 0:
            cases.append(("token of another user", strangers_token,
                          "会话令牌文件 {}/.session 属于另一个用户（uid 4242），已拒绝使用"))
        for label, prepare, text in cases:
            with self.subTest(label):
                folder, said = self.serve(prepare)
                self.assertEqual(said, "[{}] {}\n".format(spot.TITLE, text.format(folder)))
                self.assertEqual([n for n in os.listdir(folder) if n.startswith("r.")], [],
                                 "the request is gone and nothing was answered")

    def test_a_trusted_folder_and_token_are_served(self):
        folder, said = self.serve(lambda folder: None)
        with open(os.path.join(folder, "r.res.json")) as handle:
            self.assertTrue(json.load(handle)["ok"])
        self.assertEqual(said, "")


class ReplayTest(unittest.TestCase):
    """A signed request is carried out once: a copy written again is refused."""

    TOKEN = "ab12" * 16

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.write_token(self.TOKEN)
        self.resolve = fake.FakeResolve({"page": "edit", "project": {"name": "P", "timeline": {"frame_rate": "25"}}})

    def write_token(self, token):
        write_token(self.folder.name, token)

    def answer(self, nonce, token=TOKEN):
        request = {"type": "ping", "file": None, "total_frames": None, "sample_rate": None, "track_index": None,
                   "nonce": nonce}
        request["auth"] = spot.sign(token, spot.canonical_request(request))
        path = os.path.join(self.folder.name, "r.req.json")
        with open(path, "w") as handle:
            json.dump(request, handle)
        return spot.answer_request(self.folder.name, path, self.resolve)

    def test_a_replay_is_refused_and_fresh_requests_are_served(self):
        first = self.answer("11111111-2222-4333-8444-555555555555")
        self.assertTrue(first["ok"], first.get("error"))
        replay = self.answer("11111111-2222-4333-8444-555555555555")
        error = "Quillmar Resolve Spot 请求已被处理过，拒绝重放。"
        self.assertEqual(replay["error"], error)
        self.assertEqual(replay["auth"], spot.sign(self.TOKEN, spot.canonical_response(
            "11111111-2222-4333-8444-555555555555", False, error)))
        self.assertTrue(self.answer("22222222-2222-4333-8444-555555555555")["ok"])
        # A new session's token: its requests are its own.
        self.write_token("cd34" * 16)
        self.assertTrue(self.answer("11111111-2222-4333-8444-555555555555", "cd34" * 16)["ok"])


class EditSpotTest(unittest.TestCase):
    """Where the Edit page's clip goes: the record frame from the playhead and the timeline's start."""

    def spot(self, timeline, **root):
        state = dict(root, page="edit", project={"name": "P", "timeline": timeline})
        with tempfile.NamedTemporaryFile(suffix=".wav") as wav:
            answer = spot._handle_spot(fake.FakeResolve(state), {"file": wav.name, "total_frames": 48000,
                                                                  "sample_rate": 48000, "track_index": 1})
        appended = [c["args"][0][0] for c in state.get("calls", []) if c["call"] == "AppendToTimeline"]
        return answer, appended

    def test_record_frames(self):
        base = {"frame_rate": "25", "start_timecode": "01:00:00:00", "start_frame": 90000,
                "current_timecode": "01:00:02:00", "audio_tracks": 1}
        # (label, timeline changes, fake changes, record frame, end timecode)
        cases = [
            ("start timecode", {}, {}, 90050, "01:00:03:00"),
            ("start from the setting", {}, {"missing": ["GetStartTimecode"]}, 90050, "01:00:03:00"),
            ("playhead before the start", {"current_timecode": "00:59:00:00"}, {}, 90000, "01:00:01:00"),
            ("unreadable start frame", {}, {"missing": ["GetStartFrame"]}, 50, "00:00:03:00"),
            ("drop frame", {"frame_rate": "29.97", "start_timecode": "00:00:00;00", "start_frame": 0,
                            "current_timecode": "00:00:59;28"}, {}, 1798, "00:01:01;00"),
        ]
        for label, changes, root, frame, end in cases:
            with self.subTest(label):
                answer, appended = self.spot(dict(base, **changes), **root)
                self.assertTrue(answer["ok"], answer.get("error"))
                self.assertEqual(appended[0]["recordFrame"], frame)
                self.assertEqual(answer["end_timecode"], end)

    def test_guarded_calls_name_the_method(self):
        state = {"page": "edit", "project": {"name": "P", "timeline": {"audio_tracks": 1}}}
        resolve = fake.FakeResolve(state)
        with self.assertRaisesRegex(RuntimeError, "Resolve API GetMediaPool 不可用"):
            state["missing"] = ["GetMediaPool"]
            with tempfile.NamedTemporaryFile(suffix=".wav") as wav:
                spot._handle_edit_spot(resolve, wav.name, 48000, 48000, 1)


class SingleInstanceTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.state = os.path.join(self.home.name, "resolve.json")
        with open(self.state, "w") as handle:
            json.dump({"page": "edit", "project": {"name": "P", "timeline": {"name": "T"}}}, handle)
        self.env = dict(os.environ, HOME=self.home.name, PYTHONPATH=FAKE_DIR,
                        QUILLMAR_FAKE_RESOLVE_STATE=self.state)
        self.env.pop("USERPROFILE", None)

    def tearDown(self):
        self.home.cleanup()

    def start(self):
        return subprocess.Popen(["/usr/bin/python3", "-B", COMPANION], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)

    def test_second_process_finds_the_lock_held(self):
        first = self.start()
        try:
            self.assertIn("companion started", first.stdout.readline())
            second = self.start()
            output, _ = second.communicate(timeout=30)
            self.assertIn("[Quillmar Resolve Spot] companion is already running", output)
            self.assertEqual(second.returncode, 1)
            self.assertIsNone(first.poll())
            folder = os.path.join(self.home.name, ".quillmar", "resolve_spot")
            self.assertIsNone(spot.acquire_lock(folder))
            self.assertEqual(os.stat(os.path.join(folder, ".companion.lock")).st_mode & 0o777, 0o600)
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        finally:
            first.kill()
            first.wait()
            first.stdout.close()

    def test_second_start_in_one_interpreter(self):
        setattr(builtins, spot.RUNNING_FLAG, True)
        try:
            output = io.StringIO()
            with contextlib.redirect_stdout(output):
                code = spot.run(lambda: None)
            self.assertEqual(code, 1)
            self.assertIn("companion is already running", output.getvalue())
            self.assertTrue(getattr(builtins, spot.RUNNING_FLAG))
        finally:
            setattr(builtins, spot.RUNNING_FLAG, False)

    def test_no_home_folder(self):
        with scoped_env(HOME=None, USERPROFILE=""):
            output = io.StringIO()
            with contextlib.redirect_stdout(output):
                self.assertEqual(spot.run(lambda: None), 1)
        self.assertIn("无法定位用户主目录。", output.getvalue())
        self.assertFalse(getattr(builtins, spot.RUNNING_FLAG))


@contextlib.contextmanager
def scoped_env(**changes):
    saved = {name: os.environ.get(name) for name in changes}
    try:
        for name, value in changes.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


class FakeClock:
    def __init__(self):
        self.now = 1000.0
        self.passes = 0

    def clock(self):
        return self.now

    def sleep(self, seconds):
        self.passes += 1
        self.now += seconds


class GraceTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.home.cleanup()

    def run_companion(self, lookup, clock):
        output = io.StringIO()
        with scoped_env(HOME=self.home.name), contextlib.redirect_stdout(output):
            code = spot.run(lookup, clock.clock, clock.sleep)
        return code, output.getvalue()

    def test_stops_after_fifteen_seconds_without_resolve(self):
        clock = FakeClock()
        code, output = self.run_companion(lambda: None, clock)
        self.assertEqual(code, 0)
        self.assertIn("Resolve is unavailable; companion stopped", output)
        self.assertGreaterEqual(clock.now - 1000.0, spot.RESOLVE_UNAVAILABLE_GRACE_SECONDS)
        self.assertLess(clock.now - 1000.0, spot.RESOLVE_UNAVAILABLE_GRACE_SECONDS + 2 * spot.POLL_SECONDS)
        # Lock and flag are given back.
        folder = os.path.join(self.home.name, ".quillmar", "resolve_spot")
        lock = spot.acquire_lock(folder)
        self.assertIsNotNone(lock)
        spot.release_lock(lock)
        self.assertFalse(getattr(builtins, spot.RUNNING_FLAG))

    def test_a_successful_lookup_restarts_the_clock(self):
        clock = FakeClock()
        resolve_seen_at = 1010.0

        def lookup():
            return object() if abs(clock.now - resolve_seen_at) < spot.POLL_SECONDS / 2 else None

        self.run_companion(lookup, clock)
        self.assertGreaterEqual(clock.now, resolve_seen_at + spot.RESOLVE_UNAVAILABLE_GRACE_SECONDS)

    def test_requests_are_served_while_resolve_is_unavailable(self):
        clock = FakeClock()
        folder = os.path.join(self.home.name, ".quillmar", "resolve_spot")
        os.makedirs(folder, mode=0o700)  # as the program makes it
        with open(os.path.join(folder, "r1.req.json"), "w") as handle:
            json.dump({"type": "ping", "nonce": "n", "auth": "a"}, handle)
        with open(os.path.join(folder, "r1.req.ready"), "w") as handle:
            handle.write("ready")
        with open(os.path.join(folder, "orphan.req.ready"), "w") as handle:
            handle.write("ready")
        self.run_companion(lambda: None, clock)
        with open(os.path.join(folder, "r1.res.json"), encoding="utf-8") as handle:
            answer = json.load(handle)
        self.assertEqual(answer, {"ok": False, "error": "Quillmar Resolve Spot 请求签名无效。"})
        self.assertEqual(sorted(os.listdir(folder)), [".companion.lock", "r1.res.json"])


if __name__ == "__main__":
    unittest.main()
