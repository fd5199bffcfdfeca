// The window's fonts switching family between frames: a chosen installed family baked in
// front of the built-in faces with the CJK glyphs kept, one rebuild per choice, and a face
// that does not load falling back to the built-in fonts; every mark and symbol the window
// writes has its glyph.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "gui/app/window_fonts.h"
#include "gui/style/fonts.h"
#include "tests/support/test_env.h"

namespace quillmar::app {
namespace {

constexpr ImWchar kIdeograph = 0x4E2D;  // 中

class WindowFontsSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fonts::cjk_font_definitions().font_data.contains("misans-regular") ||
        !fonts::cjk_font_definitions().font_data.contains("source-han-medium-sc")) {
      GTEST_SKIP() << "the built-in faces are not installed";
    }
    context_ = ImGui::CreateContext();
    window_.install();
    ASSERT_EQ(window_.library().generation(), 1u);
  }
  void TearDown() override {
    if (context_ != nullptr) ImGui::DestroyContext(context_);
  }
  const std::string& body_front() const { return window_.library().face_keys(fonts::kProportional).front(); }
  bool body_has_ideograph() const {
    const ImFont* font = window_.library().font(fonts::kProportional, 13).font;
    return font != nullptr && font->FindGlyphNoFallback(kIdeograph) != nullptr;
  }

  WindowFonts window_;
  ImGuiContext* context_ = nullptr;
};

TEST_F(WindowFontsSwitch, AnInstalledFamilyIsBakedOnceInFrontWithTheCjkGlyphsKept) {
  // A family of scripts/setup.sh's own fonts (fonts-noto-core), without ideographs.
  const auto face = fonts::locate_installed_face("Noto Serif", 400);
  if (!face) GTEST_SKIP() << "Noto Serif is not installed (scripts/setup.sh installs fonts-noto-core)";
  fonts::SystemFace system;
  system.families = {"Noto Serif"};
  system.path = face->path;
  system.index = face->index;
  const auto catalog = fonts::SystemFontCatalog::from_faces({system});
  const auto chosen = fonts::theme_font_definitions(fonts::cjk_font_definitions(), &catalog, "Noto Serif");
  ASSERT_FALSE(chosen.registered_keys.empty());

  window_.choose(chosen.definitions);
  EXPECT_EQ(window_.library().generation(), 1u) << "never mid-frame: only before the next frame";
  window_.before_frame();
  window_.before_frame();
  EXPECT_EQ(window_.library().generation(), 2u) << "rebuilt once";
  EXPECT_EQ(body_front(), chosen.registered_keys.front());
  EXPECT_TRUE(body_has_ideograph()) << "Noto Serif has no ideographs: the built-in CJK face gives them";
  EXPECT_EQ(ImGui::GetIO().Fonts, window_.library().atlas());
  EXPECT_TRUE(window_.texture_stale());
  ASSERT_TRUE(window_.take_outcome());
  EXPECT_TRUE(window_.take_outcome() == std::nullopt) << "answered once";

  window_.choose(chosen.definitions);  // the same again bakes nothing
  window_.before_frame();
  EXPECT_EQ(window_.library().generation(), 2u);
  ASSERT_TRUE(window_.take_outcome());

  window_.enlarge(1);  // a new text size keeps the chosen family
  window_.before_frame();
  EXPECT_EQ(window_.library().generation(), 3u);
  EXPECT_EQ(body_front(), chosen.registered_keys.front());
}

TEST_F(WindowFontsSwitch, AFaceThatDoesNotLoadLeavesTheBuiltInFontsAndSaysWhy) {
  // A folder of its own: the face is mapped, and another run rewriting a shared file under it
  // crashed this one.
  const quillmar::testing::TempDir folder;
  const auto path = folder.path() / "window-fonts-broken.ttf";
  std::ofstream(path, std::ios::binary) << "this is not a font";
  fonts::FontDefinitions broken = fonts::cjk_font_definitions();
  broken.font_data["theme-system-regular"] = fonts::FontData{path, 0, fonts::map_face_file(path)};
  auto& body = broken.families[std::string(fonts::kProportional)];
  body.insert(body.begin(), "theme-system-regular");

  window_.choose(broken);
  window_.before_frame();
  const auto outcome = window_.take_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->installed);
  EXPECT_NE(outcome->error.find("theme-system-regular"), std::string::npos) << outcome->error;
  EXPECT_EQ(window_.library().generation(), 1u) << "the built-in atlas in use stays as it is";
  EXPECT_EQ(body_front(), "misans-regular");
  EXPECT_TRUE(body_has_ideograph());

  // With a chosen font in use, a broken choice goes back to the built-in fonts in one bake.
  fonts::FontDefinitions chosen = fonts::cjk_font_definitions();
  chosen.font_data["theme-system-regular"] = chosen.font_data.at("misans-regular");
  auto& chosen_body = chosen.families[std::string(fonts::kProportional)];
  chosen_body.insert(chosen_body.begin(), "theme-system-regular");
  window_.choose(chosen);
  window_.before_frame();
  ASSERT_EQ(window_.library().generation(), 2u);
  ASSERT_EQ(body_front(), "theme-system-regular");
  window_.choose(broken);
  window_.before_frame();
  const auto again = window_.take_outcome();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->installed);
  EXPECT_FALSE(window_.take_outcome()) << "answered once";
  EXPECT_EQ(window_.library().generation(), 3u);
  EXPECT_EQ(body_front(), "misans-regular");
}

