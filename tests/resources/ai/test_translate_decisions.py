"""When the translate worker trusts its dictionary and when the model, with the stub model."""
import unittest

from translate_harness import TranslateWorkerTest


def item(text, field="description_tr", id_=None):
    return {"id": id_ or text, "text": text, "field": field}


class DictionaryOrModelTest(TranslateWorkerTest):
    def test_a_short_complete_rendering_needs_no_model(self):
        run = self.translate([item("Forest Ambience", "fx_name_tr"), item("Gravel Night")])
        self.assertEqual(self.texts(run), ["森林 环境", "砾石 夜晚"])
        self.assertEqual(run.calls, [])
        self.assertTrue(all(r["dictionaryComplete"] for r in run.results()))

    def test_a_longer_text_goes_to_the_model_and_the_dictionary_patches_it(self):
        self.model_table({"Heavy rain on the roof at night": "夜晚 大雨 落在 roof 上"})
        run = self.translate([item("Heavy rain on the roof at night")])
        self.assertEqual(self.texts(run), ["夜晚 大雨 落在 屋顶 上"])
        self.assertEqual(run.model_calls(), [["Heavy rain on the roof at night"]])

    def test_ties_go_to_the_model_fewer_words_left_to_the_rendering(self):
        self.model_table({"Rain Gravel Night Crunch": "雨夜 Crunch",            # 1 word left against 1
                          "Rain Gravel Night Stomp": "雨夜 Stomp Crash"})       # 2 against 1
        run = self.translate([item("Rain Gravel Night Crunch"), item("Rain Gravel Night Stomp")])
        self.assertEqual(self.texts(run), ["雨夜 Crunch", "雨水 砾石 夜晚 Stomp"])
        self.assertFalse(any(r["dictionaryComplete"] for r in run.results()))

    def test_the_caches_key_on_lower_cased_text(self):
        self.model_table({"Rain Gravel Night Crunch": "雨夜 嘎吱"})
        run = self.translate([item("Rain Gravel Night Crunch", id_="1"), item("rain gravel NIGHT crunch", id_="2")])
        self.assertEqual(self.texts(run), ["雨夜 嘎吱", "雨夜 嘎吱"])
        self.assertEqual(run.model_calls(), [["Rain Gravel Night Crunch"]])

    def test_a_model_copy_of_the_source_counts_as_nothing(self):
        run = self.translate([item("Crunch Stomp Thud Slam")])
        self.assertEqual(self.texts(run), ["Crunch Stomp Thud Slam"])
        self.assertFalse(run.results()[0]["dictionaryComplete"])

    def test_the_model_output_is_cleaned(self):
        self.model_table({"Heavy rain on the roof at night": "译文：'大雨大雨 落在 屋顶'"})
        run = self.translate([item("Heavy rain on the roof at night")])
        self.assertEqual(self.texts(run), ["大雨 落在 屋顶"])

    def test_dictionary_flags(self):
        cases = [({}, "砾石 夜晚"), ({"use_dictionary": True}, "砾石 夜晚"), ({"use_dictionary": None}, "Gravel 夜晚"),
                 ({"use_dictionary": False}, "Gravel 夜晚")]
        for keys, expected in cases:
            with self.subTest(keys=keys):
                self.assertEqual(self.texts(self.translate([item("Gravel Night")], **keys)), [expected])

    def test_the_model_can_be_turned_off(self):
        self.model_table({"Heavy rain on the roof at night": "夜晚 大雨"})
        for keys in ({"use_nmt_fallback": False}, {"useNmtFallback": False}):
            with self.subTest(keys=keys):
                run = self.translate([item("Heavy rain on the roof at night")], **keys)
                self.assertEqual(run.calls, [])
                self.assertEqual(self.texts(run), ["Heavy 雨水 屋顶 夜晚"])

    def test_model_settings(self):
        self.model_table({"Heavy rain on the roof at night": "夜晚 大雨"})
        run = self.translate([item("Heavy rain on the roof at night")], nmt_model_path=None,
                             nmtModelPath=str(self.model_dir))
        translator = [c for c in run.calls if c["call"] == "Translator"]
        self.assertEqual(translator, [{"call": "Translator", "model_path": str(self.model_dir),
                                       "options": {"device": "cpu", "compute_type": "int8", "inter_threads": 4,
                                                   "intra_threads": 4}}])
        batch = [c for c in run.calls if c["call"] == "translate_batch"][0]
        self.assertEqual(batch["options"], {"beam_size": 4, "max_decoding_length": 96})

    def test_without_a_model_folder(self):
        missing = str(self.dir / "no-model")
        run = self.translate([item("Heavy rain on the roof at night")], nmt_model_path=missing)
        self.assertEqual(self.texts(run), ["Heavy 雨水 屋顶 夜晚"])
        self.assertIn("NMT fallback failed for 'Heavy rain on the roof at night': NMT model not installed: "
                      + missing, run.stderr)
        run = self.translate([item("雨声")], nmt_model_path=missing, src="zh", tgt="en")
        self.assertEqual(self.texts(run), [("error", "中译英 AI 模型未返回可用结果")])

    def test_directions_without_the_model(self):
        self.model_table({"Heavy rain on the roof at night": "夜晚 大雨"})
        run = self.translate([item("Heavy rain on the roof at night")], src="en", tgt="ja")
        self.assertEqual(run.calls, [])


