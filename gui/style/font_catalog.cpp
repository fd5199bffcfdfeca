/*
 * Turns fontconfig's patterns into plain structs and answers questions about them: which face
 * suits a list of families, where a face's file lies, and which characters it covers. Patterns
 * pass through `face_of`, and family names are compared in lower case. A `FontCatalogLoader`
 * builds the catalogue on a detached thread and passes it through a channel, so `poll` can only
 * deliver something after `ensure` has run. The coverage queries keep their answers in a map
 * shared between threads under a mutex, while the catalogue itself is plain data that `query` only
 * reads.
 */
#include "gui/style/font_catalog.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "core/base/fatal_error.h"
#include "core/base/text.h"

namespace quillmar::fonts {
namespace {

std::string lower(std::string_view s) { return text::unicode_lowercase(s); }

// CSS font matching of the weight: for 400..500 the weights up to 500 first, then lighter
// ones downward, then heavier ones upward; lighter targets look down first, heavier up.
bool better_weight(int desired, int candidate, int current) {
  // The rank is a tier, then a distance within it, and pairs compare tier first. For 400, a
  // candidate of 500 ranks {1, 100}, 300 ranks {2, 100} and 700 ranks {3, 300}, so 500 wins
  // although 300 is just as near.
  auto rank = [desired](int w) -> std::pair<int, int> {
    if (w == desired) return {0, 0};
    if (desired >= 400 && desired <= 500) {
      if (w > desired && w <= 500) return {1, w - desired};
      if (w < desired) return {2, desired - w};
      return {3, w - desired};
    }
    // For 300, a candidate of 100 ranks {1, 200} and 400 ranks {2, 100}: the lighter face wins
    // even when it is further away.
    if (desired < 400) return w < desired ? std::pair{1, desired - w} : std::pair{2, w - desired};
    return w > desired ? std::pair{1, w - desired} : std::pair{2, desired - w};
  };
  // Strictly less, so a candidate of equal rank does not replace the current one.
  return rank(candidate) < rank(current);
}

// Normal width first, then narrower ones nearest first, then wider ones.
std::pair<int, int> width_rank(int width) {
  // The tier outweighs the distance here too: 50 ranks {1, 50} and goes before 125 with {2, 25}.
  if (width == 100) return {0, 0};
  return width < 100 ? std::pair{1, 100 - width} : std::pair{2, width - 100};
}


struct FcPatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FcFontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct FcObjectSetDeleter {
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};

// Only the file is required; a property that is absent or cannot be read as an integer leaves the
// default of `SystemFace`. The strings fontconfig returns belong to the pattern, so they are
// copied before the caller destroys it.
std::optional<SystemFace> face_of(FcPattern* pattern) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  SystemFace face;
  face.path = reinterpret_cast<const char*>(file);
  FcChar8* family = nullptr;
  // A pattern can hold several names for one family, such as translations; the loop reads them by
  // position until one fails to match, which keeps the face's first name in front.
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    face.families.emplace_back(reinterpret_cast<const char*>(family));
  }
  int value = 0;
  // Fontconfig counts weights on its own scale, where regular is 80 and bold 200; the conversion
  // gives 400 and 700, the scale `better_weight` works on.
  if (FcPatternGetInteger(pattern, FC_WEIGHT, 0, &value) == FcResultMatch) face.weight = FcWeightToOpenType(value);
  if (FcPatternGetInteger(pattern, FC_WIDTH, 0, &value) == FcResultMatch) face.width = value;
  if (FcPatternGetInteger(pattern, FC_SLANT, 0, &value) == FcResultMatch) face.italic = value != FC_SLANT_ROMAN;
  if (FcPatternGetInteger(pattern, FC_INDEX, 0, &value) == FcResultMatch) face.index = value;
  return face;
}

// The families fontconfig prefers for a generic name, in order.
std::vector<std::string> generic_preferences(std::string_view generic) {
  std::vector<std::string> out;
  std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcNameParse(reinterpret_cast<const FcChar8*>(
      std::string(generic).c_str())));
  if (!pattern) return out;
  // The substitution applies the user's and the system's rules, which add the preferred families
  // to the pattern. The names read below need not be installed, so the caller has to check them.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(pattern.get(), FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    out.emplace_back(reinterpret_cast<const char*>(family));
  }
  return out;
}

