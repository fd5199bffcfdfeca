// Translation through the real program: the real translate worker on its stub engine
// modules, a scripted stand-in for its failures, and the request limits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ai-voice-service/embedded_resources.h"
#include "tests/ai-voice-service/service_client.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::translation_cases {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void make_executable(const fs::path& file, const std::string& text) {
  write_file(file, text);
  fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
}

json items(std::size_t count, const std::string& text = "rain") {
  json list = json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back({{"id", std::to_string(i)}, {"field", "description"}, {"text", text}});
  return list;
}

std::int64_t mtime_ns(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

class TranslationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // The pack's interpreter: Debian's Python with the stub engine modules.
    make_executable(engine() / ".venv" / "bin" / "python3",
                    std::string("#!/bin/sh\nPYTHONPATH='") + QUILLMAR_TRANSLATE_STUBS_DIR +
                        "' PYTHONDONTWRITEBYTECODE=1 exec /usr/bin/python3 \"$@\"\n");
    fs::create_directories(dir_->path() / "nmt");
    service_ = new RunningService(dir_->path() / "root");
  }
  static void TearDownTestSuite() {
    delete service_;
    delete dir_;
  }
  static fs::path engine() { return dir_->path() / "root" / "AIEngine" / "translate"; }
  static fs::path output_dir() { return fs::canonical(dir_->path() / "root" / "AIVoiceOutput"); }
  static json request(const std::string& id, json list) {
    return {{"requestId", id}, {"items", std::move(list)}, {"src", "en"}, {"tgt", "zh"},
            {"nmtModelPath", (dir_->path() / "nmt").string()}};
  }
  static Response translate(const json& body) { return authorized(service_->port(), "POST", "/v1/translate", body.dump()); }
  static inline TempDir* dir_ = nullptr;
  static inline RunningService* service_ = nullptr;
};

TEST_F(TranslationTest, TwoThousandItemsAreTranslatedIntoTheResultFileAndOneMoreIsRefused) {
  const Response r = translate(request("batch-1", items(2000)));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (json{{"ok", true}, {"outputPath", (output_dir() / "batch-1.json").string()}}));
  const auto result = json::parse(read_file(output_dir() / "batch-1.json"));
  EXPECT_EQ(result["request_id"], "batch-1");
  EXPECT_EQ(result["items"].size(), 2000u);
  const Response over = translate(request("batch-2", items(2001)));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.json(), (json{{"error", "request_too_large"}, {"message", "翻译项目不能超过 2000 条"}, {"ok", false}}));
}

TEST_F(TranslationTest, TheRecordAlsoComesAsItsTwelveValuesInOrder) {
  const json positional = {"batch-array", items(1), "en", "zh", nullptr, (dir_->path() / "nmt").string(),
                           nullptr, 10, false, nullptr, nullptr, nullptr};
  const Response r = translate(positional);
  EXPECT_EQ(r.status, 200) << r.body;
  const Response missing = authorized(service_->port(), "POST", "/v1/translate",
                                      "{\n  \"requestId\": \"x\",\n  \"items\": [],\n  \"tgt\": \"zh\"\n}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json(), (json{{"error", "invalid_json"}, {"message", "missing field `src` at line 5 column 1"},
                                  {"ok", false}}));
}

TEST_F(TranslationTest, FilesAreStagedByContentAndTheWordDictionaryBySize) {
  write_file(engine() / "user_translation_dictionary.json", "{}");
  ASSERT_EQ(translate(request("stage-1", items(1))).status, 200);
  EXPECT_FALSE(fs::exists(engine() / "user_translation_dictionary.json"));
  for (const auto& file : ai_voice_service::TRANSLATE_STAGED_FILES) {
    const std::string embedded(file.by_size ? ai_voice_service::embedded_audio_dict_json()
                                            : ai_voice_service::embedded_ai_file(file.resource_name));
    if (embedded.empty()) continue;
    EXPECT_EQ(read_file(engine() / file.staged_name), embedded) << file.staged_name;
  }
  const fs::path terminology = engine() / "terminology.py";
  const fs::path dictionary = engine() / "audio_dict.json";
  const auto terminology_time = mtime_ns(terminology);
  // Same size, other bytes: the size test keeps it.
  std::string same_size(fs::file_size(dictionary), ' ');
  write_file(dictionary, same_size);
  const auto dictionary_time = mtime_ns(dictionary);
  ASSERT_EQ(translate(request("stage-2", items(1))).status, 200);
  EXPECT_EQ(mtime_ns(terminology), terminology_time);
  EXPECT_EQ(mtime_ns(dictionary), dictionary_time);
  EXPECT_EQ(read_file(dictionary), same_size);
  // Edited by hand, or of another size: written again.
  write_file(terminology, "# edited\n");
  write_file(dictionary, "{}");
  ASSERT_EQ(translate(request("stage-3", items(1))).status, 200);
  EXPECT_EQ(read_file(terminology), std::string(ai_voice_service::embedded_ai_file("terminology.py")));
  EXPECT_EQ(read_file(dictionary), std::string(ai_voice_service::embedded_audio_dict_json()));
}

