// Translation lookups, placeholders, user packs over the built-in tables, and the
// language a setting selects. The language state is process-wide: each test starts and
// ends in Chinese without packs.
#include "gui/i18n/i18n.h"

#include <map>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quillmar_resources/embedded.h"

namespace quillmar::i18n {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr std::string_view kPlay = "播放 / 暂停";
constexpr std::string_view kAffects = "影响 {} 个匹配元素（当前第 {} 个）";

LanguagePackFileDto pack(std::string name, std::string content, bool secondary = false) {
  return LanguagePackFileDto{std::move(name), std::move(content), secondary};
}

class I18nTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    load_user_packs({});
    set_language("zh");
  }
};

TEST_F(I18nTest, ChineseWithoutPacksReturnsTheSourceAndOnlyFillsPlaceholders) {
  EXPECT_EQ(current_language(), "zh");
  EXPECT_EQ(translate(kPlay), kPlay);
  EXPECT_EQ(translate("没有这条"), "没有这条");
  EXPECT_EQ(tf(kAffects, {"3", "1"}), "影响 3 个匹配元素（当前第 1 个）");
}

TEST_F(I18nTest, PlaceholderFilling) {
  struct Case {
    std::string_view source;
    std::vector<std::string> args;
    std::string_view filled;
  } cases[] = {
      {"{} 和 {}", {"一"}, "一 和 {}"},                 // missing argument keeps "{}"
      {"{} 和 {}", {"一", "二", "三"}, "一 和 二"},     // surplus arguments ignored
      {"{}{}", {"{}", "x"}, "{}x"},                     // an inserted argument is not scanned
      {"{{}}", {"a"}, "{a}"},
      {"无占位", {"a"}, "无占位"},
      {"尾 {}", {}, "尾 {}"},
  };
  for (const Case& c : cases) EXPECT_EQ(tf(c.source, c.args), c.filled) << c.source;
}

TEST_F(I18nTest, BuiltInTablesInThreeLanguages) {
  struct Case {
    std::string_view code;
    std::string_view play;
    std::string_view affects;
  } cases[] = {
      {"en", "Play / Pause", "Affects 3 matching elements (currently no. 1)"},
      {"ja", "再生 / 一時停止", "一致する要素 3 個に影響（現在 1 個目）"},
      {"zh", "播放 / 暂停", "影响 3 个匹配元素（当前第 1 个）"},
      {"ko", "播放 / 暂停", "影响 3 个匹配元素（当前第 1 个）"},  // no built-in table
  };
  for (const Case& c : cases) {
    set_language(c.code);
    EXPECT_EQ(current_language(), c.code);
    EXPECT_EQ(translate(kPlay), c.play) << c.code;
    EXPECT_EQ(tf(kAffects, {"3", "1"}), c.affects) << c.code;
  }
}

// Every translation must keep its source's placeholders, or tf would drop or misplace
// values; and both tables must cover the same texts.
TEST_F(I18nTest, BuiltInDocumentsKeepPlaceholdersAndCoverTheSameTexts) {
  auto placeholders = [](std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++count;
    return count;
  };
  std::vector<std::vector<std::string>> sources;
  for (std::string_view name : {"i18n/en.json", "i18n/ja.json"}) {
    const auto text = resources::find(name);
    ASSERT_TRUE(text) << name;
    const auto document = nlohmann::json::parse(*text, nullptr, false);
    ASSERT_TRUE(document.is_object()) << name;
    EXPECT_GT(document.size(), 32u) << name;
    sources.emplace_back();
    for (const auto& [source, translation] : document.items()) {
      ASSERT_TRUE(translation.is_string()) << name << ": " << source;
      EXPECT_FALSE(translation.get<std::string>().empty()) << name << ": " << source;
      EXPECT_EQ(placeholders(source), placeholders(translation.get<std::string>())) << name << ": " << source;
      sources.back().push_back(source);
    }
  }
  EXPECT_EQ(sources[0], sources[1]);
}

// The language choice stores the name it shows; a translated name would no longer select
// its language.
TEST_F(I18nTest, LanguageNamesAreNeverTranslated) {
  for (std::string_view code : {"en", "ja"}) {
    set_language(code);
    for (std::string_view name : {"中文", "简体中文", "English", "日本語", "한국어", "Français", "Deutsch"}) {
      EXPECT_EQ(translate(name), name) << code;
    }
  }
}