class ChineseToEnglishTest(TranslateWorkerTest):
    def test_results_table(self):
        self.model_table({"雨声": "rain 声", "风声": "wind sound", "未知": "未知"})
        cases = [("雨声", "query", ("error", "中译英 AI 结果仍包含中文")),
                 ("雨声", "description_tr", "rain 声"),
                 ("风声", "query", "wind sound"),
                 ("未知", "query", ("error", "中译英 AI 模型未返回可用结果")),
                 ("风声_01.wav", "filename_tr", "wind sound_01.wav"),
                 ("雨声_01.wav", "filename_tr", ("error", "中译英文件名 AI 结果仍包含中文")),
                 ("未知 02.wav", "filename_tr", ("error", "中译英文件名 AI 模型未返回可用结果")),
                 ("Take_01.wav", "filename_tr", "Take_01.wav")]
        for src, tgt in (("zh", "en"), ("cn", "en-US"), ("Chinese", "en")):
            with self.subTest(src=src, tgt=tgt):
                run = self.translate([item(t, f, str(i)) for i, (t, f, _) in enumerate(cases)], src=src, tgt=tgt)
                self.assertEqual(self.texts(run), [expected for _, _, expected in cases])


class WarmUpTest(TranslateWorkerTest):
    TEXTS = ["Heavy rain on the roof at night", "Distant thunder over the hills", "Crowd murmur in a hall"]
    TABLE = {TEXTS[0]: "夜晚 屋顶上的大雨", TEXTS[1]: "山间远雷", TEXTS[2]: "大厅里的人群低语"}

    def items(self):
        return [item(t, id_=str(i)) for i, t in enumerate(self.TEXTS)] + [item(self.TEXTS[0].upper(), id_="dup")]

    def test_each_distinct_text_once_in_one_call(self):
        self.model_table(self.TABLE)
        run = self.translate(self.items() + [item("Forest Ambience")])
        self.assertEqual(run.model_calls(), [self.TEXTS])
        self.assertEqual(self.texts(run), [self.TABLE[t] for t in self.TEXTS] + [self.TABLE[self.TEXTS[0]], "森林 环境"])

    def test_a_short_answer_falls_back_for_the_missing_items(self):
        self.model_table(self.TABLE)
        run = self.translate(self.items(), env={"STUB_CT2_SHORT": "1"})
        self.assertEqual(run.model_calls(), [self.TEXTS, [self.TEXTS[2]]])
        self.assertIn("NMT batch returned 2 results for 3 inputs; falling back for missing items", run.stderr)
        self.assertEqual(self.texts(run)[2], self.TABLE[self.TEXTS[2]])

    def test_a_failed_warm_up_falls_back_to_single_calls(self):
        run = self.translate(self.items(), env={"STUB_CT2_FAIL": "1"})
        self.assertIn("NMT batch prewarm failed; falling back to individual calls: stub translator failure",
                      run.stderr)
        self.assertEqual(len(run.model_calls()), 1 + len(self.TEXTS))
        self.assertTrue(all(r["ok"] for r in run.results()))

    def test_one_text_is_not_warmed(self):
        self.model_table(self.TABLE)
        run = self.translate([item(self.TEXTS[1])])
        self.assertEqual(run.model_calls(), [[self.TEXTS[1]]])

    def test_file_names_send_only_their_unresolved_parts(self):
        self.model_table({"Engine": "引擎", "Idle": "怠速"})
        names = ["vhcl Engine_Rain.wav", "Idle_Wind_QP07_Howl.wav", "Wind_QP07_Howl.wav", "DOORWood"]
        run = self.translate([item(n, "filename_tr", str(i)) for i, n in enumerate(names)])
        self.assertEqual(run.model_calls(), [["Engine", "Idle"]])
        self.assertEqual(self.texts(run), ["vhcl 引擎_雨水.wav", "怠速_风_呼啸.wav", "风_呼啸.wav", "门_木"])
        self.assertEqual([r["dictionaryComplete"] for r in run.results()], [False, True, True, True])


class GlossaryInTheWorkerTest(TranslateWorkerTest):
    def test_a_broken_glossary_is_reported_on_standard_error_only(self):
        glossary = self.dir / "terms.xlsx"
        glossary.write_bytes(b"not a spreadsheet")
        run = self.translate([item("Forest Ambience")], glossary_path=str(glossary))
        self.assertIn("[Terminology] Failed to load " + str(glossary), run.stderr)
        self.assertEqual(self.texts(run), ["森林 环境"])
        self.assertNotIn("Terminology", self.raw_stdout)


if __name__ == "__main__":
    unittest.main()
