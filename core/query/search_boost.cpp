/*
 * Scores a hit by whether its phrase positions fit a requested shape, and registers that scorer as
 * an FTS5 auxiliary function. A call to search_boost parses its layout text once per statement,
 * reads the hit's instances once per rowid, then tests the groups until one has the shape. Both
 * results live in a BoostState that FTS5 holds as auxiliary data, so several boosts in one
 * statement share the position lists. The shape tests rely on those lists being sorted and on
 * phrase numbers being checked against the expression first. search_boost_layout writes the text
 * that parse_layout reads, so the two must change together.
 */
#include "core/query/search_boost.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sqlite/sqlite.h"

namespace quillmar::db {
namespace {

// Matches the bits of the uint32_t column mask; a larger bound would shift past its width in
// group_has_shape, which is undefined.
constexpr int kMaxColumns = 32;

// The parsed layout argument. "5:3:0,1;2" gives mask 5 (columns 0 and 2), near distance 3 and the
// groups {0,1} and {2}.
struct Layout {
  uint32_t ranked_columns = 0;
  int near_distance = 0;
  std::vector<std::vector<int>> groups;
};

// Reads one unsigned number at the front of `text` and drops it; nothing on bad input.
std::optional<int64_t> take_number(std::string_view& text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || value < 0) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

// Consumes the character only when it matches, so a failed test leaves the text in place for the
// caller's next check.
bool take_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

std::optional<Layout> parse_layout(std::string_view text) {
  Layout layout;
  const auto mask = take_number(text);
  if (!mask || !take_char(text, ':')) return std::nullopt;
  const auto near = take_number(text);
  if (!near || !take_char(text, ':')) return std::nullopt;
  layout.ranked_columns = static_cast<uint32_t>(*mask);
  // Capped at 1 << 20 before narrowing to int, so an oversized distance is cut down rather than
  // wrapped.
  layout.near_distance = static_cast<int>(std::min<int64_t>(*near, 1 << 20));
  while (!text.empty()) {
    std::vector<int> group;
    // A group needs at least one number: an empty one, as in "5:3:0;;1", rejects the whole layout.
    // No groups at all, as in "5:3:", is accepted and scores 0.
    do {
      const auto phrase = take_number(text);
      if (!phrase || *phrase > (1 << 20)) return std::nullopt;
      group.push_back(static_cast<int>(*phrase));
    } while (take_char(text, ','));
    layout.groups.push_back(std::move(group));
    if (!text.empty() && !take_char(text, ';')) return std::nullopt;
  }
  return layout;
}

// One hit's phrase instances: for every phrase, its (column, offset) pairs in order.
struct Instances {
  std::vector<std::vector<std::pair<int, int>>> by_phrase;
  // Tokens in each phrase, by phrase number; a single search word can be split into several
  // tokens.
  std::vector<int> phrase_size;