TEST_F(I18nTest, TextsMadeOnOtherThreadsAreTranslatedToo) {
  set_language("en");
  std::string made;
  std::thread worker([&made] { made = translate(kPlay); });
  worker.join();
  EXPECT_EQ(made, "Play / Pause");
}

TEST_F(I18nTest, PacksLoadInOrderAndReportFailuresByFileName) {
  const auto outcome = load_user_packs({
      pack("b.csv", "# language-code: ko\n# language-name: 한국어 B\nsource_text,translation\n一,일B\n二,이\n"),
      pack("bad.csv", "source_text,translation\n"),
      pack("a.csv", "# language-code: ko\n# language-name: 한국어 A\nsource_text,translation\n一,일A\n三,삼\n"),
      pack("z.csv", "# language-code: ko\nsource_text,translation\n一,일Z\n四,사\n", /*secondary=*/true),
      pack("none.csv", "# language-code: en\nsource,translation\n"),
  });
  EXPECT_EQ(outcome.loaded, 3u);
  EXPECT_THAT(outcome.errors, ElementsAre("bad.csv：缺少有效的 language-code 元数据头。", "none.csv：缺少 source_text 字段。"));
  // Secondary folder first, then primary by name: b.csv sorts last and wins.
  EXPECT_THAT(user_pack_languages(), ElementsAre(Pair("ko", "한국어 B")));
  set_language(code_for_display_name("한국어 B"));
  EXPECT_EQ(translate("一"), "일B");
  EXPECT_EQ(translate("二"), "이");
  EXPECT_EQ(translate("三"), "삼");
  EXPECT_EQ(translate("四"), "사");
}

// A text filled elsewhere (a core error) is said again in the interface language from the
// source it was made of; sources whose fixed parts say too little are never guessed at.
TEST_F(I18nTest, AFilledTextIsTranslatedFromTheSourceItWasMadeOf) {
  load_user_packs({pack("ko.csv",
                        "# language-code: ko\n# language-name: 한국어\nsource_text,translation\n"
                        "\"无法打开数据库「{}」：文件已损坏。（{}）\",\"라이브러리 「{}」 손상 ({})\"\n"
                        "\"无法打开数据库「{}」：{}\",\"열 수 없음 {} {}\"\n"
                        "原因：{},이유: {}\n"
                        "整句,문장\n")});
  set_language("ko");
  struct Case {
    std::string_view text;
    std::string_view said;
  } cases[] = {
      {"无法打开数据库「Foley」：文件已损坏。（file is not a database）", "라이브러리 「Foley」 손상 (file is not a database)"},
      {"无法打开数据库「Rain」：磁盘已满", "열 수 없음 Rain 磁盘已满"},  // the source with most fixed text wins
      {"整句", "문장"},
      {"原因：磁盘已满", "原因：磁盘已满"},  // too little fixed text to be sure
      {"别处的句子", "别处的句子"},
  };
  for (const Case& c : cases) EXPECT_EQ(translate_filled(c.text), c.said) << c.text;
  set_language("zh");
  EXPECT_EQ(translate_filled(cases[0].text), cases[0].text);
}

// Core failures made of a sentence and a detail, said whole in the interface language, the
// detail (a system's or a helper's) as it came.
TEST_F(I18nTest, TheCoresFailuresWithADetailAreSaidInTheInterfaceLanguage) {
  struct Case {
    std::string_view text;
    std::string_view english;
  } cases[] = {
      {"CSV 导出失败：No space left on device", "CSV export failed: No space left on device"},
      {"实时高质量变速处理失败：每步需要 4096 个输入帧",
       "High-quality realtime speed change failed: each step needs 4096 input frames"},
      {"采样 zone 循环区域无效：10..900（区域 0..800）", "Invalid sample zone loop: 10..900 (zone 0..800)"},
  };
  set_language("en");
  for (const Case& c : cases) EXPECT_EQ(translate_filled(c.text), c.english) << c.text;
  set_language("ja");
  EXPECT_EQ(translate_filled(cases[0].text), "CSV の書き出しに失敗しました：No space left on device");
}