// `lowered` must already have gone through `lower`; only the face's own names are converted here.
bool has_family(const SystemFace& face, std::string_view lowered) {
  return std::any_of(face.families.begin(), face.families.end(),
                     [&](const std::string& f) { return lower(f) == lowered; });
}

}  // namespace

std::string_view name_of(Generic generic) {
  switch (generic) {
    case Generic::SansSerif: return "sans-serif";
    case Generic::Serif: return "serif";
    case Generic::Monospace: return "monospace";
    case Generic::SystemUi: return "system-ui";
  }
  // Reached only by a value outside the enumerators.
  return "sans-serif";
}

SystemFontCatalog SystemFontCatalog::from_faces(std::vector<SystemFace> faces, std::map<Generic, std::string> generics) {
  SystemFontCatalog catalog;
  catalog.database = std::move(faces);
  catalog.generic_families = std::move(generics);
  std::vector<std::pair<std::string, std::string>> names;  // (lower case, name)
  for (const SystemFace& face : catalog.database) {
    // Skipping a face here leaves it out of the list offered for choice only; it stays in
    // `database`, where `query` can still find it.
    if (face.families.empty()) continue;
    std::string name = text::trimmed(face.families.front());
    if (name.empty() || name.starts_with('.')) continue;
    // `std::move` is only a cast: the name is emptied when the pair is built, after `lower(name)`
    // has its result, whichever argument is evaluated first.
    names.emplace_back(lower(name), std::move(name));
  }
  // Stable, so among spellings that differ only in case the one from the earliest face comes first
  // and is the one kept below.
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only the lower-case keys are compared; they stay intact when the names beside them are moved
    // out.
    if (i > 0 && names[i].first == names[i - 1].first) continue;
    catalog.families.push_back(std::move(names[i].second));
  }
  return catalog;
}

SystemFontCatalog SystemFontCatalog::load() {
  if (FcInit() == FcFalse) return {};
  std::unique_ptr<FcPattern, FcPatternDeleter> all(FcPatternCreate());
  // Fontconfig returns only the properties listed here, so whatever `face_of` reads for the
  // catalogue has to be among them.
  std::unique_ptr<FcObjectSet, FcObjectSetDeleter> objects(
      FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_WIDTH, FC_SLANT, nullptr));
  // The empty pattern sets no condition and so matches every installed face.
  std::unique_ptr<FcFontSet, FcFontSetDeleter> set(FcFontList(nullptr, all.get(), objects.get()));
  std::vector<SystemFace> faces;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      if (auto face = face_of(set->fonts[i])) faces.push_back(std::move(*face));
    }
  }
  std::map<Generic, std::string> generics;
  for (Generic g : {Generic::SansSerif, Generic::Serif, Generic::Monospace, Generic::SystemUi}) {
    // The first preferred family that is installed stands for the generic one. If none is, the
    // generic gets no entry and `query` passes over it.
    for (const std::string& name : generic_preferences(name_of(g))) {
      const std::string lowered = lower(name);
      const bool installed = std::any_of(faces.begin(), faces.end(),
                                         [&](const SystemFace& f) { return has_family(f, lowered); });
      if (installed) {
        generics.emplace(g, name);
        break;
      }
    }
  }
  if (!generics.contains(Generic::SystemUi) && generics.contains(Generic::SansSerif)) {
    generics.emplace(Generic::SystemUi, generics.at(Generic::SansSerif));
  }
  // The faces are moved only now because the loop above still searches them.
  return from_faces(std::move(faces), std::move(generics));
}

// The first request with any face decides, even if a later family has a closer weight. The result
// is an index into `database` and means nothing for another catalogue.
std::optional<std::size_t> SystemFontCatalog::query(std::span<const FamilyRequest> requests, int weight) const {
  for (const FamilyRequest& request : requests) {
    std::string name = request.name;
    if (request.generic) {
      const auto it = generic_families.find(*request.generic);
      if (it == generic_families.end()) continue;
      name = it->second;
    }
    const std::string lowered = lower(name);
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < database.size(); ++i) {
      if (has_family(database[i], lowered)) candidates.push_back(i);
    }
    if (candidates.empty()) continue;
    // Width, then slant, then weight, each narrowing the candidates (CSS font matching).
    const auto best_width = std::min_element(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
      return width_rank(database[a].width) < width_rank(database[b].width);
    });
    // Copied before the erasure, which invalidates `best_width`.
    const int width = database[*best_width].width;
    std::erase_if(candidates, [&](std::size_t i) { return database[i].width != width; });
    // Italic faces go only when an upright one remains, so a family with nothing but italics still
    // gives a match and the candidates never become empty.
    if (std::any_of(candidates.begin(), candidates.end(), [&](std::size_t i) { return !database[i].italic; })) {
      std::erase_if(candidates, [&](std::size_t i) { return database[i].italic; });
    }
    std::size_t best = candidates.front();
    // Equal weights keep the earlier face of `database`.
    for (std::size_t i : candidates) {
      if (better_weight(weight, database[i].weight, database[best].weight)) best = i;
    }
    return best;
  }
  return std::nullopt;
}

