"""The dictionary files: the tool that writes the UCS and word dictionaries, the shipped
supplemental and vendor dictionaries, and the worker reading all of them."""
import csv
import json
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from translate_harness import SOURCES, TranslateWorkerTest, stage_worker

sys.path.insert(0, str(SOURCES))
import quillmar_translate_worker as worker  # noqa: E402

REPO = SOURCES.parents[1]
TOOL = REPO / "resources" / "tools" / "make_translation_dictionaries.py"
UCS_DATA = REPO / "resources" / "ucs"
PYTHON = "/usr/bin/python3"

LANGUAGES = ["fr", "pl", "de", "pt", "pt-br", "zh", "tw", "es", "ja", "no", "da", "sv", "fi", "ru", "ua", "it",
             "nl", "tr", "kr"]
BASE = ["Category", "SubCategory", "CatID", "CatShort", "Explanations", "Synonyms - Comma Separated"]


def run_tool(ucs_dir, out_dir):
    return subprocess.run([PYTHON, str(TOOL), str(ucs_dir), str(out_dir)], capture_output=True, text=True,
                          timeout=120)


def write_category_list(path, rows):
    header = BASE + [f"{kind}_{code}" for code in LANGUAGES for kind in ("Category", "SubCategory", "Synonyms")]
    with open(path, "w", encoding="utf-8", newline="") as handle:
        out = csv.writer(handle, lineterminator="\r\n")
        out.writerow(header)
        for base, zh in rows:
            cells = dict(zip(header, base))
            cells.update({"Category_zh": zh[0], "SubCategory_zh": zh[1], "Synonyms_zh": zh[2]})
            out.writerow([cells.get(name, "") for name in header])


def write_full_list(path, rows):
    with open(path, "w", encoding="utf-8-sig", newline="") as handle:
        out = csv.writer(handle)
        out.writerow(["", "UCS v8.2.1 Category List"] + [""] * 4)
        out.writerow(["8.2.1 adds no new categories, but fixes one typo.", ""] + [""] * 4)
        out.writerow(BASE + ["", ""])
        for row in rows:
            out.writerow(list(row) + ["", ""])
        out.writerow([""] * 8)


class ToolOnFixturesTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quillmar-dict-tool-"))
        ucs = self.dir / "ucs"
        ucs.mkdir()
        write_category_list(ucs / "_categorylist.csv", [
            (["AIR", "BLOW", "AIRBlow", "AIR", "old text", "puff, gust"], ("气体", "吹", "喷气、阵风")),
            (["WOOD", "HANDLE", "WOODHandl", "WOOD", "Handles.", "grip"], ("木头", "把手", "握把、柄")),
            (["WOOD", "AIR", "WOODAir", "WOOD", "Odd.", "airy"], ("木头", "空气", "")),
        ])
        write_full_list(ucs / "UCS_v8.2.1_Full_List.csv", [
            ["AIR", "BLOW", "AIRBlow", "AIR", "Steady air blows.", "Puff, Gust, Blow, Puff"],
            ["WOOD", "HANDLE", "WOODHndl", "WOOD", "Wooden handles.", "Grip, Knob"],
            ["WOOD", "AIR", "WOODAir", "WOOD", "Odd.", "Airy"],
        ])
        completed = run_tool(ucs, self.dir / "out")
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.ucs = json.loads((self.dir / "out/ucs_translation_dictionary.json").read_text(encoding="utf-8"))
        self.words = json.loads((self.dir / "out/audio_dict.json").read_text(encoding="utf-8"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_entries_take_english_from_the_newer_list(self):
        air = self.ucs["entries"][0]
        self.assertEqual(air, {"category": "AIR", "subcategory": "BLOW", "catId": "AIRBlow", "catShort": "AIR",
                               "explanation": "Steady air blows.", "synonyms": ["Puff", "Gust", "Blow"],
                               "categoryZh": "气体", "subcategoryZh": "吹", "synonymsZh": "喷气、阵风"})
        self.assertEqual(self.ucs["entries"][1]["catId"], "WOODHndl")
        self.assertEqual(self.ucs["entries"][1]["synonyms"], ["Grip", "Knob"])

    def test_terms(self):
        self.assertEqual([(t["term"], t["kind"], t["catId"]) for t in self.ucs["exactTerms"]],
                         [("AIR", "category", "AIRBlow"), ("WOOD", "category", "WOODHndl"),
                          ("BLOW", "subcategory", "AIRBlow"), ("HANDLE", "subcategory", "WOODHndl")])
        self.assertEqual([(t["term"], t["translation"]) for t in self.ucs["catIdTerms"]],
                         [("AIRBlow", "气体_吹"), ("WOODHndl", "木头_把手"), ("WOODAir", "木头_空气"),
                          ("WOODHandl", "木头_把手")])

    def test_word_dictionary(self):
        en = self.words["en_to_zh"]
        self.assertEqual(en["air"], ["气体", "空气"])
        self.assertEqual(en["puff"], ["喷气"])   # its aligned translation, never its subcategory's name
        self.assertNotIn("grip", en)              # one English synonym against two: not paired
        self.assertEqual(self.words["zh_to_en"]["吹"], ["blow"])
        self.assertEqual(self.words["zh_to_en"]["阵风"], ["gust"])

    def test_words_pair_with_what_they_mean(self):
        ucs = self.dir / "ucs2"
        ucs.mkdir()
        write_category_list(ucs / "_categorylist.csv", [
            (["BELLS", "LARGE", "BELLLrg", "BELL", "Big bells.", "church bell, large"], ("钟铃", "大钟", "教堂钟、巨物")),
            (["WATER", "SPLASH", "WATRSplsh", "WATR", "Splashes.", "splash, water"], ("水", "泼洒飞溅", "溅、娱乐")),
        ])
        write_full_list(ucs / "UCS_v8.2.1_Full_List.csv", [
            ["BELLS", "LARGE", "BELLLrg", "BELL", "Big bells.", "church bell, large, water"],
            ["WATER", "SPLASH", "WATRSplsh", "WATR", "Splashes.", "splash, water"],
        ])
        vocabulary = self.dir / "vocabulary.json"
        vocabulary.write_text(json.dumps({"entries": [{"term": "Large", "translation": "大"}]}), encoding="utf-8")
        completed = subprocess.run([PYTHON, str(TOOL), str(ucs), str(self.dir / "out2"), str(vocabulary)],
                                   capture_output=True, text=True, timeout=120)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        words = json.loads((self.dir / "out2/audio_dict.json").read_text(encoding="utf-8"))
        en, zh = words["en_to_zh"], words["zh_to_en"]
        self.assertEqual(en["large"], ["大"])         # the vocabulary first; the aligned 巨物 not needed
        self.assertEqual(en["bells large"], ["大钟"])  # a name that carries its category pairs whole
        self.assertEqual(en["bell large"], ["大钟"])
        self.assertEqual(en["water"], ["水"])          # no subcategory it is a synonym of
        self.assertEqual(en["splash"], ["泼洒飞溅"])
        self.assertEqual(zh["大钟"], ["bells large", "bell large"])
        self.assertEqual(zh["水"], ["water"])
        self.assertEqual(zh["娱乐"], ["water"])        # an unknown Chinese word still finds its English

    def test_usage(self):
        completed = subprocess.run([PYTHON, str(TOOL)], capture_output=True, text=True, timeout=60)
        self.assertEqual(completed.returncode, 2)


class GeneratedDictionariesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="quillmar-dict-generated-"))
        completed = run_tool(UCS_DATA, cls.dir)
        assert completed.returncode == 0, completed.stderr
        cls.ucs_text = (cls.dir / "ucs_translation_dictionary.json").read_text(encoding="utf-8")
        cls.ucs = json.loads(cls.ucs_text)
        cls.words_text = (cls.dir / "audio_dict.json").read_text(encoding="utf-8")
        cls.words = json.loads(cls.words_text)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_ucs_dictionary_shape(self):
        self.assertEqual(list(self.ucs), ["version", "source", "language", "entries", "exactTerms", "catIdTerms"])
        self.assertEqual((self.ucs["version"], self.ucs["language"]), ("UCS 8.2.1", "zh"))
        entries = self.ucs["entries"]
        self.assertEqual(len(entries), 753)
        self.assertEqual(len({e["category"] for e in entries}), 82)
        self.assertEqual(len({e["subcategory"] for e in entries}), 453)
        self.assertEqual(len({e["catId"] for e in entries}), 753)
        self.assertTrue(all(1 <= len(e["synonyms"]) for e in entries))
        self.assertTrue(all(e["catId"].startswith(e["catShort"]) for e in entries))
        self.assertIn("WOODHndl", {e["catId"] for e in entries})
        self.assertTrue(self.ucs_text.endswith("}\n") and '\n  "entries": [' in self.ucs_text)
        self.assertNotIn("\\u", self.ucs_text)

    def test_a_cat_id_term_per_cat_id(self):
        entries = {e["catId"]: e for e in self.ucs["entries"]}
        terms = self.ucs["catIdTerms"]
        self.assertEqual(len(terms), 754)
        for term in terms:
            self.assertEqual(term["term"], term["catId"])
            self.assertEqual(term["kind"], "catId")
        by_id = {t["term"]: t for t in terms}
        for cat_id, entry in entries.items():
            self.assertEqual(by_id[cat_id]["translation"], entry["categoryZh"] + "_" + entry["subcategoryZh"])
        self.assertEqual(set(by_id) - set(entries), {"WOODHandl"})

    def test_exact_terms(self):
        terms = self.ucs["exactTerms"]
        self.assertEqual([t["kind"] for t in terms].count("category"), 82)
        self.assertEqual([t["kind"] for t in terms].count("subcategory"), 438)
        self.assertEqual(len({t["term"].lower() for t in terms}), len(terms))

    def test_word_dictionary_format(self):
        self.assertEqual(list(self.words), ["zh_to_en", "en_to_zh"])
        self.assertEqual(self.words_text.count("\n"), 1)
        self.assertTrue(self.words_text.endswith("}\n"))
        self.assertNotIn('": ', self.words_text)
        self.assertNotIn("\\u", self.words_text)
        for name in ("zh_to_en", "en_to_zh"):
            table = self.words[name]
            self.assertTrue(table, name)
            self.assertEqual(list(table), sorted(table), name)
            for key, values in table.items():
                self.assertEqual(key, key.strip())
                self.assertTrue(values and len(values) == len(set(values)), key)
                self.assertTrue(all(isinstance(v, str) and v for v in values), key)
        self.assertTrue(all(k == k.lower() for k in self.words["en_to_zh"]))
        self.assertTrue(all(v == v.lower() for vs in self.words["zh_to_en"].values() for v in vs))
        self.assertIn("气体", self.words["en_to_zh"]["air"])

    def test_the_worker_reads_the_generated_file(self):
        d = worker.TranslationDictionary(str(self.dir / "ucs_translation_dictionary.json"), str(self.dir / "none"))
        self.assertEqual(d.cat_id_exact("airblow"), "气体_吹")
        self.assertEqual(d.cat_id_exact("WOODHandl"), d.cat_id_exact("WOODHndl"))
        self.assertEqual(d.exact("AIR"), "气体")
        self.assertGreater(len(d.word_table), 100)


