"""Glossary files in every format the translate worker reads, and the prompt block."""
import contextlib
import io
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

from translate_harness import SOURCES

sys.path.insert(0, str(SOURCES))
import terminology  # noqa: E402


class LoadGlossaryTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quillmar-glossary-"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def load(self, name, content, encoding="utf-8"):
        path = self.dir / name
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding=encoding)
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            glossary = terminology.load_glossary(str(path))
        self.assertEqual(out.getvalue(), "", "the loader wrote to standard output")
        self.stderr = err.getvalue()
        return glossary

    def test_text_formats(self):
        cases = [
            ("g.csv", 'Door,门\n"Car, Small",小车\nempty, \n ,x\nonly\nDoor,门扇\n', {"Door": "门扇", "Car, Small": "小车"}),
            ("g.tsv", "Door\t门\nWind\t风\t(extra)\n\t空\n", {"Door": "门", "Wind": "风"}),
            ("g.txt", "# terms\nDoor = 门\n\nWind: 风\nRain=雨:水\nnothing here\n = 空\n",
             {"Door": "门", "Wind": "风", "Rain": "雨:水"}),
            ("g.txt", "A:B=C\n", {"A:B": "C"}),
            ("g.txt", "Door=门\nCar, Small,小车\n", {"Car": "Small"}),
            ("g.glossary", "Door=门\n", {"Door": "门"}),
            ("g.txt", "\ufeffDoor=门\n", {"Door": "门"}),
            ("g.csv", "\ufeffDoor,门\n", {"Door": "门"}),
        ]
        for name, content, expected in cases:
            with self.subTest(name=name, content=content):
                self.assertEqual(self.load(name, content), expected)

    def test_only_the_first_4096_characters_choose_the_format(self):
        lines = "".join("T{}=词{}\n".format(i, i) for i in range(700))
        glossary = self.load("late.txt", lines + "Car,小车\n")
        self.assertGreater(len(lines), 4096)
        self.assertEqual(glossary["T0"], "词0")
        self.assertNotIn("Car", glossary)

    def test_spreadsheets(self):
        import openpyxl

        book = openpyxl.Workbook()
        sheet = book.active
        for row in (["Door", "门"], ["Wind", None], ["nan", "x"], [" NaN ", "y"], ["Rain", "NAN"], [7, 8],
                    ["Door", "门扇"], [" Car ", " 小车 "]):
            sheet.append(row)
        path = self.dir / "g.XLSX"
        book.save(path)
        self.assertEqual(terminology.load_glossary(str(path)), {"Door": "门扇", "7": "8", "Car": "小车"})

    def test_a_one_column_spreadsheet(self):
        import openpyxl

        book = openpyxl.Workbook()
        book.active.append(["Door"])
        path = self.dir / "one.xlsx"
        book.save(path)
        self.assertEqual(terminology.load_glossary(str(path)), {})

    def test_unusable_files_give_an_empty_glossary(self):
        self.assertEqual(terminology.load_glossary(""), {})
        self.assertEqual(terminology.load_glossary(None), {})
        self.assertEqual(terminology.load_glossary(str(self.dir / "missing.csv")), {})
        for name, content in (("bad.xlsx", b"PK\x03\x04 broken"), ("bad.txt", b"\xff\xfe\x00bad")):
            with self.subTest(name=name):
                self.assertEqual(self.load(name, content), {})
                self.assertTrue(self.stderr.startswith("[Terminology] Failed to load {}: ".format(self.dir / name)))


class GlossaryBlockTest(unittest.TestCase):
    HEADER = "\n\n【术语表】请严格按照以下术语对照翻译，遇到这些词语时使用指定译文：\n"

    def test_block(self):
        glossary = {"Door": "门", "Car Door": "车门", "Wind": "风"}
        self.assertEqual(terminology.build_glossary_prompt({}, ["x"]), "")
        self.assertEqual(terminology.build_glossary_prompt(glossary, ["a CAR DOOR slam", "wind"]),
                         self.HEADER + "Car Door = 车门\nDoor = 门\nWind = 风")
        self.assertEqual(terminology.build_glossary_prompt(glossary, ["rain"]),
                         self.HEADER + "Car Door = 车门\nDoor = 门\nWind = 风")
        self.assertEqual(terminology.build_glossary_prompt(glossary, ["wind"]), self.HEADER + "Wind = 风")
        self.assertEqual(terminology.build_glossary_prompt(glossary), self.HEADER + "Car Door = 车门\nDoor = 门\nWind = 风")

    def test_at_most_60_terms_longest_first(self):
        glossary = {"t" + "x" * i: str(i) for i in range(80)}
        lines = terminology.build_glossary_prompt(glossary, ["zzz"])[len(self.HEADER):].split("\n")
        self.assertEqual(len(lines), 60)
        self.assertEqual(lines[0], "t" + "x" * 79 + " = 79")
        self.assertEqual(lines[-1], "t" + "x" * 20 + " = 20")
        used = terminology.build_glossary_prompt(glossary, ["txxx"])[len(self.HEADER):].split("\n")
        self.assertEqual(used, ["txxx = 3", "txx = 2", "tx = 1", "t = 0"])


if __name__ == "__main__":
    unittest.main()
