#pragma once
// The rows of the in-memory asset index in a compact form: a million assets must fit in
// well under two gigabytes. Texts that differ from row to row (id, path, names,
// descriptions) lie end to end in a shared text store (the build keeps one per reader,
// so sorting the rows never copies a text), each row keeping its store and offset and the
// ends of its texts; texts that repeat across rows (file type, library, category, colour,
// artwork hash, tags, play times) are stored once in a word list and named by number.
// A row is read through `AssetMemoryRowView`; only the rows of a page become full
// `AssetRowDto` records again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/query/asset_rows.h"

namespace quillmar::db {

class AssetMemoryRows;

// Where a row is taken from: a part and the row's position in it.
struct AssetMemoryRowSource {
  uint32_t part = 0;
  uint32_t position = 0;
};

// One row of an `AssetMemoryRows`; valid while the rows live and are not changed.
class AssetMemoryRowView {
 public:
  AssetMemoryRowView(const AssetMemoryRows& rows, std::size_t position) : rows_(&rows), position_(position) {}

  std::size_t position() const { return position_; }

  std::string_view id() const;
  std::string_view path() const;
  std::string_view filename() const;
  std::string_view imported_at() const;
  std::optional<std::string_view> duration() const;
  std::optional<std::string_view> description() const;
  std::optional<std::string_view> keywords() const;
  std::optional<std::string_view> fx_name() const;
  std::optional<std::string_view> description_tr() const;
  std::optional<std::string_view> filename_tr() const;
  std::optional<std::string_view> keywords_tr() const;
  std::optional<std::string_view> fx_name_tr() const;
  std::optional<std::string_view> publisher() const;
  std::optional<std::string_view> artist() const;
  std::optional<std::string_view> url() const;

  std::optional<std::string_view> audio_filetype() const;
  std::optional<std::string_view> library() const;
  std::optional<std::string_view> category() const;
  std::optional<std::string_view> subcategory() const;
  std::optional<std::string_view> super_tag() const;
  std::optional<std::string_view> mark_color() const;
  std::optional<std::string_view> last_played_at() const;
  std::optional<std::string_view> artwork_hash() const;

  std::optional<int64_t> sample_rate() const;
  std::optional<int64_t> bit_depth() const;
  std::optional<int64_t> channels() const;
  std::optional<int64_t> duration_ms() const;
  int64_t artwork_len() const;
  int64_t rating() const;
  int64_t play_count() const;
  int64_t local_id() const;
  bool is_favorite() const;

  std::size_t tag_count() const;
  std::string_view tag(std::size_t k) const;
  bool has_tag(std::string_view tag) const;
  // Empty unless the index holds metadata fields.
  const std::vector<AssetMetadataFieldDto>& metadata_fields() const;

  // The list record of the row, without metadata fields.
  AssetRowDto to_dto() const;
  // The row by reference into these rows (tags and metadata fields included).
  AssetMemoryRowRef ref() const;

 private:
  const AssetMemoryRows* rows_;
  std::size_t position_;
};

class AssetMemoryRows {
 public:
  AssetMemoryRows() = default;
  // The rows in the given order.
  explicit AssetMemoryRows(const std::vector<AssetMemoryRow>& rows);

  void push_back(const AssetMemoryRow& row);
  // Copies the texts the reference points at.
  void push_back(const AssetMemoryRowRef& row);
  // The rows of `parts` in the order given, taking over their texts without copying
  // them (each part's text store becomes one of the result's).
  static AssetMemoryRows in_order(std::vector<AssetMemoryRows>&& parts, const std::vector<AssetMemoryRowSource>& order);
  void reserve(std::size_t rows, std::size_t text_bytes = 0);
  // Bytes of the texts held row by row (what `reserve` takes to hold the same texts).
  std::size_t text_bytes() const { return arena_.size(); }
  // Frees what the build reserved beyond its use.
  void shrink_to_fit();

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  AssetMemoryRowView operator[](std::size_t position) const { return {*this, position}; }
  // The row as it was given (its list record's metadata list stays empty).
  AssetMemoryRow wide(std::size_t position) const;

  // The patches of one row after a colour mark or a playback.
  void set_mark_color(std::size_t position, std::optional<std::string_view> color);
  void set_playback(std::size_t position, int64_t play_count, std::optional<std::string_view> last_played_at);
  // What completes a row read without them.
  void set_artwork_hash(std::size_t position, std::optional<std::string_view> hash);
  void set_tags(std::size_t position, const std::vector<std::string>& tags);
  void set_metadata_fields(std::size_t position, const std::vector<AssetMetadataFieldDto>& fields);

  // Bytes held, roughly (diagnostics).
  std::size_t memory_bytes() const;