std::optional<LocatedFace> locate_installed_face(std::string_view family, int weight) {
  if (FcInit() == FcFalse) return std::nullopt;
  std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcPatternCreate());
  const std::string name(family);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
  // `FcFontMatch` expects a pattern that has been through both substitutions.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcPattern, FcPatternDeleter> match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match) return std::nullopt;
  const auto face = face_of(match.get());
  // A match is the nearest face fontconfig has, possibly of another family, so the name is checked
  // against all of the face's own names.
  if (!face || !has_family(*face, lower(family))) return std::nullopt;
  return LocatedFace{face->path, face->index};
}

void FontCatalogLoader::ensure(Repaint repaint) {
  if (requested_) return;
  // Never set back, so a load that ended without a catalogue is not started again.
  requested_ = true;
  auto [sender, receiver] = bounded_channel<SystemFontCatalog>(1);
  receiver_ = std::move(receiver);
  try {
    // The thread owns its sender and copies or moves of both functions and touches nothing of the
    // loader object, which may therefore be destroyed while the load still runs.
    std::thread([sender = std::move(sender), load = load_, repaint = std::move(repaint)]() mutable {
      // A catalogue nobody waits for any more is dropped by the failed send.
      (void)sender.try_send(load());
      // Asked for after the send, so the frame it causes can already find the catalogue in the
      // channel.
      if (repaint) repaint();
    }).detach();
  } catch (const std::system_error&) {
    fatal_error("failed to spawn thread");
  }
}

FontCatalogLoader::Poll FontCatalogLoader::poll(std::optional<SystemFontCatalog>& catalog) {
  if (!receiver_) return Poll::Nothing;
  auto received = receiver_.try_recv();
  if (received) {
    catalog = std::move(*received);
    // Dropping the receiver makes `waiting()` false and later polls return Nothing, so Arrived is
    // reported once.
    receiver_ = {};
    return Poll::Arrived;
  }
  // Empty means the loader is still at work; any other error ends the wait.
  if (received.error() == RecvError::Empty) return Poll::Nothing;
  receiver_ = {};
  return Poll::Closed;
}

}  // namespace quillmar::fonts

namespace quillmar::fonts {
namespace {

struct FcCharSetDeleter {
  // Takes an untyped pointer because `FaceCoverage` holds the charset as `const void`, which keeps
  // fontconfig's types out of the header.
  void operator()(const void* s) const { FcCharSetDestroy(static_cast<FcCharSet*>(const_cast<void*>(s))); }
};

// fontconfig's charsets by face, asked once per run (bakes on worker threads share them).
std::mutex g_coverage_mutex;
std::map<std::pair<std::string, int>, std::shared_ptr<const void>> g_coverage;

std::shared_ptr<const void> query_charset(const std::filesystem::path& path, int index) {
  if (FcInit() == FcFalse) return nullptr;
  std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FILE, reinterpret_cast<const FcChar8*>(path.c_str()));
  FcPatternAddInteger(pattern.get(), FC_INDEX, index);
  std::unique_ptr<FcObjectSet, FcObjectSetDeleter> objects(FcObjectSetBuild(FC_CHARSET, nullptr));
  std::unique_ptr<FcFontSet, FcFontSetDeleter> set(FcFontList(nullptr, pattern.get(), objects.get()));
  if (!set || set->nfont == 0) return nullptr;
  FcCharSet* charset = nullptr;
  if (FcPatternGetCharSet(set->fonts[0], FC_CHARSET, 0, &charset) != FcResultMatch || charset == nullptr) return nullptr;
  // The charset belongs to the pattern in `set`, which is destroyed on return; the copy takes a
  // reference of its own that the deleter gives back.
  return std::shared_ptr<const void>(FcCharSetCopy(charset), FcCharSetDeleter{});
}

// Arabic and Hebrew before the other scripts; within a rank by name.
int script_rank(std::string_view family) {
  if (family == "Noto Sans Arabic") return 0;
  if (family == "Noto Sans Hebrew") return 1;
  return 2;
}

}  // namespace

