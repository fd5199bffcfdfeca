#include "gui/style/font_atlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::fonts {
namespace {

std::mutex g_libraries_mutex;
std::map<const ImFontAtlas*, const FontLibrary*> g_libraries;

// Latin with its accents, punctuation, currency, letterlike symbols, arrows and shapes.
constexpr ImWchar kLatinRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0x20A0, 0x20BF, 0x2100, 0x215F,
                                    0x2190, 0x21FF, 0x25A0, 0x25FF, 0xFFFD, 0xFFFD, 0};

struct Face {
  std::string key;
  std::filesystem::path path;
  int index = 0;
  std::shared_ptr<const std::string> bytes;
};
using Chain = std::vector<Face>;  // empty: ImGui's own font

// The marks the window's code writes beside its tables' texts: the outcome marks of the
// notice and message lines, the transfer's stop mark, the folder watch's pause and resume,
// the meter's "-∞", the rating stars, the sort arrows, the shortcut key sign, the filter's
// comparisons and the punctuation around them. Those Noto Sans lacks come from the symbol
// faces.
constexpr const char* kInterfaceMarks = "✓✕■▶⏸▲▼★☆∞−→↗≤≥⌘…—–·×‘’“”";

// Every string of the built-in interface tables (sources and translations), for their
// characters.
void add_interface_texts(ImFontGlyphRangesBuilder& builder) {
  for (std::string_view name : {"i18n/en.json", "i18n/ja.json"}) {
    const auto text = resources::find(name);
    if (!text) continue;
    const auto table = nlohmann::json::parse(*text, nullptr, false);
    if (!table.is_object()) continue;
    for (const auto& [source, translation] : table.items()) {
      builder.AddText(source.c_str());
      if (translation.is_string()) builder.AddText(translation.get_ref<const std::string&>().c_str());
    }
  }
}

std::string freetype_error(const std::string& bytes, int index) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return "FreeType could not start";
  FT_Face face = nullptr;
  const FT_Error error = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                           static_cast<FT_Long>(bytes.size()), index, &face);
  if (face != nullptr) FT_Done_Face(face);
  FT_Done_FreeType(library);
  if (error == 0) return {};
  return "not a font FreeType can read (error " + std::to_string(error) + ")";
}

// The family's faces that are installed, each read once per build and checked.
Result<Chain> load_chain(const FontDefinitions& defs, const std::vector<std::string>& keys,
                         std::map<std::filesystem::path, std::shared_ptr<const std::string>>& files) {
  Chain chain;
  for (const std::string& key : keys) {
    const auto it = defs.font_data.find(key);
    if (it == defs.font_data.end()) continue;
    const FontData& data = it->second;
    auto bytes = data.bytes;
    if (!bytes) {
      auto& cached = files[data.path];
      if (!cached) cached = read_whole_file(data.path);
      bytes = cached;
    }
    const std::string problem = bytes ? freetype_error(*bytes, data.face_index) : "it could not be read";
    if (!problem.empty()) {
      return std::unexpected("font \"" + key + "\" (" + data.path.string() + ", face " +
                             std::to_string(data.face_index) + "): " + problem);
    }
    chain.push_back({key, data.path, data.face_index, std::move(bytes)});
  }
  return chain;
}

bool same_faces(const Chain& a, const Chain& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Face& x, const Face& y) { return x.path == y.path && x.index == y.index; });
}

// `symbol_ranges`, when given, for the symbol faces of the chain instead of `ranges`.
ImFont* add_chain(ImFontAtlas& atlas, const Chain& chain, float size, const ImWchar* ranges,
                  const ImWchar* symbol_ranges = nullptr) {
  ImFont* font = nullptr;
  for (const Face& face : chain) {
    const ImWchar* face_ranges = symbol_ranges != nullptr && is_symbol_key(face.key) ? symbol_ranges : ranges;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.FontNo = face.index;
    config.MergeMode = font != nullptr;
    ImFormatString(config.Name, IM_ARRAYSIZE(config.Name), "%s %.0fpx", face.key.c_str(), size);
    ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<char*>(face.bytes->data()),
                                               static_cast<int>(face.bytes->size()), size, &config, face_ranges);
    if (font == nullptr) font = added;
  }
  if (font == nullptr) {
    ImFontConfig config;
    config.SizePixels = size;
    font = atlas.AddFontDefault(&config);
  }
  return font;
}

