/*
 * Builds the font definitions the interface draws with: which installed face a key stands for, and
 * the order in which a family tries its keys. The built-in set is put together from a face
 * locator, and theme_font_definitions copies it and puts the faces of a chosen system font in
 * front, so the built-in keys remain as fallback. The choice labels tie build_theme_font_options,
 * which offers them, to choice_families, which turns them into catalogue requests. Families,
 * weights and system keys are parallel arrays joined by a slot index. The text-size step at the
 * end is independent of the fonts.
 */
#include "gui/style/fonts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <system_error>

#include "core/base/text.h"

namespace quillmar::fonts {
namespace {

constexpr std::array<std::string_view, 5> kWeightFamilies{"misans-light", "misans-regular", "misans-medium",
                                                          "misans-semibold", "misans-bold"};
// Slot i means the same weight in kWeightFamilies, kWeights and kSystemKeys: slot 1 is
// misans-regular, 400 and theme-system-regular. A change to one array must be made in all three,
// and cjk_font_definitions and single_face also rely on fixed slot numbers.
constexpr std::array<int, 5> kWeights{300, 400, 500, 600, 700};
constexpr std::array<std::string_view, 5> kSystemKeys{"theme-system-light", "theme-system-regular",
                                                      "theme-system-medium", "theme-system-semibold",
                                                      "theme-system-bold"};
// Regions in the order the families list them, with the CJK family of each.
struct Region {
  std::string_view code;
  std::string_view family;
};
constexpr std::array<Region, 5> kRegions{{{"sc", "Noto Sans CJK SC"},
                                          {"tc", "Noto Sans CJK TC"},
                                          {"kr", "Noto Sans CJK KR"},
                                          {"jp", "Noto Sans CJK JP"},
                                          {"hk", "Noto Sans CJK HK"}}};
constexpr std::string_view kInterfaceFamily = "Noto Sans";
// The marks Noto Sans lacks: dingbats and shapes, then operators and arrows, then the rest.
struct SymbolFace {
  std::string_view key;
  std::string_view family;
};
constexpr std::array<SymbolFace, 3> kSymbolFaces{{{"symbols-2", "Noto Sans Symbols2"},
                                                  {"symbols-math", "Noto Sans Math"},
                                                  {"symbols-1", "Noto Sans Symbols"}}};
// Taken from kSymbolFaces so that the fallback lists and is_symbol_key follow its keys. The
// indices are written out, so a fourth face needs a fourth entry here.
constexpr std::array<std::string_view, 3> kSymbolKeys{kSymbolFaces[0].key, kSymbolFaces[1].key, kSymbolFaces[2].key};
constexpr std::string_view kNotoJp = "noto-jp";

std::string cjk_key(std::string_view weight_word, std::string_view region) {
  return "source-han-" + std::string(weight_word) + "-" + std::string(region);
}

void register_face(FontDefinitions& defs, std::string key, std::optional<LocatedFace> face) {
  // A face that was not found adds no entry, though the families list its key all the same.
  if (face) defs.font_data[std::move(key)] = FontData{face->path, face->index, nullptr};
}

std::vector<std::string> cjk_keys(std::string_view weight_word) {
  std::vector<std::string> keys;
  for (const Region& r : kRegions) keys.push_back(cjk_key(weight_word, r.code));
  return keys;
}

void insert_front(std::vector<std::string>& family, std::string key) { family.insert(family.begin(), std::move(key)); }

void add_symbol_keys(std::vector<std::string>& family) {
  for (std::string_view key : kSymbolKeys) family.emplace_back(key);
}

}  // namespace

std::span<const std::string_view> weight_families() { return kWeightFamilies; }
bool is_symbol_key(std::string_view key) {
  return std::find(kSymbolKeys.begin(), kSymbolKeys.end(), key) != kSymbolKeys.end();
}

FontDefinitions cjk_font_definitions(const FaceLocator& locate) {
  // The toolkit's defaults: its own font in both generic families.
  FontDefinitions defs;
  // Both generic families start with this one key; the last loop puts the built-in keys before it
  // and noto-jp after it.
  defs.families[std::string(kProportional)] = {std::string(kToolkitDefault)};
  defs.families[std::string(kMonospace)] = {std::string(kToolkitDefault)};

  register_face(defs, std::string(kNotoJp), locate("Noto Sans CJK JP", 400));
  for (std::size_t i = 0; i < kWeightFamilies.size(); ++i) {
    register_face(defs, std::string(kWeightFamilies[i]), locate(kInterfaceFamily, kWeights[i]));
  }
  for (const Region& r : kRegions) {
    register_face(defs, cjk_key("medium", r.code), locate(r.family, 500));
    register_face(defs, cjk_key("bold", r.code), locate(r.family, 700));
  }
  for (const SymbolFace& s : kSymbolFaces) register_face(defs, std::string(s.key), locate(s.family, 400));

  for (std::size_t i = 0; i < kWeightFamilies.size(); ++i) {
    std::vector<std::string> list{std::string(kWeightFamilies[i])};
    add_symbol_keys(list);
    // CJK faces are registered in two weights only, so slots 0 to 2 (300 to 500) take medium and
    // slots 3 and 4 (600 and 700) take bold.
    for (std::string& key : cjk_keys(i < 3 ? "medium" : "bold")) list.push_back(std::move(key));
    list.emplace_back(kNotoJp);
    defs.families[std::string(kWeightFamilies[i])] = std::move(list);
  }
  for (std::string_view generic : {kProportional, kMonospace}) {
    std::vector<std::string>& family = defs.families[std::string(generic)];
    // Collected in its final order and inserted in one go, since adding key by key at the front
    // would reverse it. Each generic family ends up as misans-regular, the three symbol keys, the
    // five medium CJK keys, toolkit-default and noto-jp.
    std::vector<std::string> front{"misans-regular"};
    add_symbol_keys(front);
    for (std::string& key : cjk_keys("medium")) front.push_back(std::move(key));
    family.insert(family.begin(), front.begin(), front.end());
    family.emplace_back(kNotoJp);
  }
  return defs;
}

const FontDefinitions& cjk_font_definitions() {
  // The static is filled on the first call, and the language makes that initialisation
  // thread-safe. A font installed later in the run is not picked up.
  static const FontDefinitions definitions = cjk_font_definitions(
      [](std::string_view family, int weight) { return locate_installed_face(family, weight); });
  return definitions;
}

std::vector<std::string> build_theme_font_options(std::span<const std::string> installed, std::string_view current) {
  std::vector<std::string> options{std::string(kBuiltinChoice), "系统默认", "Apple 系统字体", "Inter / 西文字体",
                                   "衬线字体", "等宽字体"};
  // Seeded so that an installed Inter does not appear again beside its own label. Names are
  // compared in lower case but listed in their own spelling: " Arial " followed by "ARIAL" yields
  // one entry, Arial.
  std::set<std::string> seen{"misans", "inter"};
  for (const std::string& o : options) seen.insert(text::unicode_lowercase(o));
  for (const std::string& name : installed) {
    const std::string_view trimmed = text::trim_unicode_white_space(name);
    if (trimmed.empty()) continue;
    if (!seen.insert(text::unicode_lowercase(trimmed)).second) continue;
    options.emplace_back(trimmed);
  }
  const std::string_view choice = text::trim_unicode_white_space(current);
  // Keeps a current choice in the list when its font is not among the installed ones. The fixed
  // labels are in seen too, so choosing one of them adds no second entry.
  if (!choice.empty() && !seen.contains(text::unicode_lowercase(choice))) options.emplace_back(choice);
  return options;
}

// Labels are matched exactly as build_theme_font_options spells them. One changed there but not
// here would fall through to the last line and be asked for as a family name.
std::vector<FamilyRequest> choice_families(std::string_view choice) {
  const FamilyRequest system_ui{"", Generic::SystemUi};
  const FamilyRequest sans{"", Generic::SansSerif};
  if (choice == kBuiltinChoice) return {};
  // The choices named after macOS families ask for the desktop's interface font.
  if (choice == "系统默认") return {system_ui, {"Segoe UI", {}}, {"Noto Sans", {}}, sans};
  if (choice == "Apple 系统字体") return {system_ui, sans};
  if (choice == "Inter / 西文字体") return {{"Inter", {}}, sans};
  if (choice == "衬线字体") return {{"", Generic::Serif}};
  if (choice == "等宽字体") return {{"", Generic::Monospace}};
  return {{std::string(choice), {}}};
}

FaceBytes map_face_file(const std::filesystem::path& path) {
  auto mapped = MappedFile::open(path);
  if (!mapped) return nullptr;
  // Shared ownership lets copies of a FontData hold one mapping, which lasts until the last of
  // them is gone.
  return std::make_shared<const MappedFile>(std::move(*mapped));
}

namespace {

struct FoundWeight {
  std::size_t weight_slot;  // into kWeights
  std::size_t face;         // into the catalogue
};

std::uint64_t face_bytes(const SystemFace& face) {
  std::error_code error;
  const auto size = std::filesystem::file_size(face.path, error);
  // A file whose size cannot be had counts as 0 towards the budget; whether it can be used is
  // settled later by the read.
  return error ? 0 : static_cast<std::uint64_t>(size);
}

FontData system_data(const SystemFace& face, FaceBytes bytes) {
  return FontData{face.path, face.index, std::move(bytes)};
}

// Over the budget: one face (the regular one, else the first) for every weight.
ThemeFontOutcome single_face(const FontDefinitions& builtin, const SystemFontCatalog& catalog,
                             const std::vector<FoundWeight>& found, const ReadFile& read) {
  ThemeFontOutcome out{builtin, {}, true};
  // Needs a non-empty list, since front() is taken when no entry has weight 400; the caller
  // returns earlier when nothing was found.
  const auto regular = std::find_if(found.begin(), found.end(), [](const FoundWeight& f) { return kWeights[f.weight_slot] == 400; });
  const SystemFace& face = catalog.database[(regular != found.end() ? *regular : found.front()).face];
  auto bytes = read(face.path);
  if (!bytes) return ThemeFontOutcome{builtin, {}, true};
  // The key is theme-system-regular even when the face was found for another weight.
  const std::string key(kSystemKeys[1]);
  out.definitions.font_data[key] = system_data(face, std::move(bytes));
  for (std::string_view family : kWeightFamilies) {
    if (auto it = out.definitions.families.find(family); it != out.definitions.families.end()) {
      insert_front(it->second, key);
    }
  }
  for (std::string_view generic : {kProportional, kMonospace}) insert_front(out.definitions.families[std::string(generic)], key);
  out.registered_keys.push_back(key);
  return out;
}

}  // namespace

ThemeFontOutcome theme_font_definitions(const FontDefinitions& builtin, const SystemFontCatalog* catalog,
                                        std::string_view choice, const ReadFile& read) {
  if (catalog == nullptr || choice == kBuiltinChoice) return {builtin, {}, false};
  const std::vector<FamilyRequest> families = choice_families(choice);
  std::vector<FoundWeight> found;
  for (std::size_t slot = 0; slot < kWeights.size(); ++slot) {
    // A weight without a match is left out, so there may be fewer than five entries. They stay in
    // order of rising weight, and several may point to the same face.
    if (auto face = catalog->query(families, kWeights[slot])) found.push_back({slot, *face});
  }
  if (found.empty()) return {builtin, {}, false};

  std::set<std::size_t> distinct;
  std::uint64_t total = 0;
  for (const FoundWeight& f : found) {
    // A face serving several weights counts once: a 20 MiB face found for both 300 and 400 adds 20
    // MiB, not 40. A total equal to the budget still passes.
    if (distinct.insert(f.face).second) total += face_bytes(catalog->database[f.face]);
  }
  if (total > kSystemFontBudget) return single_face(builtin, *catalog, found, read);

  ThemeFontOutcome out{builtin, {}, false};
  std::map<std::size_t, std::string> key_of_face;
  std::optional<std::string> regular_key;
  std::optional<std::string> first_key;
  for (const FoundWeight& f : found) {
    std::string key;
    // A face is registered once, under the key of the first weight that loaded it. If 300 and 400
    // resolve to the same face, both families get theme-system-light and there is no
    // theme-system-regular.
    if (auto earlier = key_of_face.find(f.face); earlier != key_of_face.end()) {
      key = earlier->second;
    } else {
      auto bytes = read(catalog->database[f.face].path);
      // Nothing is noted in key_of_face here, so a heavier weight with the same face tries the
      // read again. The family of the skipped weight keeps its built-in list.
      if (!bytes) continue;
      key = std::string(kSystemKeys[f.weight_slot]);
      out.definitions.font_data[key] = system_data(catalog->database[f.face], std::move(bytes));
      key_of_face.emplace(f.face, key);
      out.registered_keys.push_back(key);
    }
    if (auto it = out.definitions.families.find(kWeightFamilies[f.weight_slot]); it != out.definitions.families.end()) {
      insert_front(it->second, key);
    }
    if (kWeights[f.weight_slot] == 400) regular_key = key;
    if (!first_key) first_key = key;
  }
  // The generic families take the key used for 400, else that of the lightest weight loaded. When
  // no face could be read both are empty, and the definitions stay equal to the built-in ones.
  if (const auto& front = regular_key ? regular_key : first_key) {
    for (std::string_view generic : {kProportional, kMonospace}) {
      insert_front(out.definitions.families[std::string(generic)], *front);
    }
  }
  return out;
}

std::uint64_t limited_font_size(std::uint64_t font_size) { return std::min<std::uint64_t>(font_size, 2); }

float font_size_offset(std::uint64_t font_size) {
  switch (limited_font_size(font_size)) {
    case 0: return -1.0f;
    case 1: return 0.0f;
    default: return 1.0f;
  }
}

bool TextStyles::apply_offset(float offset) {
  // Going from +1 to -1 gives a delta of -2, so a body size of 14 becomes 12, the same as stepping
  // from 13 straight to -1.
  const float delta = offset - applied_offset;
  applied_offset = offset;
  if (std::fabs(delta) <= 1.1920929e-7f) return false;
  // The floor of 1 is not reached from the default sizes with steps of -1 to +1. If it were, the
  // cut-off part would not come back on the next step up.
  for (float* size : {&small, &body, &button, &heading, &monospace}) *size = std::max(*size + delta, 1.0f);
  return true;
}

}  // namespace quillmar::fonts