  bool in_column(int phrase, int column) const {
    for (const auto& [col, off] : by_phrase[static_cast<size_t>(phrase)]) {
      if (col == column) return true;
    }
    return false;
  }
  // The binary search needs each list ordered by column, then offset, which read_instances ensures
  // by sorting.
  bool at(int phrase, int column, int offset) const {
    const auto& list = by_phrase[static_cast<size_t>(phrase)];
    return std::binary_search(list.begin(), list.end(), std::pair{column, offset});
  }
  // Some instance of the phrase in the column with its start in [low, high].
  bool within(int phrase, int column, int64_t low, int64_t high) const {
    // Both ends are inclusive. The bounds are 64-bit because the caller subtracts the distance
    // from an offset, so `low` may be negative.
    for (const auto& [col, off] : by_phrase[static_cast<size_t>(phrase)]) {
      if (col == column && off >= low && off <= high) return true;
    }
    return false;
  }
};

bool all_anywhere(const Instances& hits, const std::vector<int>& group) {
  return std::all_of(group.begin(), group.end(),
                     [&](int phrase) { return !hits.by_phrase[static_cast<size_t>(phrase)].empty(); });
}

// A phrase listed twice in the group is satisfied by a single instance, as this asks only for
// presence.
bool all_in_column(const Instances& hits, const std::vector<int>& group, int column) {
  return std::all_of(group.begin(), group.end(), [&](int phrase) { return hits.in_column(phrase, column); });
}

// The words' tokens one after another: each word starts where the one before it ends.
bool phrase_in_column(const Instances& hits, const std::vector<int>& group, int column) {
  // Each instance of the first word is tried as the start. With word sizes 1, 2 and 1 and a start
  // at offset 5, the words must start at 5, 6 and 8.
  for (const auto& [col, start] : hits.by_phrase[static_cast<size_t>(group.front())]) {
    if (col != column) continue;
    int64_t next = start;
    bool whole = true;
    for (const int phrase : group) {
      if (!hits.at(phrase, column, static_cast<int>(next))) {
        whole = false;
        break;
      }
      next += hits.phrase_size[static_cast<size_t>(phrase)];
    }
    if (whole) return true;
  }
  return false;
}

// The words within `distance` of each other: some start x of one of them such that
// every word has a start no later than x and no more than its own length plus the
// distance before it (the window the full-text engine's NEAR accepts).
bool near_in_column(const Instances& hits, const std::vector<int>& group, int column, int distance) {
  for (const int anchor : group) {
    for (const auto& [col, x] : hits.by_phrase[static_cast<size_t>(anchor)]) {
      if (col != column) continue;
      const bool all = std::all_of(group.begin(), group.end(), [&](int phrase) {
        // With distance 3, one-token words at 10 and 14 match: from x = 14, low is 14 - 1 - 3 =
        // 10. A first word at 9 would be out of reach.
        const int64_t low = int64_t{x} - hits.phrase_size[static_cast<size_t>(phrase)] - distance;
        return hits.within(phrase, column, low, x);
      });
      if (all) return true;
    }
  }
  return false;
}

bool group_has_shape(const Instances& hits, const Layout& layout, const std::vector<int>& group,
                     SearchBoostShape shape) {
  // all_of holds for an empty group, so without this it would count as a match, and
  // phrase_in_column would call front() on an empty vector.
  if (group.empty()) return false;
  // Answered before the column loop because this shape ignores the ranked mask: a word in an
  // unranked column counts too.
  if (shape == SearchBoostShape::AllAnywhere) return all_anywhere(hits, group);
  for (int column = 0; column < kMaxColumns; ++column) {
    if ((layout.ranked_columns & (uint32_t{1} << column)) == 0) continue;
    bool found = false;
    switch (shape) {
      case SearchBoostShape::ColumnPhrase: found = phrase_in_column(hits, group, column); break;
      case SearchBoostShape::NearInColumn: found = near_in_column(hits, group, column, layout.near_distance); break;
      case SearchBoostShape::AllInColumn: found = all_in_column(hits, group, column); break;
      case SearchBoostShape::AllAnywhere: break;
    }
    if (found) return true;
  }
  return false;
}

// What the statement's calls share. FTS5 keeps one such value per cursor and function,
// not per call, so every boost of the statement finds the same one: the layouts each
// call names (by their text) and the current hit's instances, read once for all of them.
struct BoostState {
  std::vector<std::pair<std::string, Layout>> layouts;
  bool has_hit = false;
  int64_t rowid = 0;
  Instances hits;
};

// Returns the cached layout for this text, parsing it on first sight; null when it doesn't parse,
// which includes SQL NULL, read here as empty text. The pointer is into a vector that later
// additions may reallocate, so use it only within the current call.
const Layout* layout_of(BoostState& state, sqlite3_value* value) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const std::string_view text = data == nullptr ? std::string_view() : std::string_view(data);
  for (const auto& [known, layout] : state.layouts) {
    if (known == text) return &layout;
  }
  auto parsed = parse_layout(text);
  if (!parsed) return nullptr;
  state.layouts.emplace_back(std::string(text), std::move(*parsed));
  return &state.layouts.back().second;
}

// The hit's instances by phrase, sorted; the lists keep their storage from hit to hit.
int read_instances(const Fts5ExtensionApi* api, Fts5Context* fts, Instances& hits) {
  const int phrases = std::max(api->xPhraseCount(fts), 0);
  hits.by_phrase.resize(static_cast<size_t>(phrases));
  hits.phrase_size.resize(hits.by_phrase.size());
  for (auto& list : hits.by_phrase) list.clear();
  for (int i = 0; i < phrases; ++i) hits.phrase_size[static_cast<size_t>(i)] = api->xPhraseSize(fts, i);
  int count = 0;
  if (int rc = api->xInstCount(fts, &count); rc != SQLITE_OK) return rc;
  for (int i = 0; i < count; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    if (int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK) return rc;
    if (phrase >= 0 && phrase < phrases) hits.by_phrase[static_cast<size_t>(phrase)].emplace_back(column, offset);
  }
  // Pairs sort by column and then offset, the order Instances::at searches by.
  for (auto& list : hits.by_phrase) std::sort(list.begin(), list.end());
  return SQLITE_OK;
}

BoostState* boost_state(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx) {
  // The 0 asks FTS5 to keep the pointer; a nonzero value would detach it, and the next call would
  // start with fresh state.
  if (auto* state = static_cast<BoostState*>(api->xGetAuxdata(fts, 0))) return state;
  auto* kept = new (std::nothrow) BoostState();
  if (kept == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return nullptr;
  }
  // FTS5 owns it from here, and deletes it itself when it cannot keep it.
  if (api->xSetAuxdata(fts, kept, [](void* p) { delete static_cast<BoostState*>(p); }) != SQLITE_OK) {
    sqlite3_result_error_nomem(ctx);
    return nullptr;
  }
  return kept;
}

void search_boost(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                  sqlite3_value** argv) {
  if (argc != 3) {
    sqlite3_result_error(ctx, "quillmar_search_boost takes a shape, a weight and a layout", -1);
    return;
  }
  const int shape_number = sqlite3_value_int(argv[0]);
  // Checked before the cast so that only declared shapes get through. AllAnywhere serves as the
  // upper bound, so a shape added after it must move this limit.
  if (shape_number < 0 || shape_number > static_cast<int>(SearchBoostShape::AllAnywhere)) {
    sqlite3_result_error(ctx, "quillmar_search_boost: unknown shape", -1);
    return;
  }
  const auto shape = static_cast<SearchBoostShape>(shape_number);
  // Growing the vectors may throw, and a C++ exception must not unwind through SQLite's C frames,
  // so bad_alloc becomes an SQL error below.
  try {
    BoostState* state = boost_state(api, fts, ctx);
    if (state == nullptr) return;
    const Layout* layout = layout_of(*state, argv[2]);
    if (layout == nullptr) {
      sqlite3_result_error(ctx, "quillmar_search_boost: bad layout", -1);
      return;
    }
    const int64_t rowid = api->xRowid(fts);
    if (!state->has_hit || state->rowid != rowid) {
      // Cleared until the read succeeds, so a failed read can't leave half-filled lists marked as
      // belonging to a row. The flag is separate because 0 is itself a possible rowid.
      state->has_hit = false;
      if (int rc = read_instances(api, fts, state->hits); rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
      }
      state->has_hit = true;
      state->rowid = rowid;
    }
    const Instances& hits = state->hits;
    const auto phrases = static_cast<int>(hits.by_phrase.size());
    const bool any = std::any_of(layout->groups.begin(), layout->groups.end(), [&](const std::vector<int>& group) {
      // The shape tests index by_phrase unchecked, so a group naming a phrase the expression lacks
      // is dropped here first and simply doesn't match.
      const bool known = std::all_of(group.begin(), group.end(), [&](int phrase) { return phrase < phrases; });
      return known && group_has_shape(hits, *layout, group, shape);
    });
    if (any) {
      // The weight argument is passed through unchanged, and once per call however many groups
      // match.
      sqlite3_result_value(ctx, argv[1]);
    } else {
      sqlite3_result_int(ctx, 0);
    }
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

}  // namespace

// Gets the FTS5 API by the documented route: fts5(?1) writes it through the bound pointer, whose
// type name must be exactly "fts5_api_ptr". Without FTS5 the prepare fails, `api` stays null and
// the check below reports it.
Result<void> register_fts5_function(const Connection& conn, const char* name, Fts5AuxFunction function) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn.get(), "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
  }
  if (api == nullptr || api->iVersion < 2) return err(fmt::format("failed to register {}: no FTS5", name));
  const int rc = api->xCreateFunction(api, name, nullptr, function, nullptr);
  if (rc != SQLITE_OK) return err(fmt::format("failed to register {}: {}", name, sqlite3_errstr(rc)));
  return ok();
}

// Mask 5, distance 3 and groups {0,1} and {2} give "5:3:0,1;2". Groups should not be empty, since
// parse_layout expects a number in each.
std::string search_boost_layout(uint32_t ranked_columns, int near_distance,
                                const std::vector<std::vector<int>>& groups) {
  std::string out = fmt::format("{}:{}:", ranked_columns, near_distance);
  for (size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) out += ';';
    for (size_t i = 0; i < groups[g].size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(groups[g][i]);
    }
  }
  return out;
}

Result<void> register_search_boost_function(const Connection& conn) {
  return register_fts5_function(conn, "quillmar_search_boost", search_boost);
}

}  // namespace quillmar::db
