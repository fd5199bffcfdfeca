#pragma once
// The installed fonts of the system (fontconfig): every face with its families, weight,
// width, slant and file, the sorted list of family names offered for choice, and the
// matching of a list of families at a weight by the usual CSS rules. Loaded once per run
// on a loader thread and handed to the GUI thread over a channel of capacity one.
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

#include "core/base/channel.h"

namespace quillmar::fonts {

struct SystemFace {
  std::vector<std::string> families;  // the first is the face's own name
  int weight = 400;                   // CSS weight, 100..900
  int width = 100;                    // percent of normal
  bool italic = false;                // italic or oblique
  std::filesystem::path path;
  int index = 0;                      // the face inside a collection file
};

// The generic families a choice may ask for, resolved through fontconfig's preferences.
enum class Generic : std::uint8_t { SansSerif, Serif, Monospace, SystemUi };
std::string_view name_of(Generic generic);

// One entry of a list of families asked for: a family name, or a generic family.
struct FamilyRequest {
  std::string name;
  std::optional<Generic> generic;
  bool operator==(const FamilyRequest&) const = default;
};

struct SystemFontCatalog {
  std::vector<SystemFace> database;
  std::vector<std::string> families;  // distinct, sorted by lower case
  // For each generic family, the installed family it stands for.
  std::map<Generic, std::string> generic_families;

  // The system's installed fonts; an empty catalogue when fontconfig has none.
  static SystemFontCatalog load();
  // A catalogue of the given faces: the family list made from their first names (trimmed,
  // hidden "."-names skipped, sorted by lower case, repeated lower-case forms dropped).
  static SystemFontCatalog from_faces(std::vector<SystemFace> faces, std::map<Generic, std::string> generics = {});

  // The face best matching the first of `families` the catalogue knows, at the weight,
  // normal width and upright (CSS font matching); none when it knows none of them.
  std::optional<std::size_t> query(std::span<const FamilyRequest> families, int weight) const;
};

// A face by family and CSS weight among the installed fonts, only when the family itself is
// installed (fontconfig would otherwise offer a substitute).
struct LocatedFace {
  std::filesystem::path path;
  int index = 0;
};
std::optional<LocatedFace> locate_installed_face(std::string_view family, int weight);

// The characters of one installed face, from fontconfig's cached charset (no font file is
// read). A face fontconfig does not know is `known() == false` and claims nothing.
class FaceCoverage {
 public:
  static FaceCoverage of(const std::filesystem::path& path, int index);
  bool known() const { return static_cast<bool>(charset_); }
  bool has(char32_t code_point) const;

 private:
  std::shared_ptr<const void> charset_;  // an FcCharSet
};

// The regular upright faces of the installed "Noto Sans …" script families (Arabic and
// Hebrew first, then the others by name), for characters the interface faces lack.
std::vector<LocatedFace> noto_script_faces();
// The installed faces fontconfig prefers for the characters, best first, each adding some
// of them: the last place to look for a character no face above has.
std::vector<LocatedFace> faces_covering(std::span<const char32_t> code_points);

// The background loading of the catalogue: the first `ensure` starts one detached loader
// thread that sends the catalogue on a channel of capacity one and asks for a repaint;
// later calls do nothing. The GUI thread polls without waiting.
class FontCatalogLoader {
 public:
  using Load = std::function<SystemFontCatalog()>;
  using Repaint = std::function<void()>;
  explicit FontCatalogLoader(Load load = &SystemFontCatalog::load) : load_(std::move(load)) {}

  void ensure(Repaint repaint);
  bool requested() const { return requested_; }
  bool waiting() const { return static_cast<bool>(receiver_); }

  enum class Poll : std::uint8_t { Nothing, Arrived, Closed };
  // Arrived: `catalog` holds it and the receiver is dropped; Closed: the loader ended
  // without sending and the receiver is dropped; Nothing: ask again next frame.
  Poll poll(std::optional<SystemFontCatalog>& catalog);

 private:
  Load load_;
  bool requested_ = false;
  Receiver<SystemFontCatalog> receiver_;
};

}  // namespace quillmar::fonts