// Gives `font` the glyphs it lacks from `source`, scaled to its size and set on its
// baseline; both share the atlas pixels.
void borrow_glyphs(ImFont& font, const ImFont& source) {
  const float scale = font.FontSize / source.FontSize;
  const float source_base = std::round(source.Ascent);
  const float base = std::round(font.Ascent);
  for (const ImFontGlyph& g : source.Glyphs) {
    const auto codepoint = static_cast<ImWchar>(g.Codepoint);
    if (font.FindGlyphNoFallback(codepoint) != nullptr) continue;
    font.AddGlyph(nullptr, codepoint, g.X0 * scale, (g.Y0 - source_base) * scale + base, g.X1 * scale,
                  (g.Y1 - source_base) * scale + base, g.U0, g.V0, g.U1, g.V1, g.AdvanceX * scale);
  }
  font.BuildLookupTable();
}

bool is_cjk_block(unsigned c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

// The characters beyond ASCII and the CJK blocks among those to bake: all the symbol faces
// are asked for (looking thousands of ideographs up in them would only slow the bake).
void build_symbol_ranges(const ImFontGlyphRangesBuilder& baked, ImVector<ImWchar>& out) {
  ImFontGlyphRangesBuilder symbols;
  for (unsigned c = 0x80; c <= IM_UNICODE_CODEPOINT_MAX; ++c) {
    if (!is_cjk_block(c) && baked.GetBit(c)) symbols.AddChar(static_cast<ImWchar>(c));
  }
  symbols.BuildRanges(&out);
}

// The body's own face, the symbol faces and the first CJK collection after them. A chosen
// system font stands in front of the built-in faces; its CJK glyphs and marks (if any)
// win, and the built-in faces still fill what it lacks.
bool is_builtin_cjk_key(std::string_view key) { return key.starts_with("source-han-") || key == "noto-jp"; }

Chain cjk_source(const Chain& body) {
  if (body.empty()) return {};
  Chain source{body.front()};
  for (auto f = body.begin() + 1; f != body.end(); ++f) {
    if (is_symbol_key(f->key)) source.push_back(*f);
  }
  const auto cjk = std::find_if(body.begin() + 1, body.end(), [](const Face& f) { return is_builtin_cjk_key(f.key); });
  const auto other = std::find_if(body.begin() + 1, body.end(), [](const Face& f) { return !is_symbol_key(f.key); });
  if (cjk != body.end()) source.push_back(*cjk);
  else if (other != body.end()) source.push_back(*other);
  return source;
}

std::vector<float> shifted(const std::vector<float>& sizes, float offset) {
  std::set<float> out;
  for (float s : sizes) out.insert(std::max(s + offset, 1.0f));
  return {out.begin(), out.end()};
}

}  // namespace

FontLibrary::FontLibrary(AtlasPlan plan) : plan_(std::move(plan)) {}

FontLibrary::~FontLibrary() {
  std::lock_guard lock(g_libraries_mutex);
  if (atlas_) g_libraries.erase(atlas_.get());
}