// A filled text whose value is itself a text of the table (a core refusal inside the
// window's own sentence) is said whole: the outer source, and its value in turn. A value
// that only reads like a label (a library named so) stays as the user wrote it.
TEST_F(I18nTest, AFilledTextInsideAFilledTextIsSaidWhole) {
  const std::string damaged =
      "无法打开数据库「library」：文件已损坏、不是数据库文件，或旁边的 -wal 日志不属于它。文件未被改动，可以从备份恢复。"
      "（database disk image is malformed）";
  const std::string unreadable =
      "无法读取数据库「library」：请确认文件存在，并且当前用户可以读写它。（attempt to write a readonly database）";
  struct Case {
    std::string text;
    std::string_view english;
  } cases[] = {
      {"后端初始化失败：" + damaged,
       "Backend initialisation failed: The library “library” cannot be opened: the file is damaged, is not a library "
       "file, or the -wal log beside it belongs to another file. The file was not changed; you can restore it from a "
       "backup. (database disk image is malformed)"},
      {"后端初始化失败：" + unreadable,
       "Backend initialisation failed: The library “library” cannot be read: check that the file exists and that you "
       "may read and write it. (attempt to write a readonly database)"},
      {"数据库操作失败：数据库已存在。", "Library operation failed: A library of that name already exists."},
      {"无法打开数据库「删除」：文件已损坏、不是数据库文件，或旁边的 -wal 日志不属于它。文件未被改动，可以从备份恢复。（x）",
       "The library “删除” cannot be opened: the file is damaged, is not a library file, or the -wal log beside it "
       "belongs to another file. The file was not changed; you can restore it from a backup. (x)"},
  };
  set_language("en");
  for (const Case& c : cases) EXPECT_EQ(translate_filled(c.text), c.english) << c.text;
  set_language("ja");
  EXPECT_EQ(translate_filled(cases[0].text).find("后端"), std::string::npos) << translate_filled(cases[0].text);
  EXPECT_EQ(translate_filled(cases[0].text).find("文件已损坏"), std::string::npos) << translate_filled(cases[0].text);
}

// The core's English failures and the system's causes they carry: the sentence, a head that
// ends in a colon with the detail after it, a value that is a whole sentence or a failure's
// own words, all said in the interface language; a name filled in stays as it is.
TEST_F(I18nTest, TheCoresEnglishFailuresAndTheirSystemCausesAreSaidWhole) {
  struct Case {
    std::string_view text;
    std::string_view japanese;
  } cases[] = {
      {"No decodable audio frames found", "デコードできる音声フレームが見つかりません"},
      {"failed to upsert asset: 磁盘已满。", "素材を追加または更新できませんでした：ディスクがいっぱいです。"},
      {"failed to write chunk: 驱动器为只读。", "チャンクを書き込めませんでした：ドライブは読み取り専用です。"},
      {"failed to probe audio for similarity embed: 音频数据已损坏或格式无效。",
       "類似度の埋め込み用に音声を調べられませんでした：オーディオデータが破損しているか、形式が無効です。"},
      {"failed to probe audio for similarity embed: no audio track",
       "類似度の埋め込み用に音声を調べられませんでした：音声トラックがありません"},
      {"failed to decode audio packet: 音频数据已损坏或格式无效。",
       "音声パケットをデコードできませんでした：オーディオデータが破損しているか、形式が無効です。"},
      // A pack unpacked onto a full disk, as the model page says it after its own head.
      {"解压模型包失败：磁盘已满。", "モデルパックを展開できませんでした：ディスクがいっぱいです。"},
      {"ライブラリ「Rain」; failed to roll back deleted database restore: 磁盘已满。",
       "ライブラリ「Rain」。削除したデータベースの復元を元に戻せませんでした：ディスクがいっぱいです。"},
      // A name that reads like a word of the tables stays the user's.
      {"failed to write chunk: Loop", "チャンクを書き込めませんでした：Loop"},
      {"failed to write chunk: /a/no audio track", "チャンクを書き込めませんでした：/a/no audio track"},
  };
  set_language("ja");
  for (const Case& c : cases) EXPECT_EQ(translate_filled(c.text), c.japanese) << c.text;
  set_language("en");
  EXPECT_EQ(translate_filled("failed to upsert asset: 磁盘已满。"), "failed to upsert asset: The disk is full.");
  set_language("zh");
  EXPECT_EQ(translate_filled("failed to upsert asset: 磁盘已满。"), "failed to upsert asset: 磁盘已满。");
}

