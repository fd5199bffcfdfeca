#include "gui/style/font_atlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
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

// The family's faces that are installed, each mapped once per build and checked.
Result<Chain> load_chain(const FontDefinitions& defs, const std::vector<std::string>& keys,
                         std::map<std::filesystem::path, FaceBytes>& files) {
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

// `face_ranges`, when given, has each face's own characters instead of `ranges`.
ImFont* add_chain(ImFontAtlas& atlas, const Chain& chain, float size, const ImWchar* ranges,
                  const std::vector<ImVector<ImWchar>>* face_ranges_of = nullptr) {
  ImFont* font = nullptr;
  for (std::size_t f = 0; f < chain.size(); ++f) {
    const Face& face = chain[f];
    const ImWchar* face_ranges = face_ranges_of != nullptr ? (*face_ranges_of)[f].Data : ranges;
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
  for (const auto& [family, family_keys] : definitions.families) {
    auto chain = load_chain(definitions, family_keys, files);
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

Result<std::shared_ptr<BakedFonts>> FontLibrary::bake(const FontDefinitions& definitions, float offset,
                                                      BakeSet set) const {
  std::vector<ImWchar> demand = std::move(set.demand);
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
  std::vector<ImWchar> characters = up_front_characters(plan_, set.interface);
  std::erase_if(demand, in_latin_ranges);
  characters.insert(characters.end(), demand.begin(), demand.end());
  std::sort(characters.begin(), characters.end());
  characters.erase(std::unique(characters.begin(), characters.end()), characters.end());
  out->demanded = std::move(demand);
  out->stats.texts_ms = lap();

  auto atlas = std::make_unique<ImFontAtlas>();
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

  const std::vector<float> sizes = shifted(plan_.sizes, offset);
  const std::vector<float> cjk_sizes = shifted(plan_.cjk_sizes, offset);
  const std::vector<std::vector<float>> latin_sizes =
      latin_sizes_of_chains(chains.size(), chain_of_family, set.sizes, sizes, offset);
  std::vector<std::vector<Baked>> latin(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) {
    // The Latin sizes take the family's first face alone: every further face of a chain is
    // a CJK collection of tens of megabytes that FreeType would open (and keep open until
    // the bake ends) once per size, for glyphs the borrowing below gives anyway.
    const Chain first(chains[c].begin(), chains[c].begin() + std::min<std::size_t>(1, chains[c].size()));
    for (float s : latin_sizes[c]) latin[c].push_back({s, add_chain(*atlas, first, s, kLatinRanges)});
  }
  // The other characters are baked once, from the body text's faces, and every family
  // borrows them (bold ideographs are not worth seconds at every bake).
  std::vector<Baked> cjk;
  if (!chains.empty()) {
    const auto body = chain_of_family.find(kProportional);
    const Chain& body_chain = chains[body != chain_of_family.end() ? body->second : 0];
    const Assigned assigned = assign_faces(cjk_source(body_chain), characters);
    out->stats.assign_ms = lap();
    for (const Face& face : assigned.faces) out->held.push_back(face.bytes);
    for (float s : cjk_sizes) cjk.push_back({s, add_chain(*atlas, assigned.faces, s, nullptr, &assigned.ranges)});
    if (!atlas->Build()) {
      const std::string error = "the fonts could not be baked into an atlas";
      log::write_stderr("[Quillmar][fonts] the fonts were not changed: " + error);
      return std::unexpected(error);
    }
  } else if (!atlas->Build()) {
    return std::unexpected(std::string("the fonts could not be baked into an atlas"));
  }
  out->stats.raster_ms = lap();
  if (!cjk.empty()) {
    for (ImWchar c : out->demanded) {
      if (cjk.front().font->FindGlyphNoFallback(c) == nullptr) out->unavailable.push_back(c);
    }
    for (auto& family_fonts : latin) {
      for (Baked& b : family_fonts) {
        const auto source = std::find_if(cjk.begin(), cjk.end(), [&](const Baked& k) { return k.size >= b.size; });
        borrow_glyphs(*b.font, *(source != cjk.end() ? source : cjk.end() - 1)->font);
      }
    }
  }
  out->stats.borrow_ms = lap();
  // The faces' data is needed only while baking; the renderer's pixels are made here, off
  // the GUI thread, so taking the atlas costs that thread only the upload.
  atlas->ClearInputData();
  out->held.clear();
  unsigned char* pixels = nullptr;
  int bytes_per_pixel = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &out->stats.texture_width, &out->stats.texture_height, &bytes_per_pixel);

  out->stats.pixels_ms = lap();
  out->stats.characters = characters.size();
  for (const ImFont* f : atlas->Fonts) out->stats.glyphs += static_cast<std::size_t>(f->Glyphs.Size);
  out->stats.families = chains.size();
  out->stats.demand_glyphs = out->demanded.size() - out->unavailable.size();
  out->stats.unavailable = out->unavailable.size();
  out->stats.build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  for (const auto& [family, c] : chain_of_family) out->by_family[family] = latin[c];
  out->offset = offset;
  out->atlas = std::move(atlas);
  return out;
}

AtlasStats FontLibrary::adopt(std::shared_ptr<BakedFonts> baked) {
  {
    std::lock_guard lock(g_libraries_mutex);
    if (atlas_) g_libraries.erase(atlas_.get());
    by_family_ = std::move(baked->by_family);
    keys_of_family_ = std::move(baked->keys);
    atlas_ = std::move(baked->atlas);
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
