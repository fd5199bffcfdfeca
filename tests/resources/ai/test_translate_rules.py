"""The translate worker's text rules, as tables of cases."""
import json
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

from translate_harness import SOURCES, VENDOR_FIXTURE

sys.path.insert(0, str(SOURCES))
import quillmar_translate_worker as worker  # noqa: E402

P = worker.Part


def use_vendors(test, data):
    folder = tempfile.mkdtemp(prefix="quillmar-vendors-")
    test.addCleanup(shutil.rmtree, folder, True)
    path = Path(folder) / "ucs_vendor_abbreviations.json"
    path.write_text(json.dumps(data), encoding="utf-8")
    worker.VENDOR_FILE = str(path)
    worker._VENDORS = None


class BasicTestsTest(unittest.TestCase):
    def test_copy(self):
        for source, translation, expected in [("Rain Drops", " rain  drops ", True), ("Rain", "雨", False),
                                              ("", "", False), ("A B", "ab", True)]:
            with self.subTest(source=source, translation=translation):
                self.assertEqual(worker.is_copy(source, translation), expected)

    def test_untranslated_words(self):
        for text, expected in [("雨 Rain on wav", ["Rain"]), ("abc123 雨", []), ("雨 mp3 FLAC Door", ["Door"]),
                               ("雨声", []), ("3hits Boom", ["Boom"])]:
            with self.subTest(text=text):
                self.assertEqual(worker.untranslated_words(text), expected)

    def test_complete_and_short(self):
        self.assertTrue(worker.is_complete("Rain", "雨 wav"))
        self.assertFalse(worker.is_complete("Rain", "Rain"))
        self.assertFalse(worker.is_complete("Rain Door", "雨 Door"))
        self.assertTrue(worker.is_short_phrase("Big Rain Drop 01"))
        self.assertFalse(worker.is_short_phrase("Big Rain Drop Fall"))

    def test_filename_checks(self):
        for source, rendering, expected in [("Rain", "Rain", True), ("Rain", "雨x", True), ("Rain", "x雨", True),
                                            ("Rain", "雨_01", False), ("Rain Forest", "雨 Forest", True),
                                            ("Rain", "雨 forestry", False)]:
            with self.subTest(rendering=rendering):
                self.assertEqual(worker.filename_translation_needs_fallback(source, rendering), expected)


class CleanUpTest(unittest.TestCase):
    def test_dictionary_targets(self):
        for target, expected in [("n. 门；门口", "门"), ("adj. 大的, 很大", "大的"), ("vt.打开;开", "打开"),
                                 ("Boom 隆隆声", "隆隆声"), (", ；/ 雨水", "雨水"), ("  ", ""),
                                 ("门口，入口；门", "门口，入口"), ("a；门", "a；门"), ("Noise", "Noise")]:
            with self.subTest(target=target):
                self.assertEqual(worker.clean_dictionary_target(target), expected)

    def test_model_output(self):
        for output, expected in [("译文：'雨声'", "雨声"), ("译文：“雨声”", "“雨声”"), ("<think>x</think> 雨", "雨"),
                                 ("<think>still thinking", ""), ("雨声\n\n说明", "雨声"), ("**雨声大**", "雨声大"),
                                 ("**雨**", "雨"), ("****", "****"), ('Translation: "rain"', "rain"), ("翻译:风", "风")]:
            with self.subTest(output=output):
                self.assertEqual(worker.clean_translation_output(output), expected)

    def test_repeated_text(self):
        for text, expected in [("哗哗哗啦啦", "哗啦"), ("嗡嗡", "嗡"), ("大雨大雨 大雨", "大雨"), ("12 12 雨", "12 雨"),
                               ("12 123", "12 123"), ("雨  _ 风", "雨_风"), ("环境声 环境声", "环境声")]:
            with self.subTest(text=text):
                self.assertEqual(worker.collapse_repeated_translation(text), expected)

    def test_spacing(self):
        for text, expected in [("a  \t b", "a b"), ("雨 _ 风", "雨_风"), ("雨 - 风", "雨-风"), ("雨 .wav", "雨.wav")]:
            with self.subTest(text=text):
                self.assertEqual(worker.compact_spacing(text), expected)


