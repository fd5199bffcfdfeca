#pragma once
// The style registry: for the active theme, the defaults derived from its tokens, the
// built-in preset's override layers, the user's override layers, the accent override, the
// text-size offset and the theme editor's preview target. One registry per application,
// behind a shared pointer and a mutex (`SharedRegistry`); a theme change builds a new one
// and swaps it in whole. Resolution of a complete style from all layers: style_resolve.h.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "gui/style/style_class.h"
#include "gui/style/style_def.h"
#include "gui/style/style_store.h"
#include "gui/style/theme.h"

namespace quillmar::style {

// Composite keys of the page tables; equal when every field is equal.
using PageBaseKey = std::tuple<Page, BaseClass>;
using PageClassKey = std::tuple<Page, ComponentClass>;
using PageClassStateKey = std::tuple<Page, ComponentClass, InteractionState>;

// Dense position of a key inside its key space (every key is one to three bytes).
template <typename Key>
struct StyleKeySpace;
template <>
struct StyleKeySpace<bool> {
  static constexpr std::size_t size = 2;
  static constexpr std::size_t index(bool key) { return key ? 1 : 0; }
};
template <>
struct StyleKeySpace<BaseClass> {
  static constexpr std::size_t size = kBaseClassCount;
  static constexpr std::size_t index(BaseClass key) { return static_cast<std::size_t>(key); }
};
template <>
struct StyleKeySpace<ComponentClass> {
  static constexpr std::size_t size = kComponentClassCount;
  static constexpr std::size_t index(ComponentClass key) { return static_cast<std::size_t>(key); }
};
template <>
struct StyleKeySpace<PageBaseKey> {
  static constexpr std::size_t size = kPageCount * kBaseClassCount;
  static constexpr std::size_t index(const PageBaseKey& key) {
    return static_cast<std::size_t>(std::get<0>(key)) * kBaseClassCount + static_cast<std::size_t>(std::get<1>(key));
  }
};
template <>
struct StyleKeySpace<PageClassKey> {
  static constexpr std::size_t size = kPageCount * kComponentClassCount;
  static constexpr std::size_t index(const PageClassKey& key) {
    return static_cast<std::size_t>(std::get<0>(key)) * kComponentClassCount +
           static_cast<std::size_t>(std::get<1>(key));
  }
};
template <>
struct StyleKeySpace<PageClassStateKey> {
  static constexpr std::size_t size = kPageCount * kComponentClassCount * kInteractionStateCount;
  static constexpr std::size_t index(const PageClassStateKey& key) {
    return (static_cast<std::size_t>(std::get<0>(key)) * kComponentClassCount +
            static_cast<std::size_t>(std::get<1>(key))) *
               kInteractionStateCount +
           static_cast<std::size_t>(std::get<2>(key));
  }
};

// A map from a style key to a value. Every widget looks up a few dozen entries per frame,
// so a lookup is an index into a slot array (made on the first insert) and never
// allocates; iteration visits the entries in no particular order.
template <typename Key, typename Value>
class StyleTable {
 public:
  using Entry = std::pair<Key, Value>;
  using Space = StyleKeySpace<Key>;

  const Value* find(const Key& key) const {
    const std::size_t at = Space::index(key);
    if (at >= slots_.size() || slots_[at] == 0) return nullptr;
    return &entries_[slots_[at] - 1].second;
  }
  Value* find(const Key& key) { return const_cast<Value*>(std::as_const(*this).find(key)); }
  bool contains(const Key& key) const { return find(key) != nullptr; }

