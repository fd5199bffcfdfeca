#!/usr/bin/python3
"""The translate worker's own cost, under Debian's /usr/bin/python3 with the stub engine
modules of its tests (tests/resources/ai/stubs).

  throughput  items per second of one "translate_batch" of 10,000 generated sound-effect
              names (English to Chinese, dictionary on, stub model, batch size 50), timed
              from writing the command to the "done" event inside one running worker,
              against the stub tokenizer and translator called directly on the same texts
              in batches of 50 (timed in its own process the same way, start-up left out).
              The ratio is the worker's own cost per item.
  startup     from starting the worker to its "pong", with a UCS dictionary and a
              supplemental dictionary of the shipped sizes (about 0.8 MB and 3.6 MB; the
              supplemental terms are made up), against
              /usr/bin/python3 -c 'import json; json.load(...)' of the same two files; both
              are processes timed whole by the wall clock.

  shipped     the dictionaries as they ship (the generated UCS dictionary, the
              supplemental vocabulary): start to pong, and the dictionary load alone in a
              fresh interpreter with the resident memory it adds.

  bench/translate_worker_bench.py [--ucs-dictionary FILE] [--passes N] [--busy N] [throughput|startup|shipped ...]

The UCS dictionary defaults to the one the build generates
(build/resources/ai/ucs_translation_dictionary.json). The first pass is printed beside the
median of the warm ones. --busy N runs N spinning processes beside every figure.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SOURCES = ROOT / "resources" / "ai"
STUBS = ROOT / "tests" / "resources" / "ai" / "stubs"
PYTHON = "/usr/bin/python3"
ITEMS = 10000
BATCH = 50

WORDS = ("Rain Heavy Light Roof Metal Wood Door Slam Close Open Creak Wind Howl Gust Forest Night Morning Birds "
         "Chirp Crowd Murmur Engine Idle Rev Car Pass By Glass Break Shatter Water Drip Splash River Stream "
         "Footsteps Gravel Snow Leaves Thunder Distant Close Impact Hit Whoosh Swish Metal Clang Bell Ring "
         "Alarm Siren Dog Bark Cat Meow Fire Crackle Explosion Debris Ambience Room Tone Office City Traffic").split()
CHANNEL = ("", "", "", " 5.1", " Stereo", " Mono")


def sound_names(count, seed=105):
    rng = random.Random(seed)
    names = []
    for i in range(count):
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 6)))
        names.append("{}{} {:02d}".format(words, rng.choice(CHANNEL), i % 100))
    return names


def environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "STUB_", "QUILLMAR_"))}
    env.update({"PYTHONPATH": str(STUBS), "PYTHONNOUSERSITE": "1", "PYTHONDONTWRITEBYTECODE": "1",
                "PYTHONUNBUFFERED": "1", "QUILLMAR_TRANSLATE_LOG_LEVEL": "ERROR"})
    return env


def stage_engine(folder, ucs_dictionary, supplemental=None):
    folder.mkdir(parents=True, exist_ok=True)
    for name in ("quillmar_translate_worker.py", "terminology.py", "ucs_vendor_abbreviations.json",
                 "sound_effect_supplemental_dictionary.json"):
        shutil.copyfile(SOURCES / name, folder / name)
    shutil.copyfile(ucs_dictionary, folder / "ucs_translation_dictionary.json")
    if supplemental is not None:
        shutil.copyfile(supplemental, folder / "sound_effect_supplemental_dictionary.json")
    (folder / "model").mkdir(exist_ok=True)
    return folder / "quillmar_translate_worker.py"


def start_worker(script):
    return subprocess.Popen([PYTHON, str(script)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, cwd=script.parent, env=environment())


def read_until(process, event):
    while True:
        line = process.stdout.readline()
        if not line:
            raise RuntimeError("the worker ended before " + event)
        if json.loads(line)["event"] == event:
            return json.loads(line)


def worker_throughput(script, names, passes):
    """Seconds of each translate_batch command, one worker for all passes."""
    command = {"id": "bench", "command": "translate_batch", "batch_size": BATCH, "src": "en", "tgt": "zh",
               "nmt_model_path": str(script.parent / "model"),
               "items": [{"id": str(i), "text": t, "field": "fx_name_tr"} for i, t in enumerate(names)]}
    line = (json.dumps(command, ensure_ascii=False) + "\n").encode("utf-8")
    process = start_worker(script)
    times = []
    try:
        for _ in range(passes):
            began = time.perf_counter()
            process.stdin.write(line)
            process.stdin.flush()
            done = read_until(process, "done")
            times.append(time.perf_counter() - began)
            assert len(done["results"]) == len(names)
    finally:
        process.stdin.close()
        process.wait()
    return times


DIRECT_MODEL = r"""
import json, sys, time
import ctranslate2
from transformers import MarianTokenizer
texts = json.load(open(sys.argv[1], encoding="utf-8"))
tokenizer = MarianTokenizer.from_pretrained(sys.argv[2])
translator = ctranslate2.Translator(sys.argv[2], device="cpu", compute_type="int8", inter_threads=4, intra_threads=4)
times = []
for _ in range(int(sys.argv[3])):
    began = time.perf_counter()
    for start in range(0, len(texts), 50):
        batch = texts[start:start + 50]
        tokens = [tokenizer.convert_ids_to_tokens(tokenizer.encode(t.strip())) for t in batch]
        for result in translator.translate_batch(tokens, beam_size=4, max_decoding_length=96):
            tokenizer.decode(tokenizer.convert_tokens_to_ids(result.hypotheses[0]), skip_special_tokens=True)
    times.append(time.perf_counter() - began)
