"""The translation dictionaries as they ship: the files the build writes (the engine folder
gets them byte for byte), not fixtures. Common sound-effect words and UCS-style names must
give their translation, in both directions, and never the words of another subcategory."""
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from translate_harness import SOURCES, TranslateWorkerTest, stage_worker

REPO = SOURCES.parents[1]
TOOLS = REPO / "resources" / "tools"
CASES = json.loads((Path(__file__).resolve().parent / "shipped_dictionary_cases.json").read_text(encoding="utf-8"))
PYTHON = "/usr/bin/python3"
SUPPLEMENTAL = SOURCES / "sound_effect_supplemental_dictionary.json"
# Function words of the UCS explanations ("not fitting another category"): no sound is
# named by them, so the vocabulary leaves them out.
FUNCTION_WORDS = set("""not also this see that another like would but some any here very all own use
specifically possible etc such think other probably than something used which has more being through
often take too are its your maybe usually have you fit fitting their likely manner most these better
where relating mostly singular well hanna james bond abs shing""".split())
GLUE_WORDS = set("a an and as at by for from in into of on or the to with".split())


def generated_dir():
    """The build's dictionary folder (CTest names it), else the same files made here."""
    named = os.environ.get("QUILLMAR_GENERATED_DICT_DIR")
    if named:
        return Path(named), None
    made = Path(tempfile.mkdtemp(prefix="quillmar-shipped-dicts-"))
    subprocess.run([PYTHON, str(TOOLS / "make_translation_dictionaries.py"), str(REPO / "resources" / "ucs"),
                    str(made), str(SUPPLEMENTAL)], check=True, timeout=120)
    return made, made


def read_json(path):
    return json.loads(Path(path).read_text(encoding="utf-8"))