  Value& insert_or_assign(const Key& key, Value value) {
    if (Value* present = find(key)) return *present = std::move(value);
    const std::size_t at = Space::index(key);
    if (at >= Space::size) std::abort();  // a key outside its enumeration: a caller's bug
    if (slots_.empty()) slots_.assign(Space::size, 0);
    entries_.emplace_back(key, std::move(value));
    slots_[at] = static_cast<std::uint16_t>(entries_.size());
    return entries_.back().second;
  }
  // The entry of the key, default-made when absent.
  Value& operator[](const Key& key) {
    if (Value* present = find(key)) return *present;
    return insert_or_assign(key, Value{});
  }
  bool erase(const Key& key) {
    const std::size_t at = Space::index(key);
    if (at >= slots_.size() || slots_[at] == 0) return false;
    const std::size_t position = slots_[at] - 1u;
    slots_[at] = 0;
    if (position + 1 != entries_.size()) {
      entries_[position] = std::move(entries_.back());
      slots_[Space::index(entries_[position].first)] = static_cast<std::uint16_t>(position + 1);
    }
    entries_.pop_back();
    return true;
  }
  // Removes every entry whose key satisfies the predicate; returns how many.
  template <typename Predicate>
  std::size_t erase_if(Predicate predicate) {
    std::size_t removed = 0;
    for (std::size_t i = entries_.size(); i-- > 0;) {
      if (predicate(std::as_const(entries_[i].first))) {
        erase(Key(entries_[i].first));
        ++removed;
      }
    }
    return removed;
  }
  void clear() {
    entries_.clear();
    slots_.clear();
  }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  typename std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  typename std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  // Same keys with equal values, whatever the insertion order.
  bool operator==(const StyleTable& other) const {
    if (size() != other.size()) return false;
    for (const auto& [key, value] : entries_) {
      const Value* theirs = other.find(key);
      if (theirs == nullptr || !(*theirs == value)) return false;
    }
    return true;
  }

 private:
  std::vector<std::uint16_t> slots_;  // key index → entry position + 1; 0 = absent
  std::vector<Entry> entries_;
};

// The interactive controls, whose state colours are derived rather than layered: false for
// button-like controls, true for field-like ones (the key of `control_defaults`); nothing
// for every other class.
std::optional<bool> control_kind_of(ComponentClass value);

// The element the theme editor previews, and the state it is previewed in (absent when
// nothing is previewed).
struct PreviewTarget {
  Page page = Page::Main;
  ComponentClass component = ComponentClass::ToolbarBackground;
  std::optional<InteractionState> state;
  bool operator==(const PreviewTarget&) const = default;
};

// Every operation runs with the shared registry's mutex held by the caller; references
// returned by the lookups are valid only while that lock is held. Nothing here fails:
// absent keys give an absent reference or the empty override.
struct StyleRegistry {
  theme::Theme theme;                          // as built; the accent override works on a copy
  std::optional<Color32> accent_override;      // toolkit (premultiplied) form
  std::string_view preset_id;                  // static text; the key in the overrides file
  StyleTable<BaseClass, ResolvedStyle> base_defaults;
  StyleTable<bool, ResolvedStyle> control_defaults;  // false = button-like, true = field-like
  StyleTable<ComponentClass, StyleOverride> class_defaults;
  // Built-in preset layers; never change during the registry's life.
  StyleTable<BaseClass, StyleOverride> preset_global_base;
  StyleTable<ComponentClass, StyleOverride> preset_global_class;
  StyleTable<PageBaseKey, StyleOverride> preset_page_base;
  StyleTable<PageClassKey, StyleOverride> preset_page_class;
  StyleTable<PageClassStateKey, StyleOverride> preset_page_class_state;  // non-default states
  // User layers: the five lists of `OverrideSnapshot` under the same names.
  StyleTable<BaseClass, StyleOverride> global_base;
  StyleTable<ComponentClass, StyleOverride> global_class;
  StyleTable<PageBaseKey, StyleOverride> page_base;
  StyleTable<PageClassKey, StyleOverride> page_class;              // the default state
  StyleTable<PageClassStateKey, StyleOverride> page_class_state;  // non-default states
  Color32 effective_accent;      // the override when set, else the theme's accent
  float font_size_offset = 0;    // points added to the font size of nearly every class
  PreviewTarget preview_target;

  // Derived tables and preset layers of a theme, with empty user layers (class_defaults.cpp).
  static StyleRegistry from_theme(const theme::Theme& theme);

  // --- the user's overrides file (style_overrides_file.cpp) ---
  // The five user layers as one value, the accent unmultiplied.
  OverrideSnapshot snapshot() const;
  // Restores this preset's entry of the file; a file that does not read changes nothing.
  void load();
  // Writes the user layers under this preset's id, keeping every other preset's entry.
  Result<void> save() const;

