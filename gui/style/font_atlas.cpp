#include "gui/style/font_atlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <set>


#include "core/base/log.h"

namespace quillmar::fonts {
namespace {

std::mutex g_libraries_mutex;
std::map<const ImFontAtlas*, FontLibrary*> g_libraries;

// Latin with its accents, punctuation, currency, letterlike symbols, arrows and shapes.
constexpr ImWchar kLatinRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0x20A0, 0x20BF, 0x2100, 0x215F,
                                    0x2190, 0x21FF, 0x25A0, 0x25FF, 0xFFFD, 0xFFFD, 0};

struct Face {
  std::string key;
  std::filesystem::path path;
  int index = 0;
  FaceBytes bytes;
};
using Chain = std::vector<Face>;  // empty: ImGui's own font

// The marks the window's code writes beside its tables' texts: the outcome marks of the
// notice and message lines, the translation table's failure mark, the transfer's stop
// mark, the folder watch's pause and resume, the meter's "-∞", the rating stars, the sort
// arrows, the shortcut key sign, the filter's comparisons and the punctuation around them.
// Those Noto Sans lacks come from the symbol faces.
constexpr const char* kInterfaceMarks = "✓✕✗■▶⏸▲▼★☆∞−→↗≤≥⌘…—–·×‘’“”";

std::string freetype_error(const MappedFile& bytes, int index) {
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

// What FreeType said of each face (path and index) a bake checked: the families share faces.
using FaceChecks = std::map<std::pair<std::filesystem::path, int>, std::string>;

// The family's faces that are installed, each mapped and checked once per build.
Result<Chain> load_chain(const FontDefinitions& defs, const std::vector<std::string>& keys,
                         std::map<std::filesystem::path, FaceBytes>& files, FaceChecks& checked) {
  Chain chain;
  for (const std::string& key : keys) {
    const auto it = defs.font_data.find(key);
    if (it == defs.font_data.end()) continue;
    const FontData& data = it->second;
    auto bytes = data.bytes;
    if (!bytes) {
      auto& cached = files[data.path];
      if (!cached) cached = map_face_file(data.path);
      bytes = cached;
    }
    std::string problem = "it could not be read";
    if (bytes) {
      const auto [at, fresh] = checked.try_emplace({data.path, data.face_index});
      if (fresh || data.bytes) at->second = freetype_error(*bytes, data.face_index);
      problem = at->second;
    }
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

// `face_ranges`, when given, has each face's own characters instead of `ranges` (a face
// after the first with none is left out).
ImFont* add_chain(ImFontAtlas& atlas, const Chain& chain, float size, const ImWchar* ranges,
                  const std::vector<const ImWchar*>* face_ranges_of = nullptr) {
  ImFont* font = nullptr;
  for (std::size_t f = 0; f < chain.size(); ++f) {
    const Face& face = chain[f];
    const ImWchar* face_ranges = face_ranges_of != nullptr ? (*face_ranges_of)[f] : ranges;
    if (face_ranges == nullptr && f > 0) continue;
    ImFontConfig config;
    // "Owned by the atlas" is what keeps the toolkit from copying the face (tens of
    // megabytes for a CJK collection, once per size); the flag is taken back at once so it
    // never frees the mapping, which the bake holds until the atlas has its pixels.
    config.FontDataOwnedByAtlas = true;
    config.FontNo = face.index;
    config.MergeMode = font != nullptr;
    ImFormatString(config.Name, IM_ARRAYSIZE(config.Name), "%s %.0fpx", face.key.c_str(), size);
    ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<char*>(face.bytes->data()),
                                               static_cast<int>(face.bytes->size()), size, &config, face_ranges);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
    if (font == nullptr) font = added;
  }
  if (font == nullptr) {
    ImFontConfig config;
    config.SizePixels = size;
    font = atlas.AddFontDefault(&config);
  }
  return font;
}

// Builds the font's look-up again after glyphs were added. Adding may move the glyphs; the
// fallback glyph the last build found points into their old storage, and the build writes
// through it for a character the font lacks (the space), into freed memory.
void rebuild_lookup(ImFont& font) {
  font.FallbackGlyph = nullptr;
  font.BuildLookupTable();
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
  rebuild_lookup(font);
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


// The faces for the characters beyond the Latin sizes, and each face's own characters:
// every character goes to the first face of `faces` that has it, then to the installed Noto
// script faces, then to the faces fontconfig offers for it; one no face has goes nowhere.
struct Assigned {
  Chain faces;
  std::vector<ImVector<ImWchar>> ranges;  // per face
};

bool is_cjk_block(unsigned c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

Assigned assign_faces(Chain faces, const std::vector<ImWchar>& code_points) {
  std::vector<std::vector<ImWchar>> taken(faces.size());
  std::vector<ImWchar> left = code_points;
  auto take = [&](std::size_t f, std::vector<ImWchar>& from) {
    const FaceCoverage coverage = FaceCoverage::of(faces[f].path, faces[f].index);
    // A face fontconfig does not know (a file of the user's, say) is offered everything
    // left: the bake keeps only the glyphs it has.
    // The symbol faces' few ideographs and CJK punctuation would not match the CJK face's.
    const bool symbols = is_symbol_key(faces[f].key);
    auto has = [&](ImWchar c) { return (!symbols || !is_cjk_block(c)) && (!coverage.known() || coverage.has(c)); };
    std::copy_if(from.begin(), from.end(), std::back_inserter(taken[f]), has);
    if (coverage.known()) std::erase_if(from, has);
  };
  for (std::size_t f = 0; f < faces.size() && !left.empty(); ++f) take(f, left);
  auto add_faces = [&](const std::vector<LocatedFace>& more) {
    for (const LocatedFace& located : more) {
      if (left.empty()) return;
      const bool listed = std::any_of(faces.begin(), faces.end(), [&](const Face& f) {
        return f.path == located.path && f.index == located.index;
      });
      if (listed) continue;
      const FaceCoverage coverage = FaceCoverage::of(located.path, located.index);
      if (!coverage.known() || std::none_of(left.begin(), left.end(), [&](ImWchar c) { return coverage.has(c); })) continue;
      auto bytes = map_face_file(located.path);
      if (!bytes) continue;
      faces.push_back({"fallback:" + located.path.filename().string(), located.path, located.index, std::move(bytes)});
      taken.emplace_back();
      take(faces.size() - 1, left);
    }
  };
  if (!left.empty()) add_faces(noto_script_faces());
  if (!left.empty()) {
    const std::vector<char32_t> wanted(left.begin(), left.end());
    add_faces(faces_covering(wanted));
  }
  Assigned out;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    // The first face gives the fonts their metrics, so it stays even with nothing to bake.
    if (taken[f].empty() && f > 0) continue;
    ImFontGlyphRangesBuilder builder;
    for (ImWchar c : taken[f]) builder.AddChar(c);
    builder.AddChar(0xFFFD);
    out.ranges.emplace_back();
    builder.BuildRanges(&out.ranges.back());
    out.faces.push_back(std::move(faces[f]));
  }
  return out;
}

// What is baked up front beside the Latin sizes: the interface texts' characters, the
// marks and the plan's texts.
std::vector<ImWchar> up_front_characters(const AtlasPlan& plan, const std::vector<ImWchar>& interface) {
  ImFontGlyphRangesBuilder builder;
  for (ImWchar c : interface) builder.AddChar(c);
  builder.AddText(kInterfaceMarks);
  for (const std::string& text : plan.extra_texts) builder.AddText(text.c_str());
  std::vector<ImWchar> out;
  for (unsigned c = kLatinRanges[1] + 1; c <= IM_UNICODE_CODEPOINT_MAX; ++c) {
    if (builder.GetBit(c)) out.push_back(static_cast<ImWchar>(c));
  }
  return out;
}

struct LoadedChains {
  std::vector<Chain> chains;  // each distinct list of faces once
  std::map<std::string, std::size_t, std::less<>> chain_of_family;
};

// Every family's faces, families with the same faces sharing one chain; `keys` gets each
// family's face keys.
Result<LoadedChains> load_chains(const FontDefinitions& definitions, std::map<std::filesystem::path, FaceBytes>& files,
                                 std::map<std::string, std::vector<std::string>, std::less<>>& keys) {
  LoadedChains out;
  FaceChecks checked;
  for (const auto& [family, family_keys] : definitions.families) {
    auto chain = load_chain(definitions, family_keys, files, checked);
    if (!chain) {
      log::write_stderr("[Quillmar][fonts] the fonts were not changed: " + chain.error());
      return std::unexpected(chain.error());
    }
    for (const Face& face : *chain) keys[family].push_back(face.key);
    auto same = std::find_if(out.chains.begin(), out.chains.end(), [&](const Chain& c) { return same_faces(c, *chain); });
    if (same == out.chains.end()) same = out.chains.insert(out.chains.end(), std::move(*chain));
    out.chain_of_family[family] = static_cast<std::size_t>(same - out.chains.begin());
  }
  return out;
}

// The Latin sizes each chain is baked at, of the plan's `sizes` (shifted): every one, unless
// each family drawn with the chain is limited to some (then those, or the largest when the
// limits name none).
std::vector<std::vector<float>> latin_sizes_of_chains(
    std::size_t chain_count, const std::map<std::string, std::size_t, std::less<>>& chain_of_family,
    const std::map<std::string, std::vector<float>, std::less<>>& limits, const std::vector<float>& sizes,
    float offset) {
  std::vector<std::set<float>> chain_sizes(chain_count);
  std::vector<bool> chain_limited(chain_count, true);
  for (const auto& [family, c] : chain_of_family) {
    const auto limited = limits.find(family);
    if (limited == limits.end()) {
      chain_limited[c] = false;
      continue;
    }
    for (float s : shifted(limited->second, offset)) chain_sizes[c].insert(s);
  }
  std::vector<std::vector<float>> out(chain_count);
  for (std::size_t c = 0; c < chain_count; ++c) {
    for (float s : sizes) {
      if (chain_limited[c] && !chain_sizes[c].contains(s) && !(chain_sizes[c].empty() && s == sizes.back())) continue;
      out[c].push_back(s);
    }
  }
  return out;
}

bool in_latin_ranges(ImWchar c) {
  for (const ImWchar* r = kLatinRanges; r[0] != 0; r += 2) {
    if (c >= r[0] && c <= r[1]) return true;
  }
  return false;
}

// The identity of a font of an atlas: its faces, in order, and its size in pixels.
std::string font_key(std::string_view role, const Chain& faces, float size) {
  std::string key(role);
  for (const Face& face : faces) {
    key += '|';
    key += face.path.string();
    key += '#';
    key += std::to_string(face.index);
  }
  char pixels[32];
  std::snprintf(pixels, sizeof pixels, "@%.3f", static_cast<double>(size));
  return key + pixels;
}

std::vector<ImWchar> code_points_of(const ImVector<ImWchar>& ranges) {
  std::vector<ImWchar> out;
  for (const ImWchar* r = ranges.Data; r != nullptr && r[0] != 0 && r[1] != 0; r += 2) {
    for (unsigned c = r[0]; c <= r[1]; ++c) out.push_back(static_cast<ImWchar>(c));
  }
  return out;
}

ImVector<ImWchar> ranges_of(const std::vector<ImWchar>& code_points) {
  ImFontGlyphRangesBuilder builder;
  for (ImWchar c : code_points) builder.AddChar(c);
  ImVector<ImWchar> out;
  builder.BuildRanges(&out);
  return out;
}

}  // namespace

// The glyphs of the atlas in use that a bake may take over: for each font, what it was
// baked from and how many of its first glyphs are its own (the rest are borrowed).
struct GlyphSource {
  struct Font {
    std::string key;
    const ImFont* font = nullptr;
    int own_glyphs = 0;
  };
  std::shared_ptr<const ImFontAtlas> atlas;
  std::vector<Font> fonts;

  const Font* find(const std::string& key) const {
    const auto it = std::find_if(fonts.begin(), fonts.end(), [&](const Font& f) { return f.key == key; });
    return it == fonts.end() || it->own_glyphs == 0 ? nullptr : &*it;
  }
};

namespace {

// Glyphs a bake copies from the atlas before rather than rasterising them again (each bake
// rebuilds the whole atlas, and rasterising the hinted Latin sizes is most of its time):
// room for their pixels is reserved before the build, which rasterises only the rest, and
// they are copied and added to their fonts after it. Each font still rasterises its first
// glyph, so the build sets the font up (its size and metrics) from its faces as before.
class GlyphCopies {
 public:
  explicit GlyphCopies(const GlyphSource* source) : source_(source) {}

  // What the new font `key` takes from the font of the same faces and size before: its
  // own glyphs whose code points `wanted` keeps, but the first. Empty: none.
  struct Plan {
    const GlyphSource::Font* from = nullptr;
    ImWchar anchor = 0;            // the first glyph, rasterised again
    std::vector<ImWchar> copied;   // ascending
    std::vector<int> glyphs;       // their indices in the font before
  };
  template <typename Wanted>
  Plan plan(const std::string& key, Wanted wanted) const {
    Plan out;
    if (source_ == nullptr) return out;
    out.from = source_->find(key);
    if (out.from == nullptr) return out;
    const ImFont& font = *out.from->font;
    out.anchor = static_cast<ImWchar>(font.Glyphs[0].Codepoint);
    // A first glyph no longer wanted would stay in the font: rasterise all again.
    if (!wanted(out.anchor)) return {};
    // Ascending by code point, each once (the glyph its lookup finds, the last), so the
    // build's ranges can leave them out.
    std::vector<std::pair<ImWchar, int>> taken;
    for (int i = 1; i < out.from->own_glyphs; ++i) {
      const auto c = static_cast<ImWchar>(font.Glyphs[i].Codepoint);
      if (c != out.anchor && wanted(c)) taken.emplace_back(c, i);
    }
    std::sort(taken.begin(), taken.end());
    for (const auto& [c, i] : taken) {
      if (!out.copied.empty() && out.copied.back() == c) {
        out.glyphs.back() = i;
        continue;
      }
      out.copied.push_back(c);
      out.glyphs.push_back(i);
    }
    return out;
  }

  // Reserves room in `atlas` for the plan's glyphs of `font` (before the build).
  void reserve(ImFontAtlas& atlas, ImFont* font, Plan plan) {
    if (plan.from == nullptr || font == nullptr) return;
    Pending pending{font, std::move(plan), {}};
    const ImFontAtlas& before = *source_->atlas;
    const int pad = atlas.TexGlyphPadding;
    for (int i : pending.plan.glyphs) {
      const Rect r = rect_in(before, pending.plan.from->font->Glyphs[i]);
      pending.rects.push_back(r.w > 0 && r.h > 0 ? atlas.AddCustomRectRegular(r.w + pad, r.h + pad) : -1);
      surface_ += static_cast<double>(r.w + pad) * (r.h + pad);
    }
    pending_.push_back(std::move(pending));
  }

  // The pixels of the glyphs to copy, for the texture's width.
  double surface() const { return surface_; }

  // After the build: copies the pixels and adds the glyphs. Returns how many.
  std::size_t finish(ImFontAtlas& atlas) {
    if (pending_.empty()) return 0;
    const ImFontAtlas& before = *source_->atlas;
    const int pad = atlas.TexGlyphPadding;
    std::size_t count = 0;
    for (Pending& p : pending_) {
      const ImFont& from = *p.plan.from->font;
      for (std::size_t k = 0; k < p.plan.glyphs.size(); ++k) {
        const ImFontGlyph& g = from.Glyphs[p.plan.glyphs[k]];
        float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
        if (p.rects[k] >= 0) {
          const Rect r = rect_in(before, g);
          const ImFontAtlasCustomRect& to = *atlas.GetCustomRectByIndex(p.rects[k]);
          const int x = to.X + pad;
          const int y = to.Y + pad;
          for (int row = 0; row < r.h; ++row) {
            std::memcpy(atlas.TexPixelsAlpha8 + static_cast<std::size_t>(y + row) * atlas.TexWidth + x,
                        before.TexPixelsAlpha8 + static_cast<std::size_t>(r.y + row) * before.TexWidth + r.x,
                        static_cast<std::size_t>(r.w));
          }
          u0 = static_cast<float>(x) / static_cast<float>(atlas.TexWidth);
          v0 = static_cast<float>(y) / static_cast<float>(atlas.TexHeight);
          u1 = static_cast<float>(x + r.w) / static_cast<float>(atlas.TexWidth);
          v1 = static_cast<float>(y + r.h) / static_cast<float>(atlas.TexHeight);
        }
        // No settings of a face: the glyph's place and advance are taken as they were.
        p.font->AddGlyph(nullptr, static_cast<ImWchar>(g.Codepoint), g.X0, g.Y0, g.X1, g.Y1, u0, v0, u1, v1, g.AdvanceX);
        ++count;
      }
      // The build chose the fallback and ellipsis characters among the glyphs it had:
      // chosen again among them all, as a build of every glyph would.
      p.font->FallbackChar = static_cast<ImWchar>(-1);
      p.font->EllipsisChar = static_cast<ImWchar>(-1);
      p.font->DotChar = static_cast<ImWchar>(-1);
      rebuild_lookup(*p.font);
      for (ImWchar c : {static_cast<ImWchar>(0x2026), static_cast<ImWchar>(0x0085)}) {
        if (p.font->FindGlyphNoFallback(c) == nullptr) continue;
        p.font->EllipsisChar = c;
        break;
      }
      for (ImWchar c : {static_cast<ImWchar>('.'), static_cast<ImWchar>(0xFF0E)}) {
        if (p.font->FindGlyphNoFallback(c) == nullptr) continue;
        p.font->DotChar = c;
        break;
      }
    }
    return count;
  }

 private:
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
  };
  static Rect rect_in(const ImFontAtlas& atlas, const ImFontGlyph& g) {
    const auto at = [](float uv, int size) { return static_cast<int>(std::lround(uv * static_cast<float>(size))); };
    const int x = at(g.U0, atlas.TexWidth);
    const int y = at(g.V0, atlas.TexHeight);
    return {x, y, at(g.U1, atlas.TexWidth) - x, at(g.V1, atlas.TexHeight) - y};
  }
  struct Pending {
    ImFont* font = nullptr;
    Plan plan;
    std::vector<int> rects;  // per glyph, -1: no pixels
  };
  const GlyphSource* source_;
  std::vector<Pending> pending_;
  double surface_ = 0;
};

}  // namespace

struct BakedFonts {
  std::unique_ptr<ImFontAtlas> atlas;
  std::map<std::string, std::vector<FontLibrary::Baked>, std::less<>> by_family;
  std::map<std::string, std::vector<std::string>, std::less<>> keys;
  AtlasStats stats;
  std::vector<ImWchar> demanded;     // asked for on demand
  std::vector<ImWchar> unavailable;  // of those, the ones no face has
  float offset = 0;                  // the text-size offset it was baked at
  // The faces' mappings, kept until the atlas is built.
  std::vector<FaceBytes> held;
  std::vector<GlyphSource::Font> sources;  // of its fonts, for the bake after it
};

FontLibrary::FontLibrary(AtlasPlan plan) : plan_(std::move(plan)) {
  for (const auto& [family, sizes] : plan_.first_sizes) {
    auto& own = sizes_[family];
    own = sizes;
    std::sort(own.begin(), own.end());
  }
}

FontLibrary::~FontLibrary() {
  std::lock_guard lock(g_libraries_mutex);
  if (atlas_) g_libraries.erase(atlas_.get());
}

Result<AtlasStats> FontLibrary::build(const FontDefinitions& definitions, float offset) {
  auto baked = bake(definitions, offset, bake_set());
  if (!baked) return std::unexpected(baked.error());
  return adopt(std::move(*baked));
}

namespace {

using Baked = FontLibrary::Baked;

// The fonts of one bake added to its atlas, each taking what it can of the atlas before
// (`GlyphCopies`), and the texture sized for the glyphs copied and rasterised together.
class AtlasAssembly {
 public:
  AtlasAssembly(BakedFonts& out, const GlyphSource* source) : out_(out), copies_(source) {
    atlas_->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas_->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  }

  // Each family's Latin sizes, from its first face alone: every further face of a chain is
  // a CJK collection of tens of megabytes that FreeType would open (and keep open until the
  // bake ends) once per size, for glyphs the borrowing gives anyway.
  std::vector<std::vector<Baked>> add_latin_fonts(const std::vector<Chain>& chains,
                                                  const std::vector<std::vector<float>>& latin_sizes) {
    std::vector<std::vector<Baked>> latin(chains.size());
    for (std::size_t c = 0; c < chains.size(); ++c) {
      const Chain first(chains[c].begin(), chains[c].begin() + std::min<std::size_t>(1, chains[c].size()));
      for (float s : latin_sizes[c]) {
        const std::string key = font_key("latin", first, s);
        GlyphCopies::Plan plan;
        if (!first.empty()) plan = copies_.plan(key, in_latin_ranges);
        const ImWchar* ranges = kLatinRanges;
        if (plan.from != nullptr) ranges = copy_ranges_.emplace_back(ranges_of({plan.anchor})).Data;
        else estimate(ranges, s);
        ImFont* font = add_chain(*atlas_, first, s, ranges);
        copies_.reserve(*atlas_, font, std::move(plan));
        latin[c].push_back({s, font});
        if (!first.empty()) out_.sources.push_back({key, font, 0});
      }
    }
    return latin;
  }

  // The other characters at each of `sizes`, from the faces `assigned` gives them; only
  // `own_characters` (those of the body's own faces) are copied from the atlas before.
  std::vector<Baked> add_other_fonts(const Chain& source_faces, const Assigned& assigned,
                                     const std::vector<ImWchar>& own_characters, const std::vector<float>& sizes) {
    const auto wanted = [&](ImWchar c) { return std::binary_search(own_characters.begin(), own_characters.end(), c); };
    std::vector<Baked> other;
    for (float s : sizes) {
      const std::string key = font_key("other", source_faces, s);
      GlyphCopies::Plan plan = copies_.plan(key, wanted);
      std::vector<const ImWchar*> ranges;
      for (std::size_t f = 0; f < assigned.faces.size(); ++f) {
        if (plan.from == nullptr) {
          ranges.push_back(assigned.ranges[f].Data);
          estimate(ranges.back(), s);
          continue;
        }
        std::vector<ImWchar> left;
        if (f == 0) left.push_back(plan.anchor);
        for (ImWchar c : code_points_of(assigned.ranges[f])) {
          if (!std::binary_search(plan.copied.begin(), plan.copied.end(), c)) left.push_back(c);
        }
        ranges.push_back(left.empty() ? nullptr : copy_ranges_.emplace_back(ranges_of(left)).Data);
        estimate(ranges.back(), s);
      }
      ImFont* font = add_chain(*atlas_, assigned.faces, s, nullptr, &ranges);
      copies_.reserve(*atlas_, font, std::move(plan));
      other.push_back({s, font});
      out_.sources.push_back({key, font, 0});
    }
    return other;
  }

  // The texture's width chosen as a build of every glyph would, when some are copied.
  void size_texture() {
    if (copies_.surface() <= 0) return;
    const double side = std::sqrt(copies_.surface() + rasterised_surface_) + 1;
    atlas_->TexDesiredWidth = side >= 4096 * 0.7 ? 4096 : side >= 2048 * 0.7 ? 2048 : side >= 1024 * 0.7 ? 1024 : 512;
  }

  // Builds the atlas and adds the copied glyphs; false when the toolkit could not build it.
  bool build() {
    if (!atlas_->Build()) return false;
    out_.stats.copied_glyphs = copies_.finish(*atlas_);
    return true;
  }

  ImFontAtlas& atlas() { return *atlas_; }
  std::unique_ptr<ImFontAtlas> take_atlas() { return std::move(atlas_); }

 private:
  // Room for the glyphs the build will rasterise, roughly, beside those copied.
  void estimate(const ImWchar* ranges, float size) {
    std::size_t count = 0;
    for (const ImWchar* r = ranges; r != nullptr && r[0] != 0 && r[1] != 0; r += 2) count += r[1] - r[0] + 1u;
    rasterised_surface_ += static_cast<double>(count) * 0.6 * (size + 1.0) * (size + 1.0);
  }

  BakedFonts& out_;
  std::unique_ptr<ImFontAtlas> atlas_ = std::make_unique<ImFontAtlas>();
  GlyphCopies copies_;
  std::deque<ImVector<ImWchar>> copy_ranges_;  // of the fonts that copy glyphs, kept until the build
  double rasterised_surface_ = 0;
};

// The characters `assigned` takes from the faces of `source_faces` (not from faces
// fontconfig offered, which another bake may pick otherwise), sorted.
std::vector<ImWchar> own_characters_of(const Chain& source_faces, const Assigned& assigned) {
  std::vector<ImWchar> own_characters;
  for (std::size_t f = 0; f < assigned.faces.size(); ++f) {
    const bool own = std::any_of(source_faces.begin(), source_faces.end(), [&](const Face& face) {
      return face.path == assigned.faces[f].path && face.index == assigned.faces[f].index;
    });
    if (!own) continue;
    for (ImWchar c : code_points_of(assigned.ranges[f])) own_characters.push_back(c);
  }
  std::sort(own_characters.begin(), own_characters.end());
  return own_characters;
}

// Every Latin font borrows the other characters from the nearest size not smaller.
void borrow_other_glyphs(std::vector<std::vector<Baked>>& latin, const std::vector<Baked>& other) {
  for (auto& family_fonts : latin) {
    for (Baked& b : family_fonts) {
      const auto source = std::find_if(other.begin(), other.end(), [&](const Baked& k) { return k.size >= b.size; });
      borrow_glyphs(*b.font, *(source != other.end() ? source : other.end() - 1)->font);
    }
  }
}

// The characters beyond the Latin ranges a bake holds: the plan's and the interface's up
// front and those asked for on demand (kept in `demanded`), sorted and unique.
std::vector<ImWchar> bake_characters(const AtlasPlan& plan, const std::vector<ImWchar>& interface,
                                     std::vector<ImWchar> demand, std::vector<ImWchar>& demanded) {
  std::vector<ImWchar> characters = up_front_characters(plan, interface);
  std::erase_if(demand, in_latin_ranges);
  characters.insert(characters.end(), demand.begin(), demand.end());
  std::sort(characters.begin(), characters.end());
  characters.erase(std::unique(characters.begin(), characters.end()), characters.end());
  demanded = std::move(demand);
  return characters;
}

}  // namespace

Result<std::shared_ptr<BakedFonts>> FontLibrary::bake(const FontDefinitions& definitions, float offset,
                                                      BakeSet set) const {
  const auto started = std::chrono::steady_clock::now();
  std::map<std::filesystem::path, FaceBytes> files;
  auto out = std::make_shared<BakedFonts>();
  auto loaded = load_chains(definitions, files, out->keys);
  if (!loaded) return std::unexpected(loaded.error());
  const std::vector<Chain>& chains = loaded->chains;
  const std::map<std::string, std::size_t, std::less<>>& chain_of_family = loaded->chain_of_family;

  auto lap = [last = std::chrono::steady_clock::now()]() mutable {
    const auto now = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(now - std::exchange(last, now)).count();
  };
  out->stats.faces_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const std::vector<ImWchar> characters = bake_characters(plan_, set.interface, std::move(set.demand), out->demanded);
  out->stats.texts_ms = lap();

  AtlasAssembly assembly(*out, set.source.get());
  const std::vector<float> sizes = shifted(plan_.sizes, offset);
  std::vector<std::vector<Baked>> latin =
      assembly.add_latin_fonts(chains, latin_sizes_of_chains(chains.size(), chain_of_family, set.sizes, sizes, offset));
  // The other characters are baked once, from the body text's faces, and every family
  // borrows them (bold ideographs are not worth seconds at every bake).
  std::vector<Baked> cjk;
  if (!chains.empty()) {
    const auto body = chain_of_family.find(kProportional);
    const Chain& body_chain = chains[body != chain_of_family.end() ? body->second : 0];
    const Chain source_faces = cjk_source(body_chain);
    const Assigned assigned = assign_faces(source_faces, characters);
    out->stats.assign_ms = lap();
    for (const Face& face : assigned.faces) out->held.push_back(face.bytes);
    cjk = assembly.add_other_fonts(source_faces, assigned, own_characters_of(source_faces, assigned),
                                   shifted(plan_.cjk_sizes, offset));
    assembly.size_texture();
    if (!assembly.build()) {
      const std::string error = "the fonts could not be baked into an atlas";
      log::write_stderr("[Quillmar][fonts] the fonts were not changed: " + error);
      return std::unexpected(error);
    }
  } else if (!assembly.build()) {
    return std::unexpected(std::string("the fonts could not be baked into an atlas"));
  }
  out->stats.raster_ms = lap();
  for (GlyphSource::Font& source : out->sources) source.own_glyphs = source.font->Glyphs.Size;
  if (!cjk.empty()) {
    for (ImWchar c : out->demanded) {
      if (cjk.front().font->FindGlyphNoFallback(c) == nullptr) out->unavailable.push_back(c);
    }
    borrow_other_glyphs(latin, cjk);
  }
  out->stats.borrow_ms = lap();
  // The faces' data is needed only while baking; the renderer's pixels are made here, off
  // the GUI thread, so taking the atlas costs that thread only the upload.
  ImFontAtlas& atlas = assembly.atlas();
  atlas.ClearInputData();
  out->held.clear();
  unsigned char* pixels = nullptr;
  int bytes_per_pixel = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &out->stats.texture_width, &out->stats.texture_height, &bytes_per_pixel);

  out->stats.pixels_ms = lap();
  out->stats.characters = characters.size();
  for (const ImFont* f : atlas.Fonts) out->stats.glyphs += static_cast<std::size_t>(f->Glyphs.Size);
  out->stats.families = chains.size();
  out->stats.demand_glyphs = out->demanded.size() - out->unavailable.size();
  out->stats.unavailable = out->unavailable.size();
  out->stats.build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  for (const auto& [family, c] : chain_of_family) out->by_family[family] = latin[c];
  out->offset = offset;
  out->atlas = assembly.take_atlas();
  return out;
}

AtlasStats FontLibrary::adopt(std::shared_ptr<BakedFonts> baked) {
  {
    std::lock_guard lock(g_libraries_mutex);
    if (atlas_) g_libraries.erase(atlas_.get());
    by_family_ = std::move(baked->by_family);
    keys_of_family_ = std::move(baked->keys);
    atlas_ = std::move(baked->atlas);
    auto source = std::make_shared<GlyphSource>();
    source->atlas = atlas_;
    source->fonts = std::move(baked->sources);
    source_ = std::move(source);
    baked_offset_ = baked->offset;
    g_libraries[atlas_.get()] = this;
    stats_ = baked->stats;
    ++generation_;
  }
  // No face has these: they stay asked for, drawn as the replacement.
  std::vector<ImWchar> unavailable = std::move(baked->unavailable);
  std::sort(unavailable.begin(), unavailable.end());
  baked_demand_.clear();
  for (ImWchar c : baked->demanded) {
    if (!std::binary_search(unavailable.begin(), unavailable.end(), c)) baked_demand_.push_back(c);
  }
  for (ImWchar c : unavailable) {
    if (std::find(unavailable_.begin(), unavailable_.end(), c) == unavailable_.end()) unavailable_.push_back(c);
  }
  return stats_;
}

FontLibrary::BakeSet FontLibrary::bake_set() {
  BakeSet set;
  set.interface = interface_;
  set.sizes = sizes_;
  set.source = source_;
  taken_serial_ = wanted_serial_;
  set.demand = demand_characters();
  return set;
}

bool FontLibrary::add_interface_characters(const std::vector<char32_t>& code_points) {
  std::vector<ImWchar> wanted = interface_;
  for (const char32_t c : code_points) {
    if (c <= IM_UNICODE_CODEPOINT_MAX && !in_latin_ranges(static_cast<ImWchar>(c))) wanted.push_back(static_cast<ImWchar>(c));
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted != interface_) {
    interface_ = std::move(wanted);
    ++wanted_serial_;
  }
  return !has_characters(code_points);
}

bool FontLibrary::has_characters(const std::vector<char32_t>& code_points) const {
  const ImFont* font = atlas_ ? this->font(kProportional, text_styles.body).font : nullptr;
  if (font == nullptr) return code_points.empty();
  return std::all_of(code_points.begin(), code_points.end(), [&](char32_t c) {
    return c > IM_UNICODE_CODEPOINT_MAX || font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr ||
           std::find(unavailable_.begin(), unavailable_.end(), static_cast<ImWchar>(c)) != unavailable_.end();
  });
}

void FontLibrary::want_every_size() {
  if (sizes_.empty()) return;
  sizes_.clear();
  ++wanted_serial_;
}

std::vector<ImWchar> FontLibrary::demand_characters() {
  std::vector<ImWchar> all = baked_demand_;
  all.insert(all.end(), pending_.begin(), pending_.end());
  all.insert(all.end(), over_cap_.begin(), over_cap_.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<ImWchar> fresh = std::move(pending_);
  pending_.clear();
  over_cap_.clear();
  if (all.size() > plan_.max_demand_glyphs) {
    // Make room: characters not drawn for a while go (and are noted again when drawn).
    std::sort(fresh.begin(), fresh.end());
    std::erase_if(all, [&](ImWchar c) {
      const bool stale = last_drawn_[c] + plan_.stale_after_frames < frame_ + 1;
      if (!stale || std::binary_search(fresh.begin(), fresh.end(), c)) return false;
      asked_.reset(c);
      return true;
    });
  }
  if (all.size() > plan_.max_demand_glyphs) {
    // Still too many: the most recently drawn are baked, the rest wait as the replacement.
    std::stable_sort(all.begin(), all.end(), [&](ImWchar a, ImWchar b) { return last_drawn_[a] > last_drawn_[b]; });
    over_cap_.assign(all.begin() + static_cast<std::ptrdiff_t>(plan_.max_demand_glyphs), all.end());
    all.resize(plan_.max_demand_glyphs);
    std::sort(all.begin(), all.end());
  }
  return all;
}

void FontLibrary::requeue(const std::vector<ImWchar>& demand) {
  taken_serial_ = 0;  // its interface characters and sizes are not in the atlas either
  for (ImWchar c : demand) {
    if (std::binary_search(baked_demand_.begin(), baked_demand_.end(), c)) continue;
    if (std::find(unavailable_.begin(), unavailable_.end(), c) != unavailable_.end()) continue;
    pending_.push_back(c);
  }
}

std::size_t FontLibrary::ask_for(const std::vector<char32_t>& code_points) {
  const ImFont* font = atlas_ ? this->font(kProportional, text_styles.body).font : nullptr;
  std::size_t added = 0;
  for (const char32_t c : code_points) {
    if (c > IM_UNICODE_CODEPOINT_MAX) continue;
    const auto code_point = static_cast<ImWchar>(c);
    if (in_latin_ranges(code_point) || asked_.test(code_point)) continue;
    if (font != nullptr && font->FindGlyphNoFallback(code_point) != nullptr) continue;
    asked_.set(code_point);
    pending_.push_back(code_point);
    ++added;
  }
  return added;
}

void FontLibrary::note_drawn(ImWchar code_point, bool missing) {
  last_drawn_[code_point] = frame_ + 1;
  if (!missing) return;
  if (!missing_noted_.test(code_point)) {
    missing_noted_.set(code_point);
    missing_this_frame_.push_back(code_point);
  }
  if (asked_.test(code_point)) return;
  asked_.set(code_point);
  pending_.push_back(code_point);
}

void FontLibrary::begin_frame(std::chrono::steady_clock::time_point) {
  ++frame_;
  for (ImWchar c : missing_this_frame_) missing_noted_.reset(c);
  missing_this_frame_.clear();
}

bool FontLibrary::bake_allowed(std::chrono::steady_clock::time_point now) const {
  if (!bake_started_at_) return true;
  return frame_ - bake_started_frame_ >= plan_.rebuild_every_frames || now - *bake_started_at_ >= plan_.rebuild_after;
}

void FontLibrary::note_bake_started(std::chrono::steady_clock::time_point now) {
  bake_started_frame_ = frame_;
  bake_started_at_ = now;
}

GlyphDemandState FontLibrary::demand_state() const {
  return {pending_.size(), baked_demand_.size(), over_cap_.size(), unavailable_.size()};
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
  if (const auto limited = sizes_.find(it->first); limited != sizes_.end() && !plan_.sizes.empty()) {
    // The ladder's size a bake of every size would draw this from.
    const auto step = std::find_if(plan_.sizes.begin(), plan_.sizes.end(),
                                   [&](float s) { return std::max(s + baked_offset_, 1.0f) >= size - 0.01f; });
    const float wanted = step != plan_.sizes.end() ? *step : plan_.sizes.back();
    auto& own = limited->second;
    if (!std::binary_search(own.begin(), own.end(), wanted)) {
      own.insert(std::upper_bound(own.begin(), own.end(), wanted), wanted);
      ++wanted_serial_;
    }
  }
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

void note_drawn_text(const ImDrawList* list, const ImFont* font, const char* begin, const char* end) {
  if (begin == nullptr) return;
  if (end == nullptr) end = begin + std::strlen(begin);
  // Most texts are ASCII, which every atlas has: they cost one pass over their bytes.
  const char* at = begin;
  while (at < end && static_cast<unsigned char>(*at) < 0x80) ++at;
  if (at == end) return;
  if (font == nullptr && list != nullptr && list->_Data != nullptr) font = list->_Data->Font;
  if (font == nullptr || font->ContainerAtlas == nullptr) return;
  FontLibrary* library = nullptr;
  {
    std::lock_guard lock(g_libraries_mutex);
    const auto it = g_libraries.find(font->ContainerAtlas);
    if (it == g_libraries.end()) return;
    library = it->second;
  }
  while (at < end) {
    if (static_cast<unsigned char>(*at) < 0x80) {
      ++at;
      continue;
    }
    unsigned c = 0;
    const int length = ImTextCharFromUtf8(&c, at, end);
    if (length <= 0 || c == 0) break;
    at += length;
    if (c > IM_UNICODE_CODEPOINT_MAX) c = IM_UNICODE_CODEPOINT_INVALID;
    const auto code_point = static_cast<ImWchar>(c);
    library->note_drawn(code_point, font->FindGlyphNoFallback(code_point) == nullptr);
  }
}

}  // namespace quillmar::fonts
