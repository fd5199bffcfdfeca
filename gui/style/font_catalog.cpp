#include "gui/style/font_catalog.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>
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
  auto rank = [desired](int w) -> std::pair<int, int> {
    if (w == desired) return {0, 0};
    if (desired >= 400 && desired <= 500) {
      if (w > desired && w <= 500) return {1, w - desired};
      if (w < desired) return {2, desired - w};
      return {3, w - desired};
    }
    if (desired < 400) return w < desired ? std::pair{1, desired - w} : std::pair{2, w - desired};
    return w > desired ? std::pair{1, w - desired} : std::pair{2, desired - w};
  };
  return rank(candidate) < rank(current);
}

// Normal width first, then narrower ones nearest first, then wider ones.
std::pair<int, int> width_rank(int width) {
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

std::optional<SystemFace> face_of(FcPattern* pattern) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  SystemFace face;
  face.path = reinterpret_cast<const char*>(file);
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    face.families.emplace_back(reinterpret_cast<const char*>(family));
  }
  int value = 0;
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
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(pattern.get(), FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    out.emplace_back(reinterpret_cast<const char*>(family));
  }
  return out;
}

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
  return "sans-serif";
}

SystemFontCatalog SystemFontCatalog::from_faces(std::vector<SystemFace> faces, std::map<Generic, std::string> generics) {
  SystemFontCatalog catalog;
  catalog.database = std::move(faces);
  catalog.generic_families = std::move(generics);
  std::vector<std::pair<std::string, std::string>> names;  // (lower case, name)
  for (const SystemFace& face : catalog.database) {
    if (face.families.empty()) continue;
    std::string name = text::trimmed(face.families.front());
    if (name.empty() || name.starts_with('.')) continue;
    names.emplace_back(lower(name), std::move(name));
  }
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0 && names[i].first == names[i - 1].first) continue;
    catalog.families.push_back(std::move(names[i].second));
  }
  return catalog;
}

SystemFontCatalog SystemFontCatalog::load() {
  if (FcInit() == FcFalse) return {};
  std::unique_ptr<FcPattern, FcPatternDeleter> all(FcPatternCreate());
  std::unique_ptr<FcObjectSet, FcObjectSetDeleter> objects(
      FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_WIDTH, FC_SLANT, nullptr));
  std::unique_ptr<FcFontSet, FcFontSetDeleter> set(FcFontList(nullptr, all.get(), objects.get()));
  std::vector<SystemFace> faces;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      if (auto face = face_of(set->fonts[i])) faces.push_back(std::move(*face));
    }
  }
  std::map<Generic, std::string> generics;
  for (Generic g : {Generic::SansSerif, Generic::Serif, Generic::Monospace, Generic::SystemUi}) {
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
  return from_faces(std::move(faces), std::move(generics));
}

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
    const int width = database[*best_width].width;
    std::erase_if(candidates, [&](std::size_t i) { return database[i].width != width; });
    if (std::any_of(candidates.begin(), candidates.end(), [&](std::size_t i) { return !database[i].italic; })) {
      std::erase_if(candidates, [&](std::size_t i) { return database[i].italic; });
    }
    std::size_t best = candidates.front();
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
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcPattern, FcPatternDeleter> match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match) return std::nullopt;
  const auto face = face_of(match.get());
  if (!face || !has_family(*face, lower(family))) return std::nullopt;
  return LocatedFace{face->path, face->index};
}

void FontCatalogLoader::ensure(Repaint repaint) {
  if (requested_) return;
  requested_ = true;
  auto [sender, receiver] = bounded_channel<SystemFontCatalog>(1);
  receiver_ = std::move(receiver);
  try {
    std::thread([sender = std::move(sender), load = load_, repaint = std::move(repaint)]() mutable {
      // A catalogue nobody waits for any more is dropped by the failed send.
      (void)sender.try_send(load());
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
    receiver_ = {};
    return Poll::Arrived;
  }
  if (received.error() == RecvError::Empty) return Poll::Nothing;
  receiver_ = {};
  return Poll::Closed;
}

}  // namespace quillmar::fonts
