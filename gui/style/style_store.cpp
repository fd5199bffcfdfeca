/*
 * Turns override snapshots, and stores that map an id to a snapshot, into JSON and back. Both
 * writers go through one template that builds the same structure in either JSON type, and the
 * readers all end in one snapshot reader. Reading is strict about shape but lenient about names: a
 * malformed item fails the whole read, while an entry naming an unknown page, class or state is
 * dropped and reported through the optional skipped list. Text input is also checked for repeated
 * keys before it is parsed.
 */
#include "gui/style/style_store.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/json_kind.h"
#include "core/base/json_duplicates.h"

namespace quillmar::style {
namespace {

constexpr std::string_view kListKeys[] = {"global_base", "global_class", "page_base", "page_class",
                                          "page_class_state"};

template <typename J>
J override_value(const StyleOverride& o) {
  if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
    return to_ordered_json(o);
  } else {
    return to_json_value(o);
  }
}

// Flattens an entry into one array in tuple order, so a page_base entry becomes the page name, the
// base class name and then the override. read_list matches items by position, so this order is
// part of the stored format.
template <typename J, typename Tuple>
J entry_json(const Tuple& entry) {
  J out = J::array();
  std::apply(
      [&out](const auto&... items) {
        auto add = [&out](const auto& item) {
          if constexpr (std::is_same_v<std::decay_t<decltype(item)>, StyleOverride>) {
            out.push_back(override_value<J>(item));
          } else {
            out.push_back(std::string(name_of(item)));
          }
        };
        (add(items), ...);
      },
      entry);
  return out;
}

template <typename J, typename List>
J list_json(const List& list) {
  J out = J::array();
  for (const auto& entry : list) out.push_back(entry_json<J>(entry));
  return out;
}

template <typename J>
J snapshot_json(const OverrideSnapshot& s) {
  J out = J::object();
  // An unset accent is left out altogether; the reader takes a missing or null value as no
  // override.
  if (s.accent_override) {
    const auto c = *s.accent_override;
    out["accent_override"] = J::array({c.r, c.g, c.b, c.a});
  }
  out["global_base"] = list_json<J>(s.global_base);
  out["global_class"] = list_json<J>(s.global_class);
  out["page_base"] = list_json<J>(s.page_base);
  out["page_class"] = list_json<J>(s.page_class);
  out["page_class_state"] = list_json<J>(s.page_class_state);
  return out;
}

// One key item: an unknown name is "skip", any other fault fails the read.
template <typename T>
struct KeyItem {
  std::optional<T> value;   // set when known
  std::string unknown;      // the reader's message when the name is not known here
};

// The position of a name in the list becomes the enum value, so the third name gives the
// enumerator with value 2. The name lists must therefore follow the enumerators' order, starting
// at 0.
template <typename T>
Result<KeyItem<T>> key_item(const nlohmann::json& v, std::span<const std::string_view> names) {
  auto name = variant_name(v);
  if (!name) return std::unexpected(name.error());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) return KeyItem<T>{static_cast<T>(i), {}};
  }
  return KeyItem<T>{std::nullopt, unknown_variant(*name, names)};
}

template <typename T>
std::span<const std::string_view> names_for() {
  if constexpr (std::is_same_v<T, Page>) return page_names();
  if constexpr (std::is_same_v<T, BaseClass>) return base_class_names();
  if constexpr (std::is_same_v<T, ComponentClass>) return component_class_names();
  if constexpr (std::is_same_v<T, InteractionState>) return interaction_state_names();
}

// Reads one list of entries whose key items are Keys...; an entry with an unknown name is
// left out.
template <typename... Keys>
Result<std::vector<std::tuple<Keys..., StyleOverride>>> read_list(const nlohmann::json& v, std::string_view key,
                                                                  SkippedEntries* skipped) {
  using Entry = std::tuple<Keys..., StyleOverride>;
  // The key items plus the override: 3 for a list keyed by page and base class.
  constexpr std::size_t length = sizeof...(Keys) + 1;
  std::vector<Entry> out;
  if (!v.is_array()) return err(fmt::format("{}: invalid type: {}, expected a sequence", key, text::json_kind(v)));
  for (const auto& item : v) {
    if (!item.is_array()) {
      return err(fmt::format("{}: invalid type: {}, expected a tuple of size {}", key, text::json_kind(item), length));
    }
    if (item.size() != length) {
      return err(fmt::format("{}: invalid length {}, expected a tuple of size {}", key, item.size(), length));
    }
    // A slot whose name is unknown keeps its initial value, which never reaches the result because
    // such an entry is dropped below.
    std::tuple<Keys...> keys;
    std::string unknown;
    std::optional<std::string> failure;
    std::size_t index = 0;
    auto read_key = [&](auto& slot) {
      using T = std::decay_t<decltype(slot)>;
      // The index advances before the early return, so it stays in step with the tuple slot being
      // visited.
      const std::size_t at = index++;
      if (failure) return;
      auto k = key_item<T>(item[at], names_for<T>());
      if (!k) {
        failure = fmt::format("{}: {}", key, k.error());
      } else if (!k->value) {
        // Only the first unknown name of an entry is reported, but the later keys are still read,
        // so a malformed one among them still fails the read.
        if (unknown.empty()) unknown = fmt::format("{}: {}", key, k->unknown);
      } else {
        slot = *k->value;
      }
    };
    std::apply([&](auto&... slots) { (read_key(slots), ...); }, keys);
    if (failure) return err(*failure);
    // Read before the entry can be dropped, so a malformed override is an error even beside an
    // unknown name.
    auto style = style_override_from_json(item[length - 1]);
    if (!style) return err(fmt::format("{}: {}", key, style.error()));
    if (!unknown.empty()) {
      if (skipped) skipped->push_back(unknown);
      continue;
    }
    // Entries with equal keys are all kept, in input order; when restore_user_snapshot inserts
    // them, the last one wins.
    out.push_back(std::tuple_cat(keys, std::make_tuple(std::move(*style))));
  }
  return out;
}