TEST_F(TranslationTest, AnEventsFileIsEmptiedAndHoldsOnlyThisRunsLines) {
  const fs::path events = dir_->path() / "root" / "AIVoiceOutput" / "events.jsonl";
  write_file(events, "{\"event\": \"old\"}\n");
  json body = request("with-events", items(3));
  body["eventsPath"] = events.string();
  ASSERT_EQ(translate(body).status, 200);
  const auto lines = split_lines(read_file(events));
  ASSERT_FALSE(lines.empty());
  bool generated = false;
  for (const std::string& line : lines) {
    const auto event = json::parse(line);
    EXPECT_TRUE(event["request_id"].is_null() || event["request_id"] == "with-events") << line;
    EXPECT_NE(event["event"], "old");
    generated = generated || event["event"] == "generated";
  }
  EXPECT_TRUE(generated);
  body["eventsPath"] = (dir_->path() / "elsewhere.jsonl").string();
  const Response outside = translate(body);
  EXPECT_EQ(outside.status, 500);
  EXPECT_EQ(outside.json()["message"], "翻译事件必须写入 Quillmar 输出目录：" + output_dir().string());
}

// The events file and the result file are one file, however it is spelled: the request is
// refused and neither a result nor an event line is written.
TEST_F(TranslationTest, AnEventsFileThatIsTheResultFileIsRefusedBeforeAnythingIsWritten) {
  const fs::path folder = dir_->path() / "root" / "AIVoiceOutput";
  fs::create_directory_symlink(folder, dir_->path() / "output-link");
  const std::string result = (folder / "same.json").string();
  const struct {
    const char* name;
    std::string events;
  } cases[] = {
      {"the same text", result},
      {"with a ./ in it", (folder / "." / "same.json").string()},
      {"through a linked folder", (dir_->path() / "output-link" / "same.json").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json body = request("same-file", items(2));
    body["outputPath"] = result;
    body["eventsPath"] = c.events;
    const Response refused = translate(body);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.json()["error"], "translation_failed");
    EXPECT_EQ(refused.json()["message"], "翻译事件文件不能与翻译输出文件相同：" + (output_dir() / "same.json").string());
    EXPECT_FALSE(fs::exists(folder / "same.json"));
  }
}

// A stand-in interpreter that answers as its mode file asks.
TEST(TranslationFailureTest, WorkerErrorsAndCrashesAreReported) {
  TempDir dir;
  const fs::path engine = dir.path() / "root" / "AIEngine" / "translate";
  make_executable(engine / ".venv" / "bin" / "python3",
                  "#!/bin/sh\nread -r command\nmode=$(cat mode.txt)\nif [ \"$mode\" = error ]; then\n"
                  "  echo '{\"event\":\"error\",\"request_id\":\"r\",\"message\":\" 翻译失败 \"}'\n  exit 0\nfi\n"
                  "i=1\nwhile [ $i -le 150 ]; do echo \"line $i\" >&2; i=$((i+1)); done\nkill -9 $$\n");
  RunningService service(dir.path() / "root");
  const json body = {{"requestId", "r"}, {"items", items(1)}, {"src", "en"}, {"tgt", "zh"}};
  write_file(engine / "mode.txt", "error");
  const Response failed = authorized(service.port(), "POST", "/v1/translate", body.dump());
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.json(), (json{{"error", "translation_failed"}, {"message", "翻译失败"}, {"ok", false}}));
  write_file(engine / "mode.txt", "crash");
  const Response crashed = authorized(service.port(), "POST", "/v1/translate", body.dump());
  EXPECT_TRUE(crashed.json()["message"].get<std::string>().starts_with(
      "AI worker 未返回 generated 事件，退出状态：signal: 9 (SIGKILL)（进程崩溃）。请查看日志："))
      << crashed.body;
  ASSERT_TRUE(service.wait_for_error_text("  line 150\n"));
  const std::string errors = service.errors();
  EXPECT_NE(errors.find("[CRASH] AI worker 崩溃（进程被信号终止）\n请求 ID: r\n退出状态: signal: 9 (SIGKILL)\n"),
            std::string::npos);
  EXPECT_NE(errors.find("[CRASH] stderr 最后 100 行:\n  line 51\n"), std::string::npos);
  EXPECT_EQ(errors.find("  line 50\n"), std::string::npos);
}

TEST(TranslationLimitsTest, CharactersAreCountedNotBytes) {
  TempDir dir;
  RunningService service(dir.path() / "root");  // no translation engine: a passing check meets its absence
  const std::string no_runtime = "Translate runtime 未就绪，缺少：Python runtime";
  std::string chinese;
  for (int i = 0; i < 400000; ++i) chinese += "雨";
  struct Case {
    json list;
    long status;
    std::string message;
  };
  const Case cases[] = {
      {items(1, std::string(1000000, 'a')), 500, no_runtime},
      {items(1, std::string(1000001, 'a')), 413, "翻译文本总量不能超过 1000000 个字符"},
      {json::array({{{"id", "1"}, {"field", "f"}, {"text", chinese}},
                    {{"id", "2"}, {"field", "f"}, {"text", std::string(600000, 'a')}}}),
       500, no_runtime},
      {json::array({{{"id", "1"}, {"field", "f"}, {"text", chinese}},
                    {{"id", "2"}, {"field", "f"}, {"text", std::string(600001, 'a')}}}),
       413, "翻译文本总量不能超过 1000000 个字符"},
      {json::array(), 500, "EmptyItems: translate items is empty"},
  };
  for (const Case& c : cases) {
    const json body = {{"requestId", "r"}, {"items", c.list}, {"src", "en"}, {"tgt", "zh"}};
    const Response r = authorized(service.port(), "POST", "/v1/translate", body.dump());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json()["message"], c.message);
  }
}

}  // namespace
}  // namespace quillmar::testing::translation_cases