// The model download's failure with no network: the failure of each address is a source of
// the tables inside the whole (the client's words stay as libcurl wrote them).
// A word of ours filled into a sentence, or handed up as a state, reads in the interface
// language through its "|word" entry; a name that only reads like one stays. A suffix the
// core adds at run time is said with the sentence it ends.
TEST_F(I18nTest, WordsOfOursAndRunTimeSuffixesAreSaidInTheInterfaceLanguage) {
  set_language("ja");
  EXPECT_EQ(translate_word("passthrough"), "パススルー");
  EXPECT_EQ(translate_word("Passthrough Take 3"), "Passthrough Take 3");
  EXPECT_EQ(translate_word(""), "");
  EXPECT_EQ(translate_filled("failed to create csv-import-backup snapshot: 磁盘已满。"),
            "CSV 取り込み前のバックアップ のスナップショットを作成できませんでした：ディスクがいっぱいです。");
  const std::string sidecar =
      translate_filled("realtime VST sidecar failed to 读取采样数据 for QM Crash: unexpected end of file; sidecar exited "
                       "with exit status: 1");
  EXPECT_EQ(sidecar, "QM Crash のリアルタイム VST ヘルパーはサンプルを読み込めませんでした：ファイルが途中で終わっています"
                     "（ヘルパーは 終了コード 1 で終了しました）");
  set_language("en");
  EXPECT_EQ(translate_word("csv-import-backup"), "CSV import backup");
  EXPECT_EQ(translate_filled("插件「QM Fail Init」启动失败：failed to initialize VST3 plug-in provider"),
            "The plug-in “QM Fail Init” failed to start: the plug-in refused to initialise");
}

TEST_F(I18nTest, TheModelListsNetworkFailureIsSaidWhole) {
  const std::string no_host = "Could not resolve hostname";
  const std::string text = "无法获取模型清单（IPv4：无法连接模型服务器：" + no_host + "；系统网络回退：无法连接模型服务器：" +
                           no_host + "）";
  set_language("en");
  EXPECT_EQ(translate_filled(text), "Cannot get the model list (over IPv4: Cannot reach the model server: " + no_host +
                                        "; over the system's network: Cannot reach the model server: " + no_host + ")");
  set_language("ja");
  EXPECT_EQ(translate_filled(text), "モデル一覧を取得できません（IPv4：モデルサーバーに接続できません：" + no_host +
                                        "、システムのネットワーク：モデルサーバーに接続できません：" + no_host + "）");
}

TEST_F(I18nTest, PacksForBuiltInLanguagesCorrectTheTablesAndAreNotListed) {
  load_user_packs({pack("en.csv",
                        "# language-code: en\n# language-name: House English\nsource_text,translation\n"
                        "播放 / 暂停,Play or pause\n新文字,New text\n"),
                   pack("zh.csv", "# language-code: zh\nsource_text,translation\n播放 / 暂停,播放或暂停\n")});
  EXPECT_THAT(user_pack_languages(), IsEmpty());
  EXPECT_EQ(code_for_display_name("House English"), "en");
  set_language("en");
  EXPECT_EQ(translate(kPlay), "Play or pause");
  EXPECT_EQ(translate("新文字"), "New text");
  EXPECT_EQ(tf(kAffects, {"3", "1"}), "Affects 3 matching elements (currently no. 1)");  // built-in stays
  set_language("zh");
  EXPECT_EQ(translate(kPlay), "播放或暂停");
}

TEST_F(I18nTest, ALaterLoadForgetsEarlierPacksAndRebuildsTheCurrentLanguage) {
  load_user_packs({pack("fr.csv", "# language-code: fr\nsource_text,translation\n一,un\n")});
  set_language("fr");
  EXPECT_EQ(translate("一"), "un");
  load_user_packs({});
  EXPECT_EQ(current_language(), "fr");
  EXPECT_EQ(translate("一"), "一");
  EXPECT_THAT(user_pack_languages(), IsEmpty());
}

