#pragma once
// The interface fonts: the built-in font definitions (keys of font faces and the families
// that list them in per-character fallback order), the font choices of the theme page, the
// definitions for a chosen system font within the 64 MiB budget, and the text-size step.
//
// The built-in faces are installed Debian fonts found through fontconfig, never files of
// ours: "misans-*" are Noto Sans at the five weights (fontconfig takes the nearest weight
// installed), "source-han-*" the regional faces of Noto Sans CJK, "noto-jp" its Japanese
// face, "symbols-*" the symbol and mathematics faces of Noto (check marks, crosses,
// arrows, shapes, operators), listed after each family's first face. A key whose face is
// not installed has no data and is skipped when fonts are built.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/mapped_file.h"
#include "gui/style/font_catalog.h"

namespace quillmar::fonts {

// A face file's bytes, mapped rather than read: a chosen system font stays in the page
// cache between bakes, not in the process's own memory.
using FaceBytes = std::shared_ptr<const MappedFile>;

// One face: its file and its index inside the file; `bytes` when the data was mapped at
// selection (system fonts), else mapped when the atlas is built.
struct FontData {
  std::filesystem::path path;
  int face_index = 0;
  FaceBytes bytes;
  bool operator==(const FontData& other) const {
    return path == other.path && face_index == other.face_index;
  }
};

inline constexpr std::string_view kProportional = "proportional";
inline constexpr std::string_view kMonospace = "monospace";
// Dear ImGui's own font (Latin-1 only); it stands where the toolkit's default fonts stand.
inline constexpr std::string_view kToolkitDefault = "toolkit-default";
// The five named families, lightest first ("misans-light" … "misans-bold").
std::span<const std::string_view> weight_families();
// Whether the key names one of the symbol faces.
bool is_symbol_key(std::string_view key);

struct FontDefinitions {
  std::map<std::string, FontData, std::less<>> font_data;  // key → face; absent: not installed
  std::map<std::string, std::vector<std::string>, std::less<>> families;  // name → keys, first wins
  bool operator==(const FontDefinitions&) const = default;
};

// Where a built-in key's face is found: (family, CSS weight) → face, or none.
using FaceLocator = std::function<std::optional<LocatedFace>(std::string_view family, int weight)>;

// The built-in definitions; the first form asks fontconfig once per run.
const FontDefinitions& cjk_font_definitions();
FontDefinitions cjk_font_definitions(const FaceLocator& locate);

// The six fixed choices, then installed families (trimmed, each lower-case form once, never
// "MiSans" or "Inter"), then the current choice when it is none of those.
inline constexpr std::string_view kBuiltinChoice = "MiSans（内置）";
std::vector<std::string> build_theme_font_options(std::span<const std::string> installed, std::string_view current);
// The families a choice asks the catalogue for, in order; empty for the built-in choice.
std::vector<FamilyRequest> choice_families(std::string_view choice);

inline constexpr std::uint64_t kSystemFontBudget = 67'108'864;  // 64 MiB

// The definitions for the chosen font: the built-in ones with the catalogue's faces of the
// choice put in front, lightest to boldest. Maps the faces' files through `read` (a face
// that cannot be read is skipped); unchanged built-in definitions when nothing matches.
using ReadFile = std::function<FaceBytes(const std::filesystem::path&)>;
// The face file mapped, or nothing when it cannot be.
FaceBytes map_face_file(const std::filesystem::path& path);
struct ThemeFontOutcome {
  FontDefinitions definitions;
  std::vector<std::string> registered_keys;  // system keys that were registered
  bool over_budget = false;                  // reduced to one regular face
};
ThemeFontOutcome theme_font_definitions(const FontDefinitions& builtin, const SystemFontCatalog* catalog,
                                        std::string_view choice, const ReadFile& read = map_face_file);

// What became of definitions handed to the window's fonts: installed, or not loadable
// (`error` names the face) and the built-in fonts drawn instead.
struct FontInstallOutcome {
  bool installed = true;
  std::string error;
};

// The text-size step: 0, 1 or 2 (larger values are 2) → −1, 0 or +1 points.
std::uint64_t limited_font_size(std::uint64_t font_size);
float font_size_offset(std::uint64_t font_size);

// The sizes of the toolkit's text styles, moved only by the difference to the offset
// applied last, so the same step twice changes nothing and sizes never drift.
struct TextStyles {
  float small = 10;
  float body = 13;
  float button = 13;
  float heading = 18;
  float monospace = 13;
  float applied_offset = 0;
  // True when the sizes moved.
  bool apply_offset(float offset);
};

}  // namespace quillmar::fonts