Result<OverrideSnapshot> read_snapshot(const nlohmann::json& v, SkippedEntries* skipped) {
  OverrideSnapshot s;
  // The positional form holds the fields in declaration order.
  auto field = [&v](std::size_t index, std::string_view key) -> const nlohmann::json* {
    // A short array is accepted: fields past its end count as missing and keep their defaults.
    if (v.is_array()) return index < v.size() ? &v[index] : nullptr;
    const auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  };
  if (v.is_array()) {
    // Six is the accent and the five lists.
    if (v.size() > 6) return err(fmt::format("invalid length {}, expected at most 6 elements in sequence", v.size()));
  } else if (!v.is_object()) {
    return err(fmt::format("invalid type: {}, expected an override snapshot", text::json_kind(v)));
  }
  if (const auto* accent = field(0, "accent_override"); accent && !accent->is_null()) {
    auto color = color_from_json(*accent);
    if (!color) return err("accent_override: " + color.error());
    s.accent_override = *color;
  }
// The member name doubles as the JSON key, so renaming a member changes the stored format. The key
// types are variadic because they contain commas. A missing list stays empty, but a null one is
// refused by read_list.
#define QUILLMAR_LIST(index, member, ...)                                                  \
  if (const auto* list = field(index, #member)) {                                           \
    auto read = read_list<__VA_ARGS__>(*list, #member, skipped);                             \
    if (!read) return std::unexpected(read.error());                                        \
    s.member = std::move(*read);                                                            \
  }
  QUILLMAR_LIST(1, global_base, BaseClass)
  QUILLMAR_LIST(2, global_class, ComponentClass)
  QUILLMAR_LIST(3, page_base, Page, BaseClass)
  QUILLMAR_LIST(4, page_class, Page, ComponentClass)
  QUILLMAR_LIST(5, page_class_state, Page, ComponentClass, InteractionState)
#undef QUILLMAR_LIST
  return s;
}

// Parses text, refusing a repeated key in any object that `is_record` picks by its trail.
Result<nlohmann::json> parse_strict(std::string_view text,
                                    const std::function<bool(const std::vector<std::string>&)>& is_record) {
  // This has to look at the raw text, since the parsed value keeps a single member per key and the
  // repeat would no longer show.
  if (auto duplicate = quillmar::text::duplicate_record_member(text, is_record)) {
    return err(fmt::format("duplicate field `{}`", *duplicate));
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return err(e.what());
  }
}

}  // namespace

std::string store_to_text(const OverrideStore& store) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [id, snapshot] : store) out[id] = snapshot_json<nlohmann::ordered_json>(snapshot);
  return out.dump(2);
}

std::string snapshot_to_text(const OverrideSnapshot& snapshot) {
  return snapshot_json<nlohmann::ordered_json>(snapshot).dump(2);
}

Result<OverrideStore> store_from_text(std::string_view text, SkippedEntries* skipped) {
  // An object with an empty trail is exempt from the repeated-key check here, whereas
  // snapshot_from_text checks every object.
  auto value = parse_strict(text, [](const std::vector<std::string>& trail) { return !trail.empty(); });
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return err(fmt::format("invalid type: {}, expected a map", text::json_kind(*value)));
  OverrideStore store;
  for (const auto& [id, item] : value->items()) {
    auto snapshot = read_snapshot(item, skipped);
    // One bad snapshot fails the whole store; the message gains the id in front of the list key.
    if (!snapshot) return err(fmt::format("{}: {}", id, snapshot.error()));
    store[id] = std::move(*snapshot);
  }
  return store;
}

Result<OverrideSnapshot> snapshot_from_text(std::string_view text, SkippedEntries* skipped) {
  auto value = parse_strict(text, [](const std::vector<std::string>&) { return true; });
  if (!value) return std::unexpected(value.error());
  return read_snapshot(*value, skipped);
}

nlohmann::json snapshot_to_json_value(const OverrideSnapshot& snapshot) {
  return snapshot_json<nlohmann::json>(snapshot);
}

// No repeated-key check is needed here, as an already parsed object cannot hold the same key
// twice.
Result<OverrideSnapshot> snapshot_from_json_value(const nlohmann::json& value, SkippedEntries* skipped) {
  return read_snapshot(value, skipped);
}

}  // namespace quillmar::style