TEST_F(I18nTest, CodeForDisplayName) {
  struct Case {
    std::string_view setting;
    std::string_view code;
  } cases[] = {
      {"zh", "zh"},       {"zh-CN", "zh"},  {"zh_CN", "zh"},    {"中文", "zh"},     {"简体中文", "zh"},
      {"en", "en"},       {"en-US", "en"},  {"en_US", "en"},    {"English", "en"},  {"  English\u3000", "en"},
      {"ja", "ja"},       {"ja-JP", "ja"},  {"ja_JP", "ja"},    {"日本語", "ja"},   {"ko", "ko"},
      {"한국어", "ko"},   {"fr", "fr"},     {"Français", "fr"}, {"de", "de"},       {"Deutsch", "de"},
      {"english", "zh"},  {"EN", "zh"},     {"", "zh"},         {"Klingon", "zh"},
  };
  for (const Case& c : cases) EXPECT_EQ(code_for_display_name(c.setting), c.code) << c.setting;
}

TEST_F(I18nTest, APackDisplayNameMatchesOnlyExactly) {
  load_user_packs({pack("tl.csv", "# language-code: tlh\n# language-name: Klingon\nsource_text,translation\n一,wa'\n")});
  EXPECT_EQ(code_for_display_name("Klingon"), "tlh");
  EXPECT_EQ(code_for_display_name(" Klingon"), "zh");
  EXPECT_THAT(user_pack_languages(), ElementsAre(Pair("tlh", "Klingon")));
}

TEST_F(I18nTest, KoreanShowsChineseUntilAPackProvidesIt) {
  set_language(code_for_display_name("한국어"));
  EXPECT_EQ(translate("一"), "一");
  load_user_packs({pack("ko.csv", "# language-code: ko\nsource_text,translation\n一,일\n")});
  EXPECT_EQ(translate("一"), "일");
}

TEST_F(I18nTest, EffectiveMapOverlaysNonEmptyPackEntries) {
  I18nState state;
  state.pack_translations["en"] = {{std::string(kPlay), ""}, {"新", "New"}};
  const TranslationMap english = effective_map(state, "en");
  EXPECT_EQ(english.at(std::string(kPlay)), "Play / Pause");
  EXPECT_EQ(english.at("新"), "New");
  EXPECT_THAT(effective_map(state, "EN"), IsEmpty());  // codes are exact
}

// The first start's language: the first variable that names a language with a table wins,
// in the order a desktop's gettext reads them.
TEST_F(I18nTest, TheDesktopLanguageComesFromTheFirstVariableNamingATable) {
  using Env = std::map<std::string, std::string, std::less<>>;
  struct Case {
    Env env;
    std::optional<std::string> code;
  } cases[] = {
      {{}, std::nullopt},
      {{{"LANG", "en_US.UTF-8"}}, "en"},
      {{{"LANG", "ja_JP.UTF-8"}}, "ja"},
      {{{"LANG", "zh_CN.UTF-8"}}, "zh"},
      {{{"LANG", "zh_TW.Big5"}}, "zh"},
      {{{"LANG", "C.UTF-8"}}, "en"},
      {{{"LANG", "C"}}, "en"},
      {{{"LANG", "POSIX"}}, "en"},
      {{{"LANG", "de_DE@euro"}}, std::nullopt},
      {{{"LANG", ""}}, std::nullopt},
      {{{"LANG", "EN_us.utf8"}}, "en"},
      // Earlier variables win over later ones.
      {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "ja"},
      {{{"LC_ALL", "zh_CN.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "zh"},
      {{{"LANGUAGE", "ja"}, {"LC_ALL", "en_US.UTF-8"}}, "ja"},
      // A variable whose language has no table, or an empty one, gives way to the next.
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, "ja"},
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "en_GB.UTF-8"}}, "en"},
      // LANGUAGE is a list in order of preference.
      {{{"LANGUAGE", "fr:de:ja_JP:en"}, {"LANG", "zh_CN.UTF-8"}}, "ja"},
      {{{"LANGUAGE", "fr::pt_BR"}, {"LANG", "zh_CN.UTF-8"}}, "zh"},
      {{{"LANGUAGE", "en_US:ja"}}, "en"},
  };
  for (const Case& c : cases) {
    const EnvLookup env = [&c](std::string_view name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      return found == c.env.end() ? std::nullopt : std::optional(found->second);
    };
    std::string shown;
    for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
    EXPECT_EQ(desktop_language(env), c.code) << shown;
  }
  EXPECT_EQ(desktop_language(nullptr), std::nullopt);
}