class ShippedDictionariesTest(TranslateWorkerTest):
    def test_formats(self):
        supplemental_text = (SOURCES / "sound_effect_supplemental_dictionary.json").read_text(encoding="utf-8")
        supplemental = json.loads(supplemental_text)
        self.assertEqual(list(supplemental), ["version", "language", "entryCount", "description", "entries"])
        entries = supplemental["entries"]
        self.assertEqual((supplemental["language"], supplemental["entryCount"]), ("zh", len(entries)))
        self.assertGreaterEqual(len(entries), 500)
        self.assertTrue(all(list(e) == ["term", "translation", "kind", "domain"] and e["kind"] == "supplemental"
                            for e in entries))
        self.assertEqual(entries[0]["domain"], "single_word_core")
        self.assertEqual(len({e["term"].lower() for e in entries}), len(entries))
        self.assertFalse(supplemental_text.endswith("\n"))
        vendors_text = (SOURCES / "ucs_vendor_abbreviations.json").read_text(encoding="utf-8")
        vendors = json.loads(vendors_text)
        self.assertEqual(list(vendors), ["version", "source", "count", "vendors"])
        self.assertEqual((vendors["count"], vendors["vendors"]), (0, []))
        self.assertTrue(vendors_text.endswith("}\n"))

    def test_the_worker_runs_on_the_shipped_files(self):
        folder = self.dir / "shipped"
        self.script = stage_worker(folder, ucs=None, supplemental=None, vendors=None)
        for name in ("sound_effect_supplemental_dictionary.json", "ucs_vendor_abbreviations.json"):
            shutil.copyfile(SOURCES / name, folder / name)
        run = self.translate([{"id": "1", "text": "Forest Ambience", "field": "fx_name_tr"},
                              {"id": "2", "text": "Door_Slam_BOOM_CM-100.wav", "field": "filename_tr"}])
        self.assertEqual(run.results()[0]["text"], "森林 环境声")
        self.assertEqual(run.results()[1]["text"], "门_猛撞.wav")  # the vendor suffix removed
        self.assertNotIn("failed to load json file", run.stderr)

    def test_a_broken_dictionary_is_logged_and_left_empty(self):
        folder = self.dir / "broken"
        self.script = stage_worker(folder, ucs=None)
        (folder / "ucs_translation_dictionary.json").write_text("{broken", encoding="utf-8")
        run = self.translate([{"id": "1", "text": "DOORWood", "field": "filename_tr"}])
        self.assertIn("failed to load json file " + str(folder / "ucs_translation_dictionary.json"), run.stderr)
        self.assertEqual(run.results()[0]["text"], "DOORWood")


if __name__ == "__main__":
    unittest.main()
