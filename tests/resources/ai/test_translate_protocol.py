"""The translate worker's conversation with its host, over real pipes."""
import json
import unittest

from translate_harness import LiveWorker, TranslateWorkerTest

ITEMS = [{"id": "a", "text": "Forest Ambience", "field": "fx_name_tr"},
         {"id": "b", "text": "Birds Morning", "field": "description_tr"},
         {"id": "c", "text": "Night Breeze", "field": "keywords_tr"}]

KEY_ORDERS = {
    "pong": ["event", "request_id"],
    "shutdown": ["event", "request_id"],
    "paused": ["event", "request_id", "done", "total"],
    "resumed": ["event", "request_id", "done", "total"],
    "batch_started": ["event", "request_id", "done", "total", "batch_size", "value"],
    "batch_done": ["event", "request_id", "items", "done", "total", "value"],
    "progress": ["event", "request_id", "done", "total", "value"],
    "done": ["event", "request_id", "results", "failed"],
    "generated": ["event", "request_id", "output_path"],
    "error": ["event", "request_id", "message", "detail"],
}
OK_ITEM_KEYS = ["id", "field", "text", "ok", "provider", "dictionaryComplete", "src_chars", "elapsed_ms"]
FAILED_ITEM_KEYS = ["id", "field", "text", "ok", "error", "provider", "elapsed_ms"]
OK_RESULT_KEYS = ["id", "field", "text", "ok", "provider", "dictionaryComplete"]
FAILED_RESULT_KEYS = ["id", "field", "text", "ok", "error", "provider"]