  // The repeated texts of a row by number, the same number for the same text in every
  // row (0: absent), so builders group rows without hashing texts.
  enum WordText : uint8_t {
    kAudioFiletype, kLibrary, kCategory, kSubcategory, kSuperTag, kMarkColor, kLastPlayedAt, kParseStatus,
    kArtworkHash, kArtworkData, kWordTexts
  };
  uint32_t word_id(std::size_t position, WordText which) const { return rows_[position].word[which]; }
  uint32_t tag_word_id(std::size_t position, std::size_t k) const { return tag_words_[rows_[position].tags_at + k]; }
  std::string_view word_text(uint32_t id) const { return words_[id]; }

  friend bool operator==(const AssetMemoryRows& a, const AssetMemoryRows& b);

 private:
  friend class AssetMemoryRowView;

  // Texts in the arena, in this order; the first four are never absent.
  enum ArenaText : uint8_t {
    kId, kPath, kFilename, kImportedAt, kDuration, kDescription, kKeywords, kFxName, kDescriptionTr, kFilenameTr,
    kKeywordsTr, kFxNameTr, kPublisher, kArtist, kUrl, kArenaTexts
  };
  // Presence bits of the arena texts, then of the numbers.
  static constexpr uint32_t kSampleRateBit = 1u << kArenaTexts;
  static constexpr uint32_t kBitDepthBit = kSampleRateBit << 1;
  static constexpr uint32_t kChannelsBit = kSampleRateBit << 2;
  static constexpr uint32_t kDurationMsBit = kSampleRateBit << 3;
  static constexpr uint32_t kFavoriteBit = kSampleRateBit << 4;

  struct Packed {
    uint64_t text_at = 0;
    uint32_t text_end[kArenaTexts] = {};  // ends relative to `text_at`
    uint32_t present = 0;
    uint32_t word[kWordTexts] = {};
    uint32_t tags_at = 0;
    uint32_t tag_count = 0;
    int64_t sample_rate = 0;
    int64_t bit_depth = 0;
    int64_t channels = 0;
    int64_t duration_ms = 0;
    int64_t artwork_len = 0;
    int64_t rating = 0;
    int64_t play_count = 0;
    int64_t local_id = 0;
  };

  uint32_t word_of(std::optional<std::string_view> text);
  std::optional<std::string_view> word(std::size_t position, WordText which) const;
  std::string_view arena_text(std::size_t position, ArenaText which) const;
  std::optional<std::string_view> optional_arena_text(std::size_t position, ArenaText which) const;
  std::optional<int64_t> number(std::size_t position, uint32_t bit, int64_t Packed::*field) const;

  // `text_at`: the text store in the top 16 bits (0: `arena_`, k: `taken_arenas_[k - 1]`),
  // the offset in it below.
  static constexpr int kArenaShift = 48;
  static constexpr uint64_t kOffsetMask = (uint64_t{1} << kArenaShift) - 1;

  std::vector<Packed> rows_{};
  std::string arena_{};  // where new rows' texts go
  std::vector<std::string> taken_arenas_{};
  std::vector<uint32_t> tag_words_{};
  std::vector<std::string> words_{""};  // word 0: absent
  struct WordHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, uint32_t, WordHash, std::equal_to<>> word_ids_{};
  // One entry per row once some row has metadata fields; empty otherwise.
  std::vector<std::vector<AssetMetadataFieldDto>> metadata_{};
};

// Sorts [first, last) stably by `less` on up to `threads` threads: runs sorted side by
// side, then merged pairwise.
template <typename Position, typename Less>
void stable_sort_positions(Position* first, Position* last, Less less, std::size_t threads) {
  const auto n = static_cast<std::size_t>(last - first);
  const std::size_t runs = std::max<std::size_t>(1, std::min(threads, n / 4096));
  if (runs < 2) {
    std::stable_sort(first, last, less);
    return;
  }
  std::vector<Position*> bounds;
  for (std::size_t k = 0; k <= runs; ++k) bounds.push_back(first + n * k / runs);
  {
    std::vector<std::jthread> workers;
    for (std::size_t k = 0; k < runs; ++k) {
      workers.emplace_back([&, k] { std::stable_sort(bounds[k], bounds[k + 1], less); });
    }
  }
  for (std::size_t width = 1; width < runs; width *= 2) {
    std::vector<std::jthread> workers;
    for (std::size_t k = 0; k + width < runs; k += 2 * width) {
      Position* const from = bounds[k];
      Position* const middle = bounds[k + width];
      Position* const to = bounds[std::min(k + 2 * width, runs)];
      workers.emplace_back([from, middle, to, &less] { std::inplace_merge(from, middle, to, less); });
    }
  }
}

template <typename Position, typename Less>
void stable_sort_positions(std::vector<Position>& positions, Less less, std::size_t threads) {
  stable_sort_positions(positions.data(), positions.data() + positions.size(), less, threads);
}

}  // namespace quillmar::db