TEST_F(I18nTest, DisplayNamesOfTheBuiltInCodesSelectThem) {
  for (std::string_view code : {"en", "ja", "zh"}) EXPECT_EQ(code_for_display_name(display_name_for_code(code)), code);
}

// "关闭" is both the window's "Close" and the switch's "Off": the context keeps them apart,
// and a table without the context's entry shows the text before the "|".
TEST_F(I18nTest, AContextKeyHasItsOwnEntryAndFallsBackToItsText) {
  set_language("en");
  EXPECT_EQ(translate("关闭"), "Close");
  EXPECT_EQ(translate("关闭|switch"), "Off");
  EXPECT_EQ(translate("启动|switch"), "On");
  EXPECT_EQ(translate("启动|attack"), "Attack");
  EXPECT_EQ(translate("关闭|nowhere"), "关闭");
  EXPECT_EQ(tf("{}|nowhere", {"x"}), "x");
  set_language("ja");
  EXPECT_EQ(translate("启动|attack"), "アタック");
  set_language("zh");
  EXPECT_EQ(translate("关闭|switch"), "关闭");
  EXPECT_EQ(translate("启动|attack"), "启动");
  // A pack may give the context its own text.
  load_user_packs({pack("ko.csv", "# language-code: ko\nsource_text,translation\n关闭|switch,끄기\n")});
  set_language("ko");
  EXPECT_EQ(translate("关闭|switch"), "끄기");
  EXPECT_EQ(translate("启动|switch"), "启动");
}

// A count of one takes the text's "|one" form where the table has it (English), the form for
// many otherwise; Chinese, with no table, reads the text before the "|".
TEST_F(I18nTest, ACountOfOneTakesTheSingularWhereTheLanguageHasOne) {
  struct Case {
    const char* language;
    std::uint64_t count;
    std::string_view said;
  } cases[] = {
      {"en", 1, "Search “rain”: 1 sound found"},   {"en", 2, "Search “rain”: 2 sounds found"},
      {"en", 0, "Search “rain”: 0 sounds found"},  {"ja", 1, "検索「rain」：1 件の素材が見つかりました"},
      {"zh", 1, "搜索“rain”：找到 1 个素材"},
  };
  for (const Case& c : cases) {
    set_language(c.language);
    EXPECT_EQ(tf_n(c.count, "搜索“{}”：找到 {} 个素材", "搜索“{}”：找到 {} 个素材|one", {"rain", std::to_string(c.count)}),
              c.said)
        << c.language << " " << c.count;
  }
}

// A text that counts two things reads each count through the plural rule: made with `tf`,
// read back from the core's filled source, and said again after a language switch.
TEST_F(I18nTest, EachCountOfATextWithTwoCountsTakesItsOwnForm) {
  constexpr std::string_view kOffline = "{} 个磁盘已离线，其中 {} 个声音暂时无法播放";
  struct Case {
    const char* drives;
    const char* sounds;
    std::string_view english;
    std::string_view japanese;
  } cases[] = {
      {"1", "1", "1 drive is offline: 1 sound cannot be played for now",
       "1 台のディスクがオフラインです：サウンド 1 件は今は再生できません"},
      {"1", "2", "1 drive is offline: 2 sounds cannot be played for now",
       "1 台のディスクがオフラインです：サウンド 2 件は今は再生できません"},
      {"2", "1", "2 drives are offline: 1 sound cannot be played for now",
       "2 台のディスクがオフラインです：サウンド 1 件は今は再生できません"},
      {"2", "2", "2 drives are offline: 2 sounds cannot be played for now",
       "2 台のディスクがオフラインです：サウンド 2 件は今は再生できません"},
  };
  for (const Case& c : cases) {
    const std::string made_by_core = std::string(c.drives) + " 个磁盘已离线，其中 " + c.sounds + " 个声音暂时无法播放";
    set_language("en");
    EXPECT_EQ(tf(kOffline, {c.drives, c.sounds}), c.english) << c.drives << "/" << c.sounds;
    EXPECT_EQ(translate_filled(made_by_core), c.english) << c.drives << "/" << c.sounds;
    EXPECT_EQ(say_again(c.japanese, "ja"), c.english) << c.drives << "/" << c.sounds;
    set_language("ja");
    EXPECT_EQ(tf(kOffline, {c.drives, c.sounds}), c.japanese) << c.drives << "/" << c.sounds;
    EXPECT_EQ(translate_filled(made_by_core), c.japanese) << c.drives << "/" << c.sounds;
    EXPECT_EQ(say_again(c.english, "en"), c.japanese) << c.drives << "/" << c.sounds;
  }
}

