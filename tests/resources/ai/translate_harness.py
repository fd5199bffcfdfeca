"""A small host for the translate worker: stages the script, its glossary module and
fixture dictionaries in a folder of their own, starts it under /usr/bin/python3 with the
stub engine modules and talks to it over real pipes."""
import json
import os
import selectors
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
STUBS = HERE / "stubs"
SOURCES = HERE.parents[2] / "resources" / "ai"
PYTHON = "/usr/bin/python3"
WORKER = "quillmar_translate_worker.py"

# Small dictionaries in the worker's formats: a few UCS names, category ids and
# supplemental terms, enough for the rules to have something to find.
UCS_FIXTURE = {
    "version": "UCS 8.2.1", "source": "fixture", "language": "zh",
    "entries": [
        {"category": "DOORS", "subcategory": "WOOD", "catId": "DOORWood", "catShort": "DOOR",
         "explanation": "Wooden doors.", "synonyms": ["door"], "categoryZh": "门", "subcategoryZh": "木",
         "synonymsZh": "木门"},
    ],
    "exactTerms": [
        {"term": "DOORS", "translation": "门", "kind": "category", "catId": "DOORWood"},
        {"term": "Door", "translation": "n. 门；门口", "kind": "subcategory", "catId": "DOORWood"},
        {"term": "Gravel", "translation": "砾石", "kind": "subcategory", "catId": "DOORWood"},
        {"term": "Close", "translation": "关闭", "kind": "subcategory", "catId": "DOORWood"},
    ],
    "catIdTerms": [
        {"term": "DOORWood", "translation": "门_木", "kind": "catId", "catId": "DOORWood"},
        {"term": "WINDHowl", "translation": "风_呼啸", "kind": "catId", "catId": "WINDHowl"},
    ],
}
SUPPLEMENTAL_FIXTURE = {
    "version": "fixture", "language": "zh", "entryCount": 5, "description": "fixture",
    "entries": [
        {"term": "rain", "translation": "雨", "kind": "supplemental", "domain": "single_word_core"},
        {"term": "roof", "translation": "屋顶", "kind": "supplemental", "domain": "single_word_core"},
        {"term": "wind", "translation": "风", "kind": "supplemental", "domain": "single_word_core"},
        {"term": "howl", "translation": "呼啸", "kind": "supplemental", "domain": "single_word_core"},
        {"term": "Rain", "translation": "雨水", "kind": "supplemental", "domain": "single_word_core"},
    ],
}
VENDOR_FIXTURE = {
    "version": "fixture", "source": "fixture", "count": 2,
    "vendors": [
        {"name": "Boom Library Co", "abbreviation": "BOOM", "normalized": "BOOM", "website": ""},
        {"name": "Sonic Garden", "abbreviation": "Son-g", "normalized": "SONG", "website": ""},
    ],
}


def write_json(path, data):
    Path(path).write_text(json.dumps(data, ensure_ascii=False, indent=2), encoding="utf-8")