FaceCoverage FaceCoverage::of(const std::filesystem::path& path, int index) {
  FaceCoverage coverage;
  std::lock_guard lock(g_coverage_mutex);
  // The lock is held through the query, so two threads do not ask for the same face twice. A null
  // answer is stored as well and not asked for again.
  auto [it, added] = g_coverage.try_emplace({path.string(), index});
  if (added) it->second = query_charset(path, index);
  coverage.charset_ = it->second;
  return coverage;
}

// Without a charset the answer is false for every character.
bool FaceCoverage::has(char32_t code_point) const {
  return charset_ && FcCharSetHasChar(static_cast<const FcCharSet*>(charset_.get()), code_point) == FcTrue;
}

std::vector<LocatedFace> noto_script_faces() {
  std::vector<LocatedFace> out;
  if (FcInit() == FcFalse) return out;
  std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcPatternCreate());
  FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_WIDTH, FC_WIDTH_NORMAL);
  std::unique_ptr<FcObjectSet, FcObjectSetDeleter> objects(FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, nullptr));
  std::unique_ptr<FcFontSet, FcFontSetDeleter> set(FcFontList(nullptr, pattern.get(), objects.get()));
  if (!set) return out;
  std::vector<std::pair<std::pair<int, std::string>, LocatedFace>> found;
  // One face per family: the first that fontconfig lists.
  std::set<std::string> seen;
  for (int i = 0; i < set->nfont; ++i) {
    const auto face = face_of(set->fonts[i]);
    if (!face || face->families.empty()) continue;
    const std::string& family = face->families.front();
    // The script faces only: not the interface face itself, nor its display, mono, UI or
    // CJK variants, which the interface families list already or do not want.
    if (!family.starts_with("Noto Sans ") || family.starts_with("Noto Sans CJK") ||
        family.starts_with("Noto Sans Mono") || family.starts_with("Noto Sans Display") ||
        family.ends_with(" UI") || family.starts_with("Noto Sans Symbols") || family == "Noto Sans Math") {
      continue;
    }
    if (!seen.insert(family).second) continue;
    found.push_back({{script_rank(family), family}, LocatedFace{face->path, face->index}});
  }
  // Ordered by rank, then name: Arabic (0), Hebrew (1), then for instance Armenian before Thai
  // (both 2).
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [rank, face] : found) out.push_back(std::move(face));
  return out;
}

// Goes greedily down fontconfig's order. If A, B and C are wanted and the faces cover {A, B}, {A}
// and {C}, the first and third are returned, as the second adds nothing. Characters that no face
// has are left out without notice.
std::vector<LocatedFace> faces_covering(std::span<const char32_t> code_points) {
  std::vector<LocatedFace> out;
  if (code_points.empty() || FcInit() == FcFalse) return out;
  std::unique_ptr<FcCharSet, void (*)(FcCharSet*)> wanted(FcCharSetCreate(), FcCharSetDestroy);
  for (char32_t c : code_points) FcCharSetAddChar(wanted.get(), c);
  std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  // The pattern takes its own reference to the set, so `wanted` is still released here.
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcFontSet, FcFontSetDeleter> sorted(FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result));
  if (!sorted) return out;
  std::vector<char32_t> left(code_points.begin(), code_points.end());
  for (int i = 0; i < sorted->nfont && !left.empty(); ++i) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch || charset == nullptr) continue;
    FcBool colour = FcFalse;
    // Colour (emoji) faces are bitmaps the atlas cannot take.
    if (FcPatternGetBool(sorted->fonts[i], FC_COLOR, 0, &colour) == FcResultMatch && colour == FcTrue) continue;
    // Comes after the colour check, so a character found only in a skipped colour face stays in
    // `left` for a later one.
    const auto taken = std::erase_if(left, [&](char32_t c) { return FcCharSetHasChar(charset, c) == FcTrue; });
    if (taken == 0) continue;
    if (const auto face = face_of(sorted->fonts[i])) out.push_back(LocatedFace{face->path, face->index});
  }
  return out;
}

}  // namespace quillmar::fonts