class WordsTest(unittest.TestCase):
    def test_word_forms(self):
        for word, expected in [("Door's", ["door's", "door", "door'"]), ("birds'", ["birds'", "bird"]),
                               ("bodies", ["bodies", "body", "bodi", "bodie"]), ("glass", ["glass"]),
                               ("bus", ["bus"]), ("doors", ["doors", "door"]),
                               ("running", ["running", "runn", "runne", "run"]),
                               ("baked", ["baked", "bak", "bake"]), ("slowly", ["slowly", "slow"]),
                               ("happily", ["happily", "happi", "happy"]), ("ring", ["ring"])]:
            with self.subTest(word=word):
                self.assertEqual(worker.translation_candidate_keys(word), expected)

    def test_built_in_words_win_over_the_dictionary(self):
        self.assertEqual(worker.translated_word_for("Birds", {"birds": "鸟儿"}), "鸟群")
        self.assertEqual(worker.translated_word_for("Doors", {"door": "n. 门；门口"}), "门")
        self.assertEqual(worker.translated_word_for("Thing", {"thing": "Thing"}), "")

    def test_term_pattern(self):
        pattern = worker.term_pattern("1.0")
        self.assertTrue(all(pattern.search(t) for t in ("1.0", "1 0", "1_0")))
        self.assertFalse(pattern.search("11.0"))
        self.assertIsNone(worker.term_pattern("-rain"))
        self.assertIsNone(worker.term_pattern("rain!"))
        self.assertTrue(worker.term_pattern("heavy rain").search("HEAVY_RAIN"))


class TermPassTest(unittest.TestCase):
    TABLE = {"close": "关闭", "door": "门", "gravel": "砾石", "hit": "击打"}
    INDEX = {"heavy": [("Heavy Rain", "大雨")], "rain": [("Rain", "雨")]}

    def test_indexed_pass(self):
        for text, expected in [("Birds Close Forest", "鸟群 近距 森林"), ("Door Close Forest", "门 关闭 森林"),
                               ("Heavy Rain on Gravel", "大雨 砾石"), ("Ambience 5.1", "环境 环绕声"),
                               ("Rain 3doors", "雨 3门"), ("Rain doors2", "雨 门2"), ("Rain DOORS2", "雨 DOORS2"),
                               ("Woodpecker Drums Morning", "清晨啄木鸟啄击声"), ("rain.wav", "雨.wav"),
                               ("Crunch of Gravel", "Crunch 砾石")]:
            with self.subTest(text=text):
                self.assertEqual(worker.indexed_term_pass(text, self.INDEX, self.TABLE), expected)

    def test_built_in_pass(self):
        for text, expected in [("Bird Activity", "鸟类活动"), ("Door Close Forest", "Door Close 森林"),
                               ("Birds Close Forest", "鸟群 近距 森林"), ("Night of Winter", "夜晚 冬季"),
                               ("Rain", "Rain")]:
            with self.subTest(text=text):
                self.assertEqual(worker.builtin_term_pass(text), expected)

    def test_close_distance_rule(self):
        for source, translation, expected in [("Birds Close Forest", "鸟群 关闭 森林 关闭", "鸟群 近距 森林 关闭"),
                                              ("Birds Close", "鸟群 close", "鸟群 近距"),
                                              ("Door Close Forest", "门 关闭 森林", "门 关闭 森林"),
                                              ("Close Mic", "关闭 麦克风", "关闭 麦克风")]:
            with self.subTest(source=source):
                self.assertEqual(worker.protect_close_distance_context(source, translation), expected)