print(json.dumps(times))
"""


def direct_model_throughput(folder, names, passes):
    texts = folder / "texts.json"
    texts.write_text(json.dumps(names), encoding="utf-8")
    out = subprocess.run([PYTHON, "-c", DIRECT_MODEL, str(texts), str(folder / "model"), str(passes)],
                         capture_output=True, text=True, env=environment(), check=True)
    return json.loads(out.stdout)


def supplemental_of_shipped_size(path, target_bytes=3613524, seed=18):
    """Made-up terms in the supplemental format, about the shipped file's size."""
    rng = random.Random(seed)
    entries = []
    size = 0
    while size < target_bytes:
        term = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4))) + " " + str(len(entries))
        translation = "".join(chr(rng.randint(0x4E00, 0x9FA5)) for _ in range(rng.randint(2, 8)))
        entry = {"term": term, "translation": translation, "kind": "supplemental", "domain": "single_word_core"}
        entries.append(entry)
        size += len(json.dumps(entry, ensure_ascii=False, indent=2).encode("utf-8")) + 10
    while True:
        data = {"version": "bench", "language": "zh", "entryCount": len(entries), "description": "made-up terms",
                "entries": entries}
        text = json.dumps(data, ensure_ascii=False, indent=2).encode("utf-8")
        if len(text) <= target_bytes * 1.01:
            path.write_bytes(text)
            return path
        entries = entries[:int(len(entries) * target_bytes / len(text))]


def worker_start_to_pong(script):
    began = time.perf_counter()
    process = start_worker(script)
    process.stdin.write(b'{"command":"ping","id":"p"}\n')
    process.stdin.flush()
    read_until(process, "pong")
    elapsed = time.perf_counter() - began
    process.stdin.close()
    process.wait()
    return elapsed


def json_load_process(files):
    code = "import json, sys\nfor p in sys.argv[1:]: json.load(open(p, encoding='utf-8'))"
    began = time.perf_counter()
    subprocess.run([PYTHON, "-c", code] + [str(f) for f in files], check=True, env=environment())
    return time.perf_counter() - began


def first_and_warm(times):
    return times[0], statistics.median(times[1:]) if len(times) > 1 else times[0]


def throughput_rows(folder, ucs, passes):
    names = sound_names(ITEMS)
    script = stage_engine(folder / "throughput", ucs)
    ours = first_and_warm(worker_throughput(script, names, passes))
    peer = first_and_warm(direct_model_throughput(script.parent, names, passes))
    print("throughput, {} items, batch {} (items/s, first / warm median)".format(ITEMS, BATCH))
    print("  worker             {:10.0f} / {:10.0f}".format(ITEMS / ours[0], ITEMS / ours[1]))
    print("  stub model direct  {:10.0f} / {:10.0f}".format(ITEMS / peer[0], ITEMS / peer[1]))
    print("  ratio (worker cost per item / model cost per item): {:.1f} / {:.1f}".format(
        ours[0] / peer[0], ours[1] / peer[1]))