class ShippedVocabularyTest(TranslateWorkerTest):
    @classmethod
    def setUpClass(cls):
        cls.generated, cls.made = generated_dir()
        cls.words = read_json(cls.generated / "audio_dict.json")

    @classmethod
    def tearDownClass(cls):
        if cls.made:
            shutil.rmtree(cls.made, ignore_errors=True)

    def setUp(self):
        super().setUp()
        # The engine folder as it is staged: the worker, the generated UCS dictionary and the
        # two dictionaries carried as they are; no model is installed.
        self.script = stage_worker(self.dir / "shipped", ucs=None, supplemental=None, vendors=None)
        shutil.copyfile(self.generated / "ucs_translation_dictionary.json",
                        self.script.parent / "ucs_translation_dictionary.json")
        for name in ("sound_effect_supplemental_dictionary.json", "ucs_vendor_abbreviations.json"):
            shutil.copyfile(SOURCES / name, self.script.parent / name)
        shutil.rmtree(self.model_dir)

    def translate_all(self, items):
        run = self.translate(items)
        self.assertNotIn("failed to load json file", run.stderr)
        return {r["id"]: r for r in run.results()}

    def test_common_words_both_ways(self):
        en_to_zh, zh_to_en = self.words["en_to_zh"], self.words["zh_to_en"]
        rows = CASES["words"]
        self.assertGreaterEqual(len(rows), 100)
        results = self.translate_all([{"id": str(i), "text": row["en"], "field": "fx_name_tr"}
                                      for i, row in enumerate(rows)])
        for i, row in enumerate(rows):
            english, chinese = row["en"], row["zh"]
            with self.subTest(english):
                self.assertEqual(en_to_zh.get(english, [None])[0], chinese)  # its own translation first
                self.assertIn(english, zh_to_en.get(chinese, []))
                # Both ways, the first two (what a search adds) translate the word back.
                for other in zh_to_en[chinese][:2]:
                    self.assertIn(chinese, en_to_zh.get(other, []), other)
                for wrong in row["not"]:
                    self.assertFalse(any(wrong in target for target in en_to_zh[english]), wrong)
                result = results[str(i)]
                self.assertEqual((result["text"], result["dictionaryComplete"]), (chinese, True))

    def test_the_reported_words(self):
        en_to_zh, zh_to_en = self.words["en_to_zh"], self.words["zh_to_en"]
        self.assertEqual(en_to_zh["water"], ["水"])
        self.assertEqual(zh_to_en["爆炸"][0], "explosion")
        self.assertNotIn("sweetener", zh_to_en["爆炸"])
        self.assertNotIn("直升机", en_to_zh["bird"])
        self.assertFalse({"钟表", "其他", "真实的"} & set(en_to_zh["wind"]))
        self.assertFalse({"段子", "钥匙"} & set(en_to_zh["car"]))
        self.assertLessEqual(max(len(v) for v in en_to_zh.values()), 4)
        # A compound UCS name pairs whole; its Chinese never stands for its last word.
        self.assertEqual(en_to_zh["bells large"], ["大钟"])
        self.assertEqual(en_to_zh["large"], ["大"])

    def test_ucs_style_names(self):
        rows = CASES["names"]
        self.assertGreaterEqual(len(rows), 30)
        items = [{"id": str(i), "text": row["text"],
                  "field": "filename_tr" if row["text"].endswith(".wav") else "fx_name_tr"}
                 for i, row in enumerate(rows)]
        results = self.translate_all(items)
        for i, row in enumerate(rows):
            with self.subTest(row["text"]):
                result = results[str(i)]
                self.assertEqual((result["text"], result["dictionaryComplete"]), (row["translation"], True))
                for wrong in row["not"]:
                    self.assertNotIn(wrong, result["text"])

    def test_a_name_borrowed_from_another_subcategory_is_not_complete(self):
        # "Prop" is only known as AIRCRAFT PROP (螺旋桨飞机), "Wagon" as a horse-drawn
        # VEHICLES name: the rendering is the best the dictionary has, never complete, and
        # it goes to the model when one is installed.
        items = [{"id": "1", "text": "Prop_Wagon_Pass.wav", "field": "filename_tr"},
                 {"id": "2", "text": "Reptile Hiss", "field": "fx_name_tr"}]
        results = self.translate_all(items)
        self.assertEqual([results[k]["dictionaryComplete"] for k in ("1", "2")], [False, False])
        self.model_dir.mkdir()
        self.model_table({"Prop": "螺旋桨", "Wagon": "货车", "Reptile Hiss": "爬行动物的嘶声"})
        run = self.translate(items)
        self.assertEqual([r["text"] for r in run.results()], ["螺旋桨_货车_驶过.wav", "爬行动物的嘶声"])
        self.assertEqual(sorted(sum(run.model_calls(), [])), ["Prop", "Reptile Hiss", "Wagon"])

    def test_a_word_is_complete_only_with_its_sense_in_the_name(self):
        # Click Train is a series of clicks: the vocabulary's phrase gives it, never the
        # railway. A train beside a word no phrase pairs it with is the best the dictionary
        # has, not complete, and goes to the model when one is installed.
        items = [{"id": "1", "text": "Click Train.wav", "field": "filename_tr"},
                 {"id": "2", "text": "Click Train 03.wav", "field": "filename_tr"},
                 {"id": "3", "text": "Click Train", "field": "fx_name_tr"},
                 {"id": "4", "text": "Zap Train.wav", "field": "filename_tr"},
                 {"id": "5", "text": "Click_Train.wav", "field": "filename_tr"},
                 {"id": "6", "text": "Train.wav", "field": "filename_tr"}]
        results = self.translate_all(items)
        self.assertEqual([(results[k]["text"], results[k]["dictionaryComplete"]) for k in "123456"],
                         [("连续咔哒声.wav", True), ("连续咔哒声 03.wav", True), ("连续咔哒声", True),
                          ("电击声 火车.wav", False), ("咔哒声_火车.wav", False), ("火车.wav", True)])
        self.model_dir.mkdir()
        self.model_table({"Zap Train": "电击声序列"})
        run = self.translate(items[3:4])
        self.assertEqual([r["text"] for r in run.results()], ["电击声序列.wav"])
        self.assertEqual(sum(run.model_calls(), []), ["Zap Train"])

    def test_the_frequent_ucs_words_are_in_the_vocabulary(self):
        sys.path.insert(0, str(TOOLS))
        import make_translation_dictionaries as tool  # noqa: E402
        counts = collections.Counter()
        for row in tool.read_rows(REPO / "resources" / "ucs" / "UCS_v8.2.1_Full_List.csv"):
            for column in ("Category", "SubCategory", "Explanations", "Synonyms - Comma Separated"):
                counts.update(w.lower() for w in re.findall(r"[A-Za-z]+", row.get(column, "")))
        frequent = [w for w, _ in counts.most_common() if len(w) > 2 and w not in GLUE_WORDS][:500]
        entries = read_json(SUPPLEMENTAL)["entries"]
        terms = {e["term"].lower() for e in entries}
        self.assertEqual([w for w in frequent if w not in terms and w not in FUNCTION_WORDS], [])
        self.assertGreaterEqual(len(entries), 500)
        for must in ("large", "small", "heavy", "light", "long", "short", "distant", "close"):
            self.assertIn(must, terms)

    def test_the_supplemental_file_is_the_vocabulary_tool_output(self):
        out = self.dir / "supplemental.json"
        subprocess.run([PYTHON, str(TOOLS / "make_supplemental_dictionary.py"),
                        str(TOOLS / "sound_effect_vocabulary.txt"), str(out)], check=True, timeout=60)
        self.assertEqual(out.read_bytes(), SUPPLEMENTAL.read_bytes())


if __name__ == "__main__":
    unittest.main()