Result<AtlasStats> FontLibrary::build(const FontDefinitions& definitions, float offset) {
  const auto started = std::chrono::steady_clock::now();
  std::map<std::filesystem::path, std::shared_ptr<const std::string>> files;
  std::vector<Chain> chains;
  std::map<std::string, std::size_t, std::less<>> chain_of_family;
  std::map<std::string, std::vector<std::string>, std::less<>> keys;
  for (const auto& [family, family_keys] : definitions.families) {
    auto chain = load_chain(definitions, family_keys, files);
    if (!chain) {
      log::write_stderr("[Quillmar][fonts] the fonts were not changed: " + chain.error());
      return std::unexpected(chain.error());
    }
    for (const Face& face : *chain) keys[family].push_back(face.key);
    auto same = std::find_if(chains.begin(), chains.end(), [&](const Chain& c) { return same_faces(c, *chain); });
    if (same == chains.end()) same = chains.insert(chains.end(), std::move(*chain));
    chain_of_family[family] = static_cast<std::size_t>(same - chains.begin());
  }

  ImFontGlyphRangesBuilder cjk_builder;
  auto atlas = std::make_unique<ImFontAtlas>();
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  cjk_builder.AddRanges(atlas->GetGlyphRangesChineseSimplifiedCommon());
  cjk_builder.AddRanges(atlas->GetGlyphRangesJapanese());
  add_interface_texts(cjk_builder);
  cjk_builder.AddText(kInterfaceMarks);
  for (const std::string& text : plan_.extra_texts) cjk_builder.AddText(text.c_str());
  ImVector<ImWchar> cjk_ranges;
  cjk_builder.BuildRanges(&cjk_ranges);
  ImVector<ImWchar> symbol_ranges;
  build_symbol_ranges(cjk_builder, symbol_ranges);

  const std::vector<float> sizes = shifted(plan_.sizes, offset);
  const std::vector<float> cjk_sizes = shifted(plan_.cjk_sizes, offset);
  std::vector<std::vector<Baked>> latin(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) {
    // The Latin sizes take the family's first face alone: every further face of a chain is
    // a CJK collection of tens of megabytes that FreeType would open (and keep open until
    // the bake ends) once per size, for glyphs the borrowing below gives anyway.
    const Chain first(chains[c].begin(), chains[c].begin() + std::min<std::size_t>(1, chains[c].size()));
    for (float s : sizes) latin[c].push_back({s, add_chain(*atlas, first, s, kLatinRanges)});
  }
  // Thousands of ideographs per face and size make most of the bake's time: they are baked
  // once, from the body text's faces, and every family borrows them (bold CJK is not worth
  // seconds at every start).
  std::vector<Baked> cjk;
  if (!chains.empty()) {
    const auto body = chain_of_family.find(kProportional);
    const Chain& body_chain = chains[body != chain_of_family.end() ? body->second : 0];
    // The family's own face and the first CJK collection after it: a pan-CJK collection
    // holds every ideograph and kana, so later regional faces would only be opened to add
    // nothing.
    const Chain source = cjk_source(body_chain);
    for (float s : cjk_sizes) cjk.push_back({s, add_chain(*atlas, source, s, cjk_ranges.Data, symbol_ranges.Data)});
  }
  if (!atlas->Build()) {
    const std::string error = "the fonts could not be baked into an atlas";
    log::write_stderr("[Quillmar][fonts] the fonts were not changed: " + error);
    return std::unexpected(error);
  }
  if (!cjk.empty()) {
    for (auto& family_fonts : latin) {
      for (Baked& b : family_fonts) {
        const auto source = std::find_if(cjk.begin(), cjk.end(), [&](const Baked& k) { return k.size >= b.size; });
        borrow_glyphs(*b.font, *(source != cjk.end() ? source : cjk.end() - 1)->font);
      }
    }
  }
  // The faces' data is needed only while baking.
  atlas->ClearInputData();

  AtlasStats stats;
  unsigned char* pixels = nullptr;
  atlas->GetTexDataAsAlpha8(&pixels, &stats.texture_width, &stats.texture_height);
  for (const ImFont* f : atlas->Fonts) stats.glyphs += static_cast<std::size_t>(f->Glyphs.Size);
  stats.families = chains.size();
  stats.build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  std::lock_guard lock(g_libraries_mutex);
  if (atlas_) g_libraries.erase(atlas_.get());
  by_family_.clear();
  for (const auto& [family, c] : chain_of_family) by_family_[family] = latin[c];
  keys_of_family_ = std::move(keys);
  atlas_ = std::move(atlas);
  g_libraries[atlas_.get()] = this;
  stats_ = stats;
  ++generation_;
  return stats;
}

void FontLibrary::attach(ImGuiContext* context) const {
  if (context == nullptr || !atlas_) return;
  ImGuiContext& g = *context;
  if (g.IO.Fonts != atlas_.get()) {
    if (g.FontAtlasOwnedByContext && g.IO.Fonts != nullptr) IM_DELETE(g.IO.Fonts);
    g.FontAtlasOwnedByContext = false;
    g.IO.Fonts = atlas_.get();
  }
  g.IO.FontDefault = font(kProportional, text_styles.body).font;
}

ScaledFont FontLibrary::font(std::string_view family, float size) const {
  auto it = by_family_.find(family);
  if (it == by_family_.end()) it = by_family_.find(kProportional);
  if (it == by_family_.end() || it->second.empty()) {
    return {ImGui::GetCurrentContext() != nullptr ? ImGui::GetFont() : nullptr, size};
  }
  const auto& baked = it->second;
  const auto larger = std::find_if(baked.begin(), baked.end(), [&](const Baked& b) { return b.size >= size - 0.01f; });
  return {(larger != baked.end() ? larger : baked.end() - 1)->font, size};
}

const std::vector<std::string>& FontLibrary::face_keys(std::string_view family) const {
  static const std::vector<std::string> none;
  const auto it = keys_of_family_.find(family);
  return it == keys_of_family_.end() ? none : it->second;
}

const FontLibrary* library_of(const ImFontAtlas* atlas) {
  std::lock_guard lock(g_libraries_mutex);
  const auto it = g_libraries.find(atlas);
  return it == g_libraries.end() ? nullptr : it->second;
}

}  // namespace quillmar::fonts