// Whether the word before code[at] makes its R"( a raw string: none, or an encoding's.
bool raw_prefix(std::string_view code, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && (std::isalnum(static_cast<unsigned char>(code[start - 1])) || code[start - 1] == '_')) --start;
  const std::string_view word = code.substr(start, at - start);
  return word.empty() || word == "u8" || word == "u" || word == "U" || word == "L";
}

// The string literals of a C++ source, comments and character literals left out.
std::vector<std::string_view> string_literals(std::string_view code) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto skip_quoted = [&](char quote) {
    const std::size_t start = ++i;
    while (i < code.size() && code[i] != quote && code[i] != '\n') i += code[i] == '\\' ? 2 : 1;
    const std::size_t end = std::min(i, code.size());
    ++i;
    return code.substr(start, end - start);
  };
  while (i < code.size()) {
    const char c = code[i];
    if (code.substr(i, 2) == "//") {
      i = code.find('\n', i);
    } else if (code.substr(i, 2) == "/*") {
      const std::size_t end = code.find("*/", i + 2);
      i = end == std::string_view::npos ? end : end + 2;
    } else if (code.substr(i, 2) == "R\"" && raw_prefix(code, i)) {
      const std::size_t open = code.find('(', i);
      if (open == std::string_view::npos) break;
      const std::string close = ")" + std::string(code.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = code.find(close, open);
      if (end == std::string_view::npos) break;
      out.push_back(code.substr(open + 1, end - open - 1));
      i = end + close.size();
    } else if (c == '"') {
      out.push_back(skip_quoted('"'));
    } else if (c == '\'') {
      // A digit separator (1'000) sits inside a number; anything else opens a character.
      std::size_t start = i;
      while (start > 0 && (std::isalnum(static_cast<unsigned char>(code[start - 1])) || code[start - 1] == '\'')) --start;
      if (start < i && std::isdigit(static_cast<unsigned char>(code[start]))) ++i;
      else skip_quoted('\'');
    } else {
      ++i;
    }
  }
  return out;
}

bool is_cjk(unsigned c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Every character outside ASCII and the CJK blocks in the texts, with the first place it
// was found.
void collect_symbols(std::string_view text, const std::string& where, std::map<unsigned, std::string>& out) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    unsigned c = 0;
    const int length = ImTextCharFromUtf8(&c, at, end);
    if (length <= 0) break;
    at += length;
    if (c > 0x7E && !is_cjk(c)) out.emplace(c, where);
  }
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The symbols of the interface tables and of the code's own texts (its outcome marks, the
// meter's "-∞", the stars, the arrows).
std::map<unsigned, std::string> symbols_the_window_writes() {
  namespace fs = std::filesystem;
  const fs::path root = QUILLMAR_SOURCE_DIR;
  std::map<unsigned, std::string> symbols;
  for (const auto& entry : fs::directory_iterator(root / "resources" / "i18n")) {
    if (entry.path().extension() != ".json") continue;
    const auto table = nlohmann::json::parse(read_text(entry.path()), nullptr, false);
    for (const auto& [source, translation] : table.items()) {
      collect_symbols(source, entry.path().filename().string(), symbols);
      if (translation.is_string()) {
        collect_symbols(translation.get_ref<const std::string&>(), entry.path().filename().string(), symbols);
      }
    }
  }
  for (const char* folder : {"gui", "core", "platform"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string code = read_text(entry.path());
      const std::string where = fs::relative(entry.path(), root).string();
      for (std::string_view literal : string_literals(code)) collect_symbols(literal, where, symbols);
    }
  }
  return symbols;
}

TEST(SourceTexts, StringLiteralsLeaveCommentsAndCharactersOut) {
  const std::string_view code = "a(\"✓ {}\"); // \"✕\"\nb('\"'); c(1'000, \"·\") /* \"★\" */ d(R\"x(▶ \"q\")x\")";
  const auto found = string_literals(code);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], "✓ {}");
  EXPECT_EQ(found[1], "·");
  EXPECT_EQ(found[2], "▶ \"q\"");
}

using WindowFontsGlyphs = WindowFontsSwitch;

TEST_F(WindowFontsGlyphs, EverySymbolTheWindowWritesHasItsGlyphInEveryFamilyAndSize) {
  const auto symbols = symbols_the_window_writes();
  ASSERT_TRUE(symbols.contains(0x2713)) << "the notice line's success mark is among them";
  std::vector<std::string> families(fonts::weight_families().begin(), fonts::weight_families().end());
  families.emplace_back(fonts::kProportional);
  families.emplace_back(fonts::kMonospace);
  // The first family and size that lacks the character, if any.
  auto lacking = [&](unsigned code_point) -> std::optional<std::string> {
    for (const std::string& family : families) {
      for (const float size : fonts::AtlasPlan{}.sizes) {
        const ImFont* font = window_.library().font(family, size).font;
        if (font == nullptr || code_point > IM_UNICODE_CODEPOINT_MAX ||
            font->FindGlyphNoFallback(static_cast<ImWchar>(code_point)) == nullptr) {
          return family + " at " + std::to_string(static_cast<int>(size));
        }
      }
    }
    return std::nullopt;
  };
  std::ostringstream missing;
  for (const auto& [code_point, where] : symbols) {
    if (const auto font = lacking(code_point)) {
      char utf8[5] = {};
      missing << "\n  U+" << std::hex << std::uppercase << code_point << std::dec << " " << ImTextCharToUtf8(utf8, code_point)
              << " (" << where << ") in " << *font;
    }
  }
  EXPECT_TRUE(missing.str().empty()) << "drawn as the fallback glyph:" << missing.str();
}

}  // namespace
}  // namespace quillmar::app