class ConversationTest(TranslateWorkerTest):
    def test_ping_then_shutdown(self):
        run = self.converse([{"command": "ping", "id": "p1"}, {"command": "shutdown"}, {"command": "ping"}])
        self.assertEqual(run.events, [{"event": "pong", "request_id": "p1"},
                                      {"event": "shutdown", "request_id": None}])
        self.assertEqual(run.status, 0)

    def test_end_of_input_ends_the_worker(self):
        run = self.converse([{"command": "ping", "id": "p1"}])
        self.assertEqual([e["event"] for e in run.events], ["pong"])
        self.assertEqual(run.status, 0)

    def test_one_run_as_the_hosts_drive_it(self):
        output = self.dir / "out" / "nested" / "result.json"
        run = self.translate(ITEMS, batch_size=2, output_path=str(output))
        self.assertEqual([e["event"] for e in run.events],
                         ["batch_started", "batch_done", "progress", "batch_started", "batch_done", "progress",
                          "done", "generated", "shutdown"])
        self.assertEqual(run.status, 0)
        self.assertEqual(run.only("generated")["output_path"], str(output.resolve()))
        written = json.loads(output.read_text(encoding="utf-8"))
        self.assertEqual(list(written), ["request_id", "items", "failed"])
        self.assertEqual(written["items"], run.results())
        self.assertEqual(written["request_id"], "quillmar-translate-1")
        self.assertIn('  "request_id"', output.read_text(encoding="utf-8"))
        self.assertEqual([r["id"] for r in run.results()], ["a", "b", "c"])
        self.assertTrue(all(e["request_id"] == "quillmar-translate-1" for e in run.events[:-1]))

    def test_batch_sizes(self):
        cases = [(None, [3]), (0, [3]), ("missing", [3]), (1, [1, 1, 1]), (2, [2, 1]), (-4, [1, 1, 1]),
                 (10, [3])]
        for size, batches in cases:
            with self.subTest(batch_size=size):
                keys = {} if size == "missing" else {"batch_size": size}
                run = self.translate(ITEMS, **keys)
                self.assertEqual([e["batch_size"] for e in run.named("batch_started")], batches)
                self.assertEqual(len(run.named("batch_done")), len(batches))
                self.assertEqual(len(run.named("progress")), len(batches))

    def test_camel_case_batch_size(self):
        run = self.translate(ITEMS, batchSize=1)
        self.assertEqual(len(run.named("batch_started")), 3)

    def test_value_before_and_after_each_batch(self):
        run = self.translate(ITEMS, batch_size=1)
        self.assertEqual([e["value"] for e in run.named("batch_started")], [0.0, 1 / 3, 2 / 3])
        self.assertEqual([e["value"] for e in run.named("batch_done")], [1 / 3, 2 / 3, 1.0])
        self.assertEqual([e["value"] for e in run.named("progress")], [1 / 3, 2 / 3, 1.0])
        self.assertEqual([(e["done"], e["total"]) for e in run.named("progress")], [(1, 3), (2, 3), (3, 3)])

    def test_without_output_path_no_generated(self):
        for keys in ({}, {"output_path": None}, {"output_path": ""}):
            with self.subTest(keys=keys):
                run = self.translate(ITEMS, **keys)
                self.assertEqual(len(run.named("done")), 1)
                self.assertEqual(run.named("generated"), [])

    def test_a_blank_item_fails_alone(self):
        items = ITEMS[:1] + [{"id": "blank", "text": " \t ", "field": "fx_name_tr"}] + ITEMS[1:]
        run = self.translate(items)
        results = run.results()
        self.assertEqual(results[1], {"id": "blank", "field": "fx_name_tr", "text": "", "ok": False,
                                      "error": "text is empty", "provider": "local"})
        self.assertTrue(all(r["ok"] for i, r in enumerate(results) if i != 1))
        self.assertEqual(run.only("done")["failed"], 1)
        self.assertIn("translate item failed: blank: text is empty", run.stderr)

    def test_commands_that_fail_as_a_whole(self):
        cases = [("not json", None), (json.dumps({"command": "translate_batch", "id": "e1", "items": []}), "e1"),
                 (json.dumps({"command": "translate_batch", "id": "e2"}), "e2"),
                 (json.dumps({"command": "translate_batch", "id": "e3", "items": "Rain"}), "e3"),
                 ("[1, 2]", None)]
        for line, request_id in cases:
            with self.subTest(line=line):
                run = self.converse([line, {"command": "ping", "id": "after"}])
                error = run.only("error")
                self.assertEqual(error["message"], "翻译失败")
                self.assertEqual(error["request_id"], request_id)
                self.assertIn("Traceback", error["detail"])
                self.assertEqual(run.named("done"), [])
                self.assertEqual(run.events[-1], {"event": "pong", "request_id": "after"})

    def test_an_unwritable_result_file_fails_the_command(self):
        blocker = self.dir / "file"
        blocker.write_text("x")
        run = self.translate(ITEMS, output_path=str(blocker / "result.json"))
        self.assertEqual(run.only("error")["message"], "翻译失败")
        self.assertEqual(run.named("done"), [])
        self.assertEqual(run.status, 0)

    def test_unknown_command(self):
        run = self.converse([{"command": "dance", "id": "u1"}])
        self.assertEqual(run.events, [{"event": "error", "request_id": "u1", "message": "unknown command: dance",
                                       "detail": None}])

    def test_key_order_of_every_event(self):
        control = self.dir / "control.json"
        control.write_text('{"paused":false}')
        items = ITEMS + [{"id": "blank", "text": "", "field": "fx_name_tr"}]
        run = self.converse([{"command": "ping", "id": "p"}, "{bad", {"command": "what"},
                             self.batch(items, output_path=str(self.dir / "r.json"), control_path=str(control)),
                             {"command": "shutdown"}])
        self.assertEqual({e["event"] for e in run.events},
                         {"pong", "error", "batch_started", "batch_done", "progress", "done", "generated", "shutdown"})
        for event, order in zip(run.events, self.key_orders):
            self.assertEqual(order, KEY_ORDERS[event["event"]], event["event"])
        for item in run.only("batch_done")["items"]:
            self.assertEqual(list(item), OK_ITEM_KEYS if item["ok"] else FAILED_ITEM_KEYS)
        for result in run.results():
            self.assertEqual(list(result), OK_RESULT_KEYS if result["ok"] else FAILED_RESULT_KEYS)
        ok = run.only("batch_done")["items"][0]
        self.assertEqual(ok["src_chars"], len("Forest Ambience"))
        self.assertIsInstance(ok["elapsed_ms"], float)

    def test_paused_and_resumed_keep_their_key_order(self):
        control = self.dir / "control.json"
        control.write_text('{"paused":true}')
        worker = LiveWorker(self)
        try:
            worker.send(self.batch(ITEMS[:1], control_path=str(control)))
            self.assertEqual(list(worker.next_event()), KEY_ORDERS["paused"])
            control.write_text('{"paused":false}')
            self.assertEqual(list(worker.next_event()), KEY_ORDERS["resumed"])
        finally:
            worker.close()

    def test_non_ascii_is_written_unescaped(self):
        self.translate(ITEMS[:1])
        self.assertIn("森林 环境", self.raw_stdout)
        self.assertNotIn("\\u", self.raw_stdout)


class PauseTest(TranslateWorkerTest):
    def test_paused_before_the_first_batch(self):
        control = self.dir / "control.json"
        control.write_text('{"paused":true}', encoding="utf-8")
        worker = LiveWorker(self)
        try:
            worker.send(self.batch(ITEMS, control_path=str(control)))
            self.assertEqual(worker.next_event(), {"event": "paused", "request_id": "quillmar-translate-1",
                                                   "done": 0, "total": 3})
            self.assertIsNone(worker.next_event(wait=0.6), "an event while the control file says paused")
            control.write_text('{"paused":false}', encoding="utf-8")
            self.assertEqual(worker.next_event(), {"event": "resumed", "request_id": "quillmar-translate-1",
                                                   "done": 0, "total": 3})
            self.assertEqual(worker.next_event()["event"], "batch_started")
        finally:
            self.assertEqual(worker.close(), 0)

    def test_control_files_that_do_not_pause(self):
        for content in ("{not json", '{"paused":null}', "{}", '{"paused":false}', None):
            with self.subTest(content=content):
                control = self.dir / "control.json"
                if content is None:
                    control.unlink(missing_ok=True)
                else:
                    control.write_text(content, encoding="utf-8")
                run = self.translate(ITEMS, control_path=str(control))
                self.assertEqual(run.named("paused"), [])
                self.assertEqual(len(run.named("done")), 1)


if __name__ == "__main__":
    unittest.main()