def startup_rows(folder, ucs, passes):
    supplemental = supplemental_of_shipped_size(folder / "supplemental.json")
    script = stage_engine(folder / "startup", ucs, supplemental)
    files = [script.parent / "ucs_translation_dictionary.json", script.parent / "sound_effect_supplemental_dictionary.json"]
    sizes = ", ".join("{:.2f} MB".format(f.stat().st_size / 1e6) for f in files)
    ours = first_and_warm([worker_start_to_pong(script) for _ in range(passes)])
    peer = first_and_warm([json_load_process(files) for _ in range(passes)])
    print("start to first answer, dictionaries {} (ms, first / warm median)".format(sizes))
    print("  worker start to pong     {:8.1f} / {:8.1f}".format(ours[0] * 1e3, ours[1] * 1e3))
    print("  python3 -c json.load     {:8.1f} / {:8.1f}".format(peer[0] * 1e3, peer[1] * 1e3))
    print("  ratio: {:.2f} / {:.2f}".format(ours[0] / peer[0], ours[1] / peer[1]))


DICTIONARY_LOAD = """
import os, sys, time
sys.path.insert(0, sys.argv[1])
def rss():
    return int(open('/proc/self/statm').read().split()[1]) * os.sysconf('SC_PAGE_SIZE')
import quillmar_translate_worker as worker
before = rss(); began = time.perf_counter()
d = worker.TranslationDictionary(os.path.join(sys.argv[1], worker.UCS_DICTIONARY_FILE),
                                 os.path.join(sys.argv[1], worker.SUPPLEMENTAL_DICTIONARY_FILE))
print((time.perf_counter() - began) * 1000, (rss() - before) / 1e6, len(d.word_table), len(d.fallback_terms))
"""


def shipped_rows(folder, ucs, passes):
    """The dictionaries as they ship: the worker's start to pong, and the dictionary load
    alone (its time and the resident memory it adds) inside a fresh interpreter."""
    script = stage_engine(folder / "shipped", ucs)
    ours = first_and_warm([worker_start_to_pong(script) for _ in range(passes)])
    loads = []
    for _ in range(passes):
        out = subprocess.run([PYTHON, "-c", DICTIONARY_LOAD, str(script.parent)], check=True, capture_output=True,
                             text=True, env=environment()).stdout.split()
        loads.append((float(out[0]), float(out[1]), int(out[2]), int(out[3])))
    print("shipped dictionaries ({} word-table words, {} terms)".format(loads[0][2], loads[0][3]))
    print("  worker start to pong     {:8.1f} / {:8.1f} ms (first / warm median)".format(ours[0] * 1e3, ours[1] * 1e3))
    times = first_and_warm([row[0] for row in loads])
    print("  dictionary load          {:8.1f} / {:8.1f} ms, {:.1f} MB resident added".format(
        times[0], times[1], statistics.median(row[1] for row in loads)))


def start_busy(count):
    spin = "while True: pass"
    return [subprocess.Popen([PYTHON, "-c", spin]) for _ in range(count)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rows", nargs="*", default=["throughput", "startup"])
    parser.add_argument("--ucs-dictionary", default=str(ROOT / "build/resources/ai/ucs_translation_dictionary.json"))
    parser.add_argument("--passes", type=int, default=3, help="passes in all, the first included")
    parser.add_argument("--busy", type=int, default=0, help="spinning processes beside every figure")
    args = parser.parse_args()
    ucs = Path(args.ucs_dictionary)
    if not ucs.is_file():
        sys.exit("no UCS dictionary at {} (build the resources, or pass --ucs-dictionary)".format(ucs))
    busy = start_busy(args.busy)
    folder = Path(tempfile.mkdtemp(prefix="quillmar-translate-bench-"))
    try:
        print("busy processes beside: {}".format(args.busy))
        for row in args.rows:
            {"throughput": throughput_rows, "startup": startup_rows, "shipped": shipped_rows}[row](
                folder, ucs, max(2, args.passes))
    finally:
        for process in busy:
            process.kill()
            process.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