class FileNameTest(unittest.TestCase):
    def setUp(self):
        use_vendors(self, VENDOR_FIXTURE)

    def test_splits(self):
        cases = [
            ("Wind_QP07_Howl.wav", [P("Wind", True), P("_", False), P("Howl", True), P(".wav", False)]),
            ("vhcl Engine", [P("vhcl", False), P(" ", False), P("Engine", True)]),
            ("Forest Ambience 5.1 Rear", [P("Forest Ambience", True), P(" ", False), P("5.1", True), P(" ", False),
                                          P("Rear", True)]),
            ("Rain 7.1 Lfe", [P("Rain", True), P(" ", False), P("7.1", True), P(" ", False), P("Lfe", True)]),
            ("5.1 Rear", [P("5.1", True), P(" ", False), P("Rear", True)]),
            ("Rain-2.0.wav", [P("Rain", True), P("-", False), P("2.0", True), P(".wav", False)]),
            ("Rain-2.0", [P("Rain", True), P("-", False), P("2", False), P(".0", False)]),
            ("Take01_SFXwhoosh_BOOM", [P("Take01", False), P("_", False), P("SFXwhoosh", False), P("_", False),
                                       P("BOOM", False)]),
            ("Crwd FX", [P("Crwd FX", False)]),
            ("Crwd Crowd", [P("Crwd Crowd", True)]),
            ("Rain_np7_3DS12__Dtck.flac", [P("Rain", True), P(".flac", False)]),
        ]
        for name, parts in cases:
            with self.subTest(name=name):
                self.assertEqual(worker.split_filename_translation_parts(name), parts)

    def test_vendor_suffixes(self):
        cases = [
            ("Door_Slam_BOOM_CM-100_Stereo.wav", "Door_Slam_Stereo.wav"),  # vendor known, delivery format kept
            ("Door_Slam_BOOM_MS.wav", "Door_Slam_BOOM_MS.wav"),  # only a delivery format after the vendor
            ("Door_Slam_BOOM_CM-100_XY ORTF.wav", "Door_Slam.wav"),    # every tail chunk a label
            ("Door_Slam_BOOM_Heavy.wav", "Door_Slam_BOOM_Heavy.wav"),  # an ordinary word keeps the name
            ("Door_Slam_Son-g_A#.wav", "Door_Slam.wav"),               # vendor matched after normalising
            ("Door_BOOM.wav", "Door_BOOM.wav"),                        # fewer than three chunks
            ("Door_Slam_BOOM.wav", "Door_Slam_BOOM.wav"),              # nothing after the vendor
            ("Door_Slam_XK-200_AB12CD.wav", "Door_Slam.wav"),          # shapes: strong token, hash after it
            ("Wind_QP07_Birds.wav", "Wind_QP07_Birds.wav"),            # a word is no hash
            ("Door_Slam_XK-200_MS_AB12.wav", "Door_Slam_XK-200_MS_AB12.wav"),  # delivery format cancels
            ("XK-200_AB-12_CD-34.wav", "XK-200_AB-12_CD-34.wav"),      # nothing left before the suffix
            ("Door_Slam_Quiet_AB12.wav", "Door_Slam_Quiet_AB12.wav"),  # only one chunk collected
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(worker.strip_filename_vendor_suffix(name), expected)

    def test_vendor_list_normalisation(self):
        use_vendors(self, {"vendors": [{"abbreviation": "b.o-x", "normalized": ""}, {"abbreviation": "Z", "normalized": "Z"},
                                 "junk", {"normalized": "ab&c"}]})
        self.assertEqual(worker.vendor_abbreviations(), {"BOX", "ABC"})
        use_vendors(self, {"vendors": "nothing"})
        self.assertEqual(worker.vendor_abbreviations(), set())

    def test_hidden_codes(self):
        for name, expected in [("Wind_QP07_Howl.wav", "Wind_Howl.wav"), ("qp7 Rain", "Rain"),
                               ("Rain_MAFCK-sick", "Rain"), ("Sickle_Rain", "Sickle_Rain"), ("np100_Rain", "np100_Rain"),
                               ("Rain  Heavy", "Rain_Heavy")]:
            with self.subTest(name=name):
                self.assertEqual(worker.strip_hidden_metadata_codes(name), expected)

    def test_protected_words(self):
        for word, expected in [("", True), ("Take1", True), ("ab", True), ("SFX", True), ("BOOM", True),
                               ("BOOMS", False), ("SFXwhoosh", True), ("Crwd", True), ("Rain", False), ("rain", False)]:
            with self.subTest(word=word):
                self.assertEqual(worker.is_protected_filename_word(word), expected)

    def test_chinese_splits(self):
        self.assertEqual(worker.split_chinese_filename_translation_parts("雨声 大_01 风.wav"),
                         [P("雨声 大", True), P("_01 ", False), P("风", True), P(".wav", False)])
        self.assertEqual(worker.split_chinese_filename_translation_parts("Take_01"), [P("Take_01", False)])


class DictionaryTest(unittest.TestCase):
    def test_lookup_structures(self):
        folder = Path(tempfile.mkdtemp(prefix="quillmar-dict-"))
        self.addCleanup(shutil.rmtree, folder, True)
        ucs = {"exactTerms": [{"term": "Door", "translation": "n. 门；门口"}, {"term": "door", "translation": "门扇"},
                              {"term": "Big Door", "translation": "大门"}, {"term": "", "translation": "空"},
                              {"term": "Gate", "translation": "adj."}],
               "catIdTerms": [{"term": "DOORWood", "translation": "门_木"}, {"term": "DOORS", "translation": "门类"}]}
        supplemental = {"entries": [{"term": "Rain", "translation": "雨"}, {"term": "rain", "translation": "雨水"},
                                    {"term": "door", "translation": "门户"}]}
        (folder / "u.json").write_text(json.dumps(ucs, ensure_ascii=False), encoding="utf-8")
        (folder / "s.json").write_text(json.dumps(supplemental, ensure_ascii=False), encoding="utf-8")
        d = worker.TranslationDictionary(str(folder / "u.json"), str(folder / "s.json"))
        self.assertEqual(d.ucs_exact, {"door": "门", "big door": "大门"})
        self.assertEqual(d.exact(" DOOR "), "门户")  # supplemental first
        self.assertEqual(d.cat_id_exact("doorwood"), "门_木")
        self.assertEqual(d.supplemental["rain"], "雨水")
        self.assertEqual(d.fallback_terms, [("DOORWood", "门_木"), ("Big Door", "大门"), ("rain", "雨水"),
                                            ("door", "门户"), ("Door", "门"), ("door", "门扇")])
        self.assertEqual(d.word_table, {"doorwood": "门_木", "rain": "雨水", "door": "门户"})
        self.assertEqual([s for s, _ in d.phrase_index["door"]], ["door", "Door", "door"])
        self.assertEqual([s for s, _ in d.phrase_index["big"]], ["Big Door"])

    def test_a_word_whose_sense_its_neighbours_set_needs_a_phrase(self):
        # Train alone is a railway; beside other words only a phrase the dictionaries hold
        # (Click Train, a series of clicks) renders it with its sense, in the rendering.
        folder = Path(tempfile.mkdtemp(prefix="quillmar-dict-"))
        self.addCleanup(shutil.rmtree, folder, True)
        supplemental = {"entries": [
            {"term": "click", "translation": "咔哒声", "domain": "single_word_core"},
            {"term": "zap", "translation": "电击声", "domain": "single_word_core"},
            {"term": "click train", "translation": "连续咔哒声", "domain": "phrase"},
            {"term": "train", "translation": "火车", "domain": "sense_by_context"}]}
        (folder / "s.json").write_text(json.dumps(supplemental, ensure_ascii=False), encoding="utf-8")
        d = worker.TranslationDictionary(str(folder / "missing.json"), str(folder / "s.json"))
        cases = [("Train", "火车", False), ("Train.wav", "火车.wav", False),
                 ("Click Train", "连续咔哒声", False), ("Click_Train_01.wav", "连续咔哒声_01.wav", False),
                 ("Click Train", "咔哒声 火车", True), ("Click_Train.wav", "咔哒声_火车.wav", True),
                 ("Zap Train", "电击声 火车", True), ("Trains Zap", "火车 电击声", True),
                 ("Click Zap", "咔哒声 电击声", False)]
        for source, rendering, open_sense in cases:
            with self.subTest(source=source, rendering=rendering):
                self.assertEqual(d.leaves_sense_open(source, rendering), open_sense)
        self.assertEqual(d.context_words, {"train"})
        # Without the vocabulary's block nothing is bound to its neighbours.
        (folder / "s.json").write_text(json.dumps({"entries": supplemental["entries"][:3]}), encoding="utf-8")
        plain = worker.TranslationDictionary(str(folder / "missing.json"), str(folder / "s.json"))
        self.assertFalse(plain.leaves_sense_open("Zap Train", "电击声 火车"))

    def test_missing_and_broken_files(self):
        folder = Path(tempfile.mkdtemp(prefix="quillmar-dict-"))
        self.addCleanup(shutil.rmtree, folder, True)
        (folder / "broken.json").write_text("{", encoding="utf-8")
        with self.assertLogs("quillmar.translate.worker", "WARNING") as logs:
            d = worker.TranslationDictionary(str(folder / "broken.json"), str(folder / "missing.json"))
        self.assertIn("failed to load json file", logs.output[0])
        self.assertEqual((d.exact("door"), d.fallback_terms), ("", []))


if __name__ == "__main__":
    unittest.main()
