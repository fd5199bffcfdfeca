// The import failure report core writes, in the interface language the window installs at
// start-up: its header, its sentences, their causes and the reader's words after
// "damaged data:" (a damaged file read for real), in English and Japanese.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "core/base/user_text.h"
#include "core/import/import_failures.h"
#include "core/import/metadata_commands.h"
#include "gui/app/startup.h"
#include "gui/i18n/i18n.h"
#include "tests/metadata-probe/fixtures.h"
#include "tests/support/test_env.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
namespace pf = probe_fixtures;
using quillmar::ImportFailureDto;
using quillmar::testing::ScopedHome;

// The window's translator in a language for the test only (the source language after it,
// even when the test fails).
struct InterfaceLanguage {
  explicit InterfaceLanguage(std::string_view code) {
    previous = user_text::set_translator({});
    install_user_text_translator();
    i18n::set_language(code);
  }
  ~InterfaceLanguage() {
    i18n::set_language("zh");
    user_text::set_translator(previous);
  }
  user_text::Translator previous;
};

// A WAV whose only chunk declares 62,207 bytes and holds 18.
ImportFailureDto damaged_file_failure(const fs::path& folder) {
  const fs::path path = folder / "truncated.wav";
  quillmar::testing::write_file(path, pf::riff_wave(pf::chunk_raw(std::string("\0at\x60", 4), 62207, std::string(18, 'x'))));
  auto read = metadata_commands::read_audio_metadata_for_import_safely(path, std::nullopt, 1);
  EXPECT_TRUE(std::holds_alternative<ImportFailureDto>(read));
  return std::holds_alternative<ImportFailureDto>(read) ? std::get<ImportFailureDto>(read) : ImportFailureDto{};
}

TEST(ImportReportLanguageTest, TheReportIsWrittenInTheInterfaceLanguageDamagedDataDetailIncluded) {
  struct Case {
    const char* language;
    std::string header;
    std::string damaged;  // the damaged file's reason cell
    std::string empty;    // a failure without a reason
    std::string unprocessed;
  };
  const Case cases[] = {
      {"en", "File name,Location,Reason",
       "The audio content cannot be read. The file may be damaged, in a format that is not supported, or its content "
       "may not match its extension. (damaged data: WAV chunk 0x00 0x61 0x74 0x60 at byte 12 is truncated: it "
       "declares 62,207 bytes, 18 remain)",
       "The import failed without a specific reason.", "<unprocessed files>"},
      {"ja", "ファイル名,場所,エラーの原因",
       "オーディオの内容を読み取れません。ファイルが破損しているか、対応していない形式か、内容が拡張子と一致していない"
       "可能性があります。（データの破損：WAV チャンク 0x00 0x61 0x74 0x60（12 バイト目）が途切れています：62,207 "
       "バイトと宣言されていますが、残りは 18 バイトです）",
       "インポートに失敗しました。具体的な原因は返されませんでした。", "<未処理のファイル>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    ScopedHome home;
    const InterfaceLanguage language(c.language);
    const ImportFailureDto damaged = damaged_file_failure(home.home());
    auto path = import_commands::write_import_failures_csv({damaged, {"/s/quiet.wav", " "}, {"<unprocessed files>", "x"}});
    ASSERT_TRUE(path) << path.error();
    const std::string quoted_damaged = "\"" + c.damaged + "\"";  // it holds commas in English
    const std::string location = damaged.path;
    const std::string expected = "\xEF\xBB\xBF" + c.header + "\ntruncated.wav," + location + "," +
                                 (c.damaged.find(',') != std::string::npos ? quoted_damaged : c.damaged) +
                                 "\nquiet.wav,/s/quiet.wav," + c.empty + "\n" + c.unprocessed + "," + c.unprocessed +
                                 ",x\n";
    EXPECT_EQ(quillmar::testing::read_file(*path), expected);
  }
}

// Without the window (a tool, a test) the report keeps the source texts, the reader's
// words said in them too.
TEST(ImportReportLanguageTest, WithoutATranslatorTheSourceTextsAreWritten) {
  const user_text::Translator previous = user_text::set_translator({});
  ScopedHome home;
  const ImportFailureDto damaged = damaged_file_failure(home.home());
  EXPECT_EQ(import_commands::import_failure_reason_in_interface_language(damaged.error),
            "无法读取音频内容。文件可能已损坏、格式不受支持，或文件内容与扩展名不一致。（数据损坏：WAV 块 0x00 0x61 0x74 "
            "0x60 在第 12 字节处被截断：声明 62,207 字节，只剩 18 字节）");
  EXPECT_EQ(import_commands::import_failure_report_header()[1], "位置");
  user_text::set_translator(previous);
}

// A text the core fills takes the form its count asks for, as the window's own texts do.
TEST(ImportReportLanguageTest, ACoreTextCountingOneReadsAsOne) {
  const InterfaceLanguage english("en");
  EXPECT_EQ(user_text::say_filled("DSP Rack 最多支持 {} 个插件 slot", {"1"}),
            "The DSP Rack holds at most 1 plug-in slot");
  EXPECT_EQ(user_text::say_filled("DSP Rack 最多支持 {} 个插件 slot", {"8"}),
            "The DSP Rack holds at most 8 plug-in slots");
}

}  // namespace
}  // namespace quillmar::app