def stage_worker(folder, ucs=UCS_FIXTURE, supplemental=SUPPLEMENTAL_FIXTURE, vendors=VENDOR_FIXTURE):
    """Copies the worker and its module into folder with the given dictionaries (None: absent)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for name in (WORKER, "terminology.py"):
        shutil.copyfile(SOURCES / name, folder / name)
    for name, data in (("ucs_translation_dictionary.json", ucs),
                       ("sound_effect_supplemental_dictionary.json", supplemental),
                       ("ucs_vendor_abbreviations.json", vendors)):
        if data is not None:
            write_json(folder / name, data)
    return folder / WORKER


class Conversation:
    def __init__(self, events, status, stderr, calls):
        self.events = events
        self.status = status
        self.stderr = stderr
        self.calls = calls

    def named(self, name):
        return [e for e in self.events if e["event"] == name]

    def only(self, name):
        found = self.named(name)
        assert len(found) == 1, "{} {} events in {}".format(len(found), name, self.events)
        return found[0]

    def results(self):
        return self.only("done")["results"]

    def model_calls(self):
        return [c["texts"] for c in self.calls if c["call"] == "translate_batch"]


class TranslateWorkerTest(unittest.TestCase):
    UCS = UCS_FIXTURE
    SUPPLEMENTAL = SUPPLEMENTAL_FIXTURE
    VENDORS = VENDOR_FIXTURE

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quillmar-translate-test-"))
        self.script = stage_worker(self.dir / "engine", self.UCS, self.SUPPLEMENTAL, self.VENDORS)
        self.model_dir = self.dir / "model"
        self.model_dir.mkdir()
        self.calls_file = self.dir / "calls.jsonl"
        self.table_file = self.dir / "table.json"
        self.home = self.dir / "home"
        self.home.mkdir()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def model_table(self, table):
        write_json(self.table_file, table)

    def environment(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QUILLMAR_", "STUB_", "PYTHON"))}
        env.update({"HOME": str(self.home), "XDG_DATA_HOME": str(self.home / ".local/share"),
                    "PYTHONPATH": str(STUBS), "PYTHONNOUSERSITE": "1", "PYTHONDONTWRITEBYTECODE": "1",
                    "PYTHONUNBUFFERED": "1", "STUB_CALLS": str(self.calls_file),
                    "STUB_CT2_TABLE": str(self.table_file)})
        env.update(extra or {})
        return {k: v for k, v in env.items() if v is not None}

    def batch(self, items, **keys):
        command = {"id": "quillmar-translate-1", "command": "translate_batch", "items": items,
                   "nmt_model_path": str(self.model_dir)}
        command.update(keys)
        return command

    def converse(self, commands, env=None):
        """Writes the lines, closes the input and reads every event until the worker ends."""
        text = "".join((c if isinstance(c, str) else json.dumps(c, ensure_ascii=False)) + "\n" for c in commands)
        completed = subprocess.run([PYTHON, str(self.script)], input=text.encode("utf-8"), capture_output=True,
                                   cwd=self.script.parent, env=self.environment(env), timeout=120)
        return self.conversation(completed.stdout, completed.returncode, completed.stderr)

    def conversation(self, stdout, status, stderr):
        self.raw_stdout = stdout.decode("utf-8")
        lines = self.raw_stdout.splitlines()
        events = [json.loads(line) for line in lines if line.strip()]
        self.key_orders = [list(e) for e in events]  # dictionaries keep the order of the line
        calls = []
        if self.calls_file.exists():
            calls = [json.loads(l) for l in self.calls_file.read_text(encoding="utf-8").splitlines()]
            self.calls_file.unlink()
        return Conversation(events, status, stderr.decode("utf-8", "replace"), calls)

    def translate(self, items, env=None, **keys):
        """One translate_batch and shutdown, as the hosts drive a run."""
        return self.converse([self.batch(items, **keys), {"command": "shutdown"}], env)

    def texts(self, conversation):
        return [r["text"] if r["ok"] else ("error", r["error"]) for r in conversation.results()]


class LiveWorker:
    """A worker whose input stays open, for the conversations that wait on it."""

    def __init__(self, test, env=None):
        self.process = subprocess.Popen([PYTHON, str(test.script)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, cwd=test.script.parent,
                                        env=test.environment(env))
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)
        self.pending = b""  # read from the pipe, not yet handed out as lines

    def send(self, command):
        self.process.stdin.write((json.dumps(command, ensure_ascii=False) + "\n").encode("utf-8"))
        self.process.stdin.flush()

    def next_event(self, wait=60):
        """The next event, or None when none comes within wait seconds."""
        deadline = time.monotonic() + wait
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(timeout=left):
                return None
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return json.loads(line)

    def close(self):
        self.process.stdin.close()
        status = self.process.wait(timeout=60)
        self.process.stdout.close()
        return status