  // --- single user layers (an empty override removes the entry instead of storing it) ---
  void set_page_class(Page page, ComponentClass component, const StyleOverride& value);
  // Removes the page entry and every state entry of that page and class.
  void clear_page_class(Page page, ComponentClass component);
  // The default state is `set_page_class`.
  void set_page_class_state(Page page, ComponentClass component, InteractionState state,
                            const StyleOverride& value);
  StyleOverride page_class_override(Page page, ComponentClass component) const;
  StyleOverride page_class_state_override(Page page, ComponentClass component, InteractionState state) const;
  // The preset page entry with the user's merged over it; no parent fallback.
  StyleOverride layered_page_class_override(Page page, ComponentClass component) const;
  bool has_page_class_overrides(Page page, ComponentClass component) const;
  bool has_user_overrides() const;

  // --- state layers (class first, then its parent) ---
  // Both state lookups of one state at once: what `interaction_override` and
  // `visual_interaction_override` return.
  struct StateLayers {
    const StyleOverride* interaction = nullptr;
    const StyleOverride* visual = nullptr;
  };
  StateLayers state_layers(Page page, ComponentClass component, InteractionState state) const;
  // The same, with the class's parent and whether it is a control already known.
  StateLayers state_layers(Page page, ComponentClass component, std::optional<ComponentClass> parent, bool control,
                           InteractionState state) const;
  const StyleOverride* user_interaction_override(Page page, ComponentClass component, InteractionState state) const;
  // User layer first, then the preset's.
  const StyleOverride* interaction_override(Page page, ComponentClass component, InteractionState state) const;
  // As `interaction_override`, except that interactive controls ignore the preset's.
  const StyleOverride* visual_interaction_override(Page page, ComponentClass component,
                                                   InteractionState state) const;

  // The state `StyleCtx` resolves an element in: the previewed state when the theme editor
  // previews this page and class in one, else `Default`.
  InteractionState previewed_state(Page page, ComponentClass component) const;

  // Replaces the accent override and the five user layers (the snapshot's accent is
  // unmultiplied). Entries go in list order; a repeated key keeps the later entry.
  void restore_user_snapshot(OverrideSnapshot snapshot);
  // Sets (or clears) the accent override and re-derives the theme-derived tables for it.
  void apply_accent_override(std::optional<Color32> accent);

  // The complete style of one element in one state (style_resolve.cpp).
  ResolvedStyle resolve_for_state(Page page, ComponentClass component, InteractionState state) const;
  // A state's surface: the base style with the state override over it, its highlight
  // tinting the fill toward the accent, effects folded in.
  static ResolvedStyle resolve_interaction_surface(Color32 accent, const ResolvedStyle& base,
                                                   const StyleOverride& state_override);
};

// Inline: resolution asks for five states of every element on every frame.
inline StyleRegistry::StateLayers StyleRegistry::state_layers(Page page, ComponentClass component,
                                                      std::optional<ComponentClass> parent, bool control,
                                                      InteractionState state) const {
  auto own_or_parent = [&](const StyleTable<PageClassStateKey, StyleOverride>& table) {
    const StyleOverride* found = table.find({page, component, state});
    if (found == nullptr && parent) found = table.find({page, *parent, state});
    return found;
  };
  if (const StyleOverride* user = own_or_parent(page_class_state)) return {user, user};
  const StyleOverride* preset = own_or_parent(preset_page_class_state);
  // Controls derive their state colours; the preset's state entries would undo that.
  return {preset, control ? nullptr : preset};
}

// The one registry of the application, shared by the application state, the theme editor
// and every frame's style context.
class SharedRegistry {
 public:
  explicit SharedRegistry(StyleRegistry registry) : registry_(std::move(registry)) {}

  // Holds the mutex for as long as it lives.
  class Guard {
   public:
    explicit Guard(SharedRegistry& owner) : lock_(owner.mutex_), registry_(&owner.registry_) {}
    StyleRegistry& operator*() const { return *registry_; }
    StyleRegistry* operator->() const { return registry_; }

   private:
    std::unique_lock<std::mutex> lock_;
    StyleRegistry* registry_;
  };

  Guard lock() { return Guard(*this); }
  // Swaps in a rebuilt registry whole (a theme change).
  void replace(StyleRegistry registry) {
    std::lock_guard guard(mutex_);
    registry_ = std::move(registry);
  }

 private:
  std::mutex mutex_;
  StyleRegistry registry_;
};
using SharedStyleRegistry = std::shared_ptr<SharedRegistry>;

}  // namespace quillmar::style