// The counts need not come first, nor be the only values; a value that reads "1" but counts
// nothing ("Status: 1") picks no form, and a pack that has only the plain text gives it.
TEST_F(I18nTest, TheCountsOfATextAreFoundByTheirPlaces) {
  constexpr std::string_view kStatus = "状态：{}；启用目录 {} 个；待同步 {} 项";
  struct Case {
    const char* status;
    const char* folders;
    const char* changes;
    std::string_view english;
  } cases[] = {
      {"Watching", "1", "1", "Status: Watching; 1 folder enabled; 1 change to sync"},
      {"Watching", "1", "2", "Status: Watching; 1 folder enabled; 2 changes to sync"},
      {"Watching", "2", "1", "Status: Watching; 2 folders enabled; 1 change to sync"},
      {"Watching", "2", "2", "Status: Watching; 2 folders enabled; 2 changes to sync"},
      {"1", "2", "2", "Status: 1; 2 folders enabled; 2 changes to sync"},
  };
  for (const Case& c : cases) {
    set_language("en");
    const std::string english = tf(kStatus, {c.status, c.folders, c.changes});
    EXPECT_EQ(english, c.english);
    // English → Japanese → English, as the message lines are said again at each switch.
    set_language("ja");
    const std::string japanese = say_again(english, "en");
    EXPECT_EQ(japanese, tf(kStatus, {c.status, c.folders, c.changes}));
    set_language("en");
    EXPECT_EQ(say_again(japanese, "ja"), c.english);
  }
  load_user_packs({pack("fr.csv", "# language-code: fr\nsource_text,translation\n"
                                  "状态：{}；启用目录 {} 个；待同步 {} 项,État : {} ; {} dossiers ; {} changements\n")});
  set_language("fr");
  EXPECT_EQ(tf(kStatus, {"x", "1", "1"}), "État : x ; 1 dossiers ; 1 changements");
}

// A text shown in one language is said again in another: from its translation (filled, its
// values said again where they are texts too), from its source (Chinese), or left as it is.
TEST_F(I18nTest, ATextShownInOneLanguageIsSaidAgainInAnother) {
  struct Case {
    std::string_view text;
    const char* from;
    const char* to;
    std::string_view said;
  } cases[] = {
      {"Search “door”: 3 sounds found", "en", "ja", "検索「door」：3 件の素材が見つかりました"},
      {"Search “door”: 1 sound found", "en", "ja", "検索「door」：1 件の素材が見つかりました"},
      {"検索「door」：3 件の素材が見つかりました", "ja", "en", "Search “door”: 3 sounds found"},
      {"搜索“door”：找到 3 个素材", "zh", "en", "Search “door”: 3 sounds found"},
      // A language whose two forms read alike: the count says which the other one takes.
      {"検索「door」：1 件の素材が見つかりました", "ja", "en", "Search “door”: 1 sound found"},
      {"検索「1」：3 件の素材が見つかりました", "ja", "en", "Search “1”: 3 sounds found"},
      {"搜索“door”：找到 1 个素材", "zh", "en", "Search “door”: 1 sound found"},
      {"Sending to a DAW is not available yet", "en", "zh", "DAW 传输尚未就绪"},
      {"Backend initialisation failed: Library operation failed: A library of that name already exists.", "en", "zh",
       "后端初始化失败：数据库操作失败：数据库已存在。"},
      {"Previewing: QM Gain", "en", "ja", "プレビュー中：QM Gain"},
      {"a text of no table", "en", "ja", "a text of no table"},
  };
  for (const Case& c : cases) {
    set_language(c.to);
    EXPECT_EQ(say_again(c.text, c.from), c.said) << c.text << " " << c.from << "→" << c.to;
  }
  set_language("en");
  EXPECT_EQ(say_again("Search “door”: 3 sounds found", "en"), "Search “door”: 3 sounds found") << "the same language";
}

}  // namespace
}  // namespace quillmar::i18n
