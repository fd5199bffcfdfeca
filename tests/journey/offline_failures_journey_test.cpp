// The core's network failures as a user meets them with no service set up (the build's
// default `.invalid` addresses, which never resolve), in English and in Japanese: the model
// download started from the translation window's prompt, and the about page's update check.
// Each reads as the interface language's sentence, the client's own words (libcurl's, in
// English) filled in: journey-offline-<language>-*.png.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

// Whether the UTF-8 text holds a Han ideograph.
bool holds_han(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t width = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (width == 3 && i + 2 < text.size()) {
      const char32_t code = (char32_t(c & 0x0F) << 12) | (char32_t(text[i + 1] & 0x3F) << 6) | char32_t(text[i + 2] & 0x3F);
      if ((code >= 0x3400 && code <= 0x4DBF) || (code >= 0x4E00 && code <= 0x9FFF)) return true;
    }
    i += width;
  }
  return false;
}

// The source pattern with each "{}" replaced by the next of `values`.
std::string filled(std::string pattern, const std::vector<std::string>& values) {
  std::size_t at = 0;
  for (const std::string& value : values) {
    at = pattern.find("{}", at);
    if (at == std::string::npos) break;
    pattern.replace(at, 2, value);
    at += value.size();
  }
  return pattern;
}

// The frame's texts in the order drawn, one message a line: a long message is wrapped into
// lines and a line drawn in runs where its script changes, so a run that goes on where the
// one before it ended, or starts the next line of the same block, continues its message.
std::string running_text(const FrameDump& frame) {
  std::string out;
  const DrawnText* before = nullptr;
  float left = 0;
  for (const DrawnText& t : frame.texts) {
    const bool same_line = before != nullptr && std::abs(t.bounds.min.y - before->bounds.min.y) < 3 &&
                           t.bounds.min.x >= before->bounds.max.x - 1 && t.bounds.min.x - before->bounds.max.x < 12;
    const bool next_line = before != nullptr && t.bounds.min.y > before->bounds.min.y &&
                           t.bounds.min.y - before->bounds.max.y < 8 && std::abs(t.bounds.min.x - left) < 2;
    if (before != nullptr && !(t.window == before->window && (same_line || next_line))) out += '\n';
    if (before == nullptr || out.back() == '\n') left = t.bounds.min.x;
    out += t.text;
    before = &t;
  }
  return out;
}

// Why `shown` does not read as `sentence` from its start (the language's text with "{}" where
// the client's words go, none of them Han once the language's own `joiners` are taken out),
// or empty when it does.
std::string misreading(std::string_view shown, const std::string& sentence, const std::vector<std::string>& joiners) {
  std::vector<std::string> fixed;
  for (std::size_t from = 0;;) {
    const std::size_t at = sentence.find("{}", from);
    fixed.push_back(sentence.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 2;
  }
  if (!shown.starts_with(fixed.front())) return "does not start with \"" + fixed.front() + "\"";
  std::size_t pos = fixed.front().size();
  for (std::size_t i = 1; i < fixed.size(); ++i) {
    const std::size_t at = shown.find(fixed[i], pos);
    if (at == std::string_view::npos) return "lacks \"" + fixed[i] + "\"";
    std::string words(shown.substr(pos, at - pos));
    for (const std::string& joiner : joiners) {
      for (std::size_t j; (j = words.find(joiner)) != std::string::npos;) words.erase(j, joiner.size());
    }
    if (holds_han(words)) return "fills in \"" + words + "\", which is not the client's words";
    pos = at + fixed[i].size();
  }
  return {};
}

class OfflineFailuresJourney : public ::testing::TestWithParam<Language> {
 protected:
  std::string tr(std::string_view source) const { return in_language(GetParam().name, source); }

  // What the window shows from where `sentence` begins on (its following texts included).
  std::string wait_for_sentence(Journey& journey, const std::string& sentence) {
    const std::string opening = sentence.substr(0, sentence.find("{}"));
    const FrameDump& f = journey.wait_until("a text opening with \"" + opening + "\"", [&](const FrameDump& frame) {
      return running_text(frame).find(opening) != std::string::npos;
    });
    const std::string all = running_text(f);
    const std::size_t at = all.find(opening);
    return all.substr(at, all.find('\n', at) - at);
  }
};

TEST_P(OfflineFailuresJourney, AModelDownloadWithNoNetworkSaysWhyInTheWindowsLanguage) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "offline-" + GetParam().code + "-model", .library_assets = 20, .language = GetParam().name});
  journey.start();
  const Target translation = Target::icon("translation-metadata").in_window("toolbar");
  journey.wait_for(translation);
  journey.click(translation);
  journey.wait_for_text(tr("需要下载模型"));
  journey.click(tr("前往设置"));
  journey.wait_for(tr("下载模型"));
  journey.click(tr("下载模型"));

  const std::string no_connection = tr("无法连接模型服务器：{}");
  const std::string sentence =
      filled(tr("下载失败：{}"), {filled(tr("无法获取模型清单（IPv4：{}；系统网络回退：{}）"), {no_connection, no_connection})});
  const std::string shown = wait_for_sentence(journey, sentence);
  EXPECT_EQ(misreading(shown, sentence, {}), "") << shown;
  journey.screenshot("1-download-failed");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

TEST_P(OfflineFailuresJourney, AnUpdateCheckWithNoNetworkSaysWhyInTheWindowsLanguage) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "offline-" + GetParam().code + "-update", .library_assets = 20, .language = GetParam().name});
  journey.start();
  journey.wait_for(kSettingsButton);
  journey.click(kSettingsButton);
  journey.wait_for_text(tr("恢复默认"));
  journey.click(tr("关于"));
  journey.wait_for(tr("检查更新"));
  journey.click(tr("检查更新"));

  const std::string sentence = filled(tr("检查更新失败：{}"), {tr("无法连接更新服务器：{}")});
  const std::string shown = wait_for_sentence(journey, sentence);
  // An address that cannot be found is said by our sentence for its code, never libcurl's words.
  EXPECT_TRUE(shown.starts_with(filled(tr("检查更新失败：{}"), {filled(tr("无法连接更新服务器：{}"),
                                                                     {tr("找不到服务器的地址，请检查网络连接和服务器地址。")})})))
      << shown;
  journey.screenshot("1-update-check-failed");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

INSTANTIATE_TEST_SUITE_P(Languages, OfflineFailuresJourney,
                         ::testing::ValuesIn(both_languages()),
                         [](const ::testing::TestParamInfo<Language>& info) { return info.param.code; });

}  // namespace
}  // namespace quillmar::testing::journey
