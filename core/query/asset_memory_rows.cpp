/*
 * Stores catalogue rows as fixed-size records whose variable parts live in shared side stores.
 * Texts kept per row lie end to end in an arena, repeated texts become numbers in a word list, and
 * tags are slices of one list of such numbers. Rows are appended one at a time, or whole stores
 * are merged into a chosen order without copying their arenas. Views hold a store and a position
 * and decode a field when it is asked for, so they depend on the store staying alive. Nothing here
 * locks; callers that patch rows must have sole use of the store.
 */
#include "core/query/asset_memory_rows.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>

#include "core/base/huge_pages.h"

namespace quillmar::db {
namespace {

using memory::advise_huge_pages;

// Copies the text so that it no longer depends on the store; an absent text stays absent.
std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// A static list gives metadata_fields() something to refer to for rows without fields, where a
// local one would dangle.
const std::vector<AssetMetadataFieldDto>& no_fields() {
  static const std::vector<AssetMetadataFieldDto> kNone;
  return kNone;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Rows

AssetMemoryRows::AssetMemoryRows(const std::vector<AssetMemoryRow>& rows) {
  rows_.reserve(rows.size());
  for (const auto& row : rows) push_back(row);
}

// text_bytes covers the arena texts only, not words or tags. The advice follows the reserve calls
// because it applies to the buffers they allocate; growing past the reserved size moves the data
// to memory that was never advised.
void AssetMemoryRows::reserve(std::size_t rows, std::size_t text_bytes) {
  rows_.reserve(rows);
  arena_.reserve(text_bytes);
  advise_huge_pages(rows_.data(), rows_.capacity() * sizeof(Packed));
  advise_huge_pages(arena_.data(), arena_.capacity());
}

// Returns the number of a text, adding it on first sight, so a library name shared by 1000 rows is
// stored once and costs each row four bytes. Number 0 is kept for an absent text, which requires
// words_ to have its slot 0 filled before the first word arrives.
uint32_t AssetMemoryRows::word_of(std::optional<std::string_view> text) {
  if (!text) return 0;
  if (const auto found = word_ids_.find(*text); found != word_ids_.end()) return found->second;
  // Numbers are 32 bits wide, so a full list throws rather than letting a number wrap onto another
  // word.
  if (words_.size() >= std::numeric_limits<uint32_t>::max()) throw std::length_error("asset memory word list full");
  const auto id = static_cast<uint32_t>(words_.size());
  words_.emplace_back(*text);
  word_ids_.emplace(std::string(*text), id);
  return id;
}

void AssetMemoryRows::push_back(const AssetMemoryRow& memory_row) { push_back(asset_memory_row_ref(memory_row)); }

// Appends the side data first and the record last. Until the final push_back, rows_.size() is the
// position of the new row, which the metadata step relies on.
void AssetMemoryRows::push_back(const AssetMemoryRowRef& row) {
  Packed packed;
  packed.text_at = arena_.size();
  // The order must match the ArenaText values, because arena_text() uses them as indexes into
  // text_end. Swapping two entries here would swap the fields on reading.
  const std::optional<std::string_view> texts[kArenaTexts] = {
      row.id,          row.path,           row.filename,    row.imported_at, row.duration,
      row.description, row.keywords,       row.fx_name,     row.description_tr, row.filename_tr,
      row.keywords_tr, row.fx_name_tr,     row.publisher,   row.artist,      row.url};
  // Stores only where each text ends, as its start is the end of the one before. Lengths 2, 7, 5
  // and 10 give ends 2, 9, 14 and 24; an absent fifth text adds no bytes but still records 24, so
  // the sixth starts in the right place. The present bit separates an absent text from an empty
  // one.
  for (int k = 0; k < kArenaTexts; ++k) {
    if (texts[k]) {
      arena_.append(*texts[k]);
      packed.present |= 1u << k;
    }
    const uint64_t end = arena_.size() - packed.text_at;
    // Ends are relative to the row's own start, so 32 bits limit the texts of one row and not the
    // arena. On this throw no record is added, and the bytes already appended belong to no row.
    if (end > std::numeric_limits<uint32_t>::max()) throw std::length_error("asset memory row texts too long");
    packed.text_end[k] = static_cast<uint32_t>(end);
  }
  packed.word[kAudioFiletype] = word_of(row.audio_filetype);
  packed.word[kLibrary] = word_of(row.library);
  packed.word[kCategory] = word_of(row.category);
  packed.word[kSubcategory] = word_of(row.subcategory);
  packed.word[kSuperTag] = word_of(row.super_tag);
  packed.word[kMarkColor] = word_of(row.mark_color);
  packed.word[kLastPlayedAt] = word_of(row.last_played_at);
  packed.word[kParseStatus] = word_of(row.parse_status);
  packed.word[kArtworkHash] = word_of(row.artwork_hash);
  packed.word[kArtworkData] = word_of(row.artwork_data);
  // Taken before the tags are appended, so it marks where this row's slice begins.
  packed.tags_at = static_cast<uint32_t>(tag_words_.size());
  packed.tag_count = static_cast<uint32_t>(row.tags.size());
  for (const auto tag : row.tags) tag_words_.push_back(word_of(tag));
  // An absent number leaves its bit clear, which keeps it apart from a stored 0.
  const auto number = [&packed](const std::optional<int64_t>& value, uint32_t bit, int64_t& into) {
    if (!value) return;
    into = *value;
    packed.present |= bit;
  };
  number(row.sample_rate, kSampleRateBit, packed.sample_rate);
  number(row.bit_depth, kBitDepthBit, packed.bit_depth);
  number(row.channels, kChannelsBit, packed.channels);
  number(row.duration_ms, kDurationMsBit, packed.duration_ms);
  if (row.is_favorite) packed.present |= kFavoriteBit;
  packed.artwork_len = row.artwork_len;
  packed.rating = row.rating;
  packed.play_count = row.play_count;
  packed.local_id = row.local_id;
  // The metadata list stays empty until a row has fields, so catalogues without them pay nothing.
  // If the third row is the first with fields, resize(2) gives the earlier rows empty lists and
  // the push makes 3; from then on every row adds an entry, keeping positions aligned.
  if (row.metadata_fields != nullptr && !row.metadata_fields->empty()) {
    metadata_.resize(rows_.size());
    metadata_.push_back(*row.metadata_fields);
  } else if (!metadata_.empty()) {
    metadata_.emplace_back();
  }
  rows_.push_back(packed);
}

// Merges separately built stores into one, with rows in the given order. Only records, tags and
// metadata are copied, while each part's arena is taken over whole, so texts of rows that order
// leaves out stay in memory. The word lists are merged first on one thread, which lets the
// parallel copying below read them without locks.
AssetMemoryRows AssetMemoryRows::in_order(std::vector<AssetMemoryRows>&& parts,
                                          const std::vector<AssetMemoryRowSource>& order) {
  AssetMemoryRows out;
  std::vector<std::vector<uint32_t>> words(parts.size());
  for (std::size_t p = 0; p < parts.size(); ++p) {
    // The upper bits of text_at will hold the part number plus one, so that number has to fit
    // above kArenaShift. With a shift of 48, 16 bits would remain and 65535 parts would be the
    // most. A part that is itself a merge already uses those bits and is refused.
    if (!parts[p].taken_arenas_.empty() || p + 1 > (std::size_t{1} << (64 - kArenaShift)) - 1) {
      throw std::logic_error("asset memory rows: a part already holds taken texts");
    }
    // Entry 0 keeps its 0, so an absent word stays absent after translation. The loop starts at 1
    // for that reason.
    words[p].assign(parts[p].words_.size(), 0);
    for (std::size_t k = 1; k < parts[p].words_.size(); ++k) {
      words[p][k] = out.word_of(std::string_view(parts[p].words_[k]));
    }
  }
  // Every source is checked before any copying, because the runs below index the parts without
  // bounds checks.
  for (const AssetMemoryRowSource source : order) {
    if (source.part >= parts.size() || source.position >= parts[source.part].rows_.size()) {
      throw std::out_of_range("asset memory rows: no such row");
    }
  }
  const bool metadata = std::any_of(parts.begin(), parts.end(), [](const auto& part) { return !part.metadata_.empty(); });
  const std::size_t n = order.size();
  out.rows_.reserve(n);
  // Given before resize, which is the first to write to this memory.
  advise_huge_pages(out.rows_.data(), out.rows_.capacity() * sizeof(Packed));
  out.rows_.resize(n);
  if (metadata) out.metadata_.resize(n);
  // The rows are copied in runs side by side; each run's tags start where the tags of
  // the runs before it end.
  const std::size_t runs = std::clamp<std::size_t>(n / 65536, 1, std::max(1u, std::thread::hardware_concurrency()));
  // For 200000 rows and at least three hardware threads there are 3 runs, with bounds 0, 66666,
  // 133333 and 200000. Below 131072 rows there is one run, done on the calling thread.
  std::vector<std::size_t> bounds;
  for (std::size_t r = 0; r <= runs; ++r) bounds.push_back(n * r / runs);
  // A failure in any run (memory for metadata fields) is thrown here once all have ended.
  const auto side_by_side = [runs](const auto& work) {
    // Each run writes only its own slot, so no lock is needed.
    std::vector<std::exception_ptr> failures(runs);
    const auto guarded = [&](std::size_t r) {
      try {
        work(r);
      } catch (...) {
        // An exception leaving a thread's function would end the program, so it is kept here and
        // thrown again by the caller's thread.
        failures[r] = std::current_exception();
      }
    };
    {
      // The inner block matters: the jthreads join when it closes, so all runs have ended before
      // failures is read.
      std::vector<std::jthread> workers;
      for (std::size_t r = 1; r < runs; ++r) workers.emplace_back(guarded, r);
      guarded(0);
    }
    for (const auto& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  };
  // The first pass puts each run's tag count one place to the right, and the sum afterwards turns
  // counts into starts. Counts 5, 3 and 4 become 0, 5, 8 and 12, the last being the total.
  std::vector<std::size_t> tag_starts(runs + 1, 0);
  side_by_side([&](std::size_t r) {
    std::size_t tags = 0;
    for (std::size_t k = bounds[r]; k < bounds[r + 1]; ++k) tags += parts[order[k].part].rows_[order[k].position].tag_count;
    tag_starts[r + 1] = tags;
  });
  for (std::size_t r = 0; r < runs; ++r) tag_starts[r + 1] += tag_starts[r];
  // Records hold the tag position in 32 bits, so a larger total could not be addressed.
  if (tag_starts[runs] > std::numeric_limits<uint32_t>::max()) throw std::length_error("asset memory tag list full");
  // Sized once before the copying starts, so the runs write to separate ranges of a buffer that
  // does not move.
  out.tag_words_.resize(tag_starts[runs]);
  const auto copy_run = [&](std::size_t r) {
    auto tag_at = static_cast<uint32_t>(tag_starts[r]);
    for (std::size_t k = bounds[r]; k < bounds[r + 1]; ++k) {
      const AssetMemoryRowSource source = order[k];
      const AssetMemoryRows& part = parts[source.part];
      const std::vector<uint32_t>& part_words = words[source.part];
      Packed packed = part.rows_[source.position];
      // Marks which arena the texts are in. Part 2 is stored as 3 and later found at
      // taken_arenas_[2]; 0 is left for a store's own arena_.
      packed.text_at |= uint64_t{source.part + 1} << kArenaShift;
      for (uint32_t& id : packed.word) id = part_words[id];
      for (uint32_t t = 0; t < packed.tag_count; ++t) {
        // Reads through the part's old tags_at, so this loop has to finish before the field is
        // overwritten with the new start.
        out.tag_words_[tag_at + t] = part_words[part.tag_words_[packed.tags_at + t]];
      }
      packed.tags_at = tag_at;
      tag_at += packed.tag_count;
      // A part without metadata, merged with one that has some, leaves its rows with the empty
      // lists made by the resize.
      if (metadata && source.position < part.metadata_.size()) out.metadata_[k] = part.metadata_[source.position];
      out.rows_[k] = packed;
    }
  };
  side_by_side(copy_run);
  // Pushed in part order, which is what makes the part numbers written into text_at correct.
  for (auto& part : parts) out.taken_arenas_.push_back(std::move(part.arena_));
  parts.clear();
  return out;
}

// May move the buffers, so text views taken earlier must not be used afterwards. Row views
// survive, since they go by position. Arenas taken over in a merge are left as they are.
void AssetMemoryRows::shrink_to_fit() {
  rows_.shrink_to_fit();
  arena_.shrink_to_fit();
  tag_words_.shrink_to_fit();
  words_.shrink_to_fit();
  metadata_.shrink_to_fit();
}

// Decodes text_at: the upper bits choose the arena and the lower ones give the row's start in it.
// With ends 2 and 9, the second text is the 7 bytes from offset 2. An absent text comes out as
// empty, so optional fields go through optional_arena_text().
std::string_view AssetMemoryRows::arena_text(std::size_t position, ArenaText which) const {
  const Packed& packed = rows_[position];
  const uint32_t begin = which == 0 ? 0 : packed.text_end[which - 1];
  const uint64_t store = packed.text_at >> kArenaShift;
  const std::string& arena = store == 0 ? arena_ : taken_arenas_[store - 1];
  return std::string_view(arena).substr((packed.text_at & kOffsetMask) + begin, packed.text_end[which] - begin);
}

// Tests the bit first, so an empty text that was stored is still returned as present.
std::optional<std::string_view> AssetMemoryRows::optional_arena_text(std::size_t position, ArenaText which) const {
  if ((rows_[position].present & (1u << which)) == 0) return std::nullopt;
  return arena_text(position, which);
}

std::optional<std::string_view> AssetMemoryRows::word(std::size_t position, WordText which) const {
  const uint32_t id = rows_[position].word[which];
  if (id == 0) return std::nullopt;
  return words_[id];
}

AssetMemoryRow AssetMemoryRows::wide(std::size_t position) const { return to_asset_memory_row((*this)[position].ref()); }

// Changes one number in the record. The old colour stays in the word list, where other rows may
// use it, and no colour is stored as 0. A position past the end throws.
void AssetMemoryRows::set_mark_color(std::size_t position, std::optional<std::string_view> color) {
  rows_.at(position).word[kMarkColor] = word_of(color);
}

void AssetMemoryRows::set_artwork_hash(std::size_t position, std::optional<std::string_view> hash) {
  rows_.at(position).word[kArtworkHash] = word_of(hash);
}

// Writes the new tags as a fresh slice at the end of the list, since a longer set would not fit in
// the old place. With 10 entries stored, two new tags give tags_at 10 and tag_count 2; the old
// slice stays behind unused, so repeated patches make the list grow.
void AssetMemoryRows::set_tags(std::size_t position, const std::vector<std::string>& tags) {
  Packed& packed = rows_.at(position);
  packed.tags_at = static_cast<uint32_t>(tag_words_.size());
  packed.tag_count = static_cast<uint32_t>(tags.size());
  for (const auto& tag : tags) tag_words_.push_back(word_of(std::string_view(tag)));
}

void AssetMemoryRows::set_metadata_fields(std::size_t position, const std::vector<AssetMetadataFieldDto>& fields) {
  // Clearing fields in a store that has none must not create an empty list for every row.
  if (metadata_.empty() && fields.empty()) return;
  metadata_.resize(rows_.size());
  metadata_.at(position) = fields;
}

// Sets both values together; an absent last_played_at clears the stored time.
void AssetMemoryRows::set_playback(std::size_t position, int64_t play_count,
                                   std::optional<std::string_view> last_played_at) {
  Packed& packed = rows_.at(position);
  packed.play_count = play_count;
  packed.word[kLastPlayedAt] = word_of(last_played_at);
}

// An estimate from capacities, not sizes. Word texts count twice because each is held in words_
// and again as a key of word_ids_, and a tag entry is a four-byte number. Metadata fields are not
// part of the sum.
std::size_t AssetMemoryRows::memory_bytes() const {
  std::size_t bytes = rows_.capacity() * sizeof(Packed) + arena_.capacity() + tag_words_.capacity() * 4;
  for (const auto& arena : taken_arenas_) bytes += arena.capacity();
  for (const auto& word : words_) bytes += sizeof(std::string) * 2 + 2 * word.capacity() + 32;
  return bytes;
}

// Compares decoded rows rather than records, because equal rows may have different word numbers
// and arena positions depending on how the store was built. Two full copies are made for each row
// compared.
bool operator==(const AssetMemoryRows& a, const AssetMemoryRows& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (!(a.wide(k) == b.wide(k))) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// One row

std::string_view AssetMemoryRowView::id() const { return rows_->arena_text(position_, AssetMemoryRows::kId); }
std::string_view AssetMemoryRowView::path() const { return rows_->arena_text(position_, AssetMemoryRows::kPath); }
// Read without a presence test, as this text is not optional in a row. The view points into the
// arena and is valid only while that stays unchanged.
std::string_view AssetMemoryRowView::filename() const {
  return rows_->arena_text(position_, AssetMemoryRows::kFilename);
}
std::string_view AssetMemoryRowView::imported_at() const {
  return rows_->arena_text(position_, AssetMemoryRows::kImportedAt);
}
std::optional<std::string_view> AssetMemoryRowView::duration() const {
  return rows_->optional_arena_text(position_, AssetMemoryRows::kDuration);
}
std::optional<std::string_view> AssetMemoryRowView::description() const {
  return rows_->optional_arena_text(position_, AssetMemoryRows::kDescription);
}
std::optional<std::string_view> AssetMemoryRowView::keywords() const {
  return rows_->optional_arena_text(position_, AssetMemoryRows::kKeywords);
}
std::optional<std::string_view> AssetMemoryRowView::fx_name() const {
  return rows_->optional_arena_text(position_, AssetMemoryRows::kFxName);
}
std::optional<std::string_view> AssetMemoryRowView::description_tr() const {
  return rows_->optional_arena_text(position_, AssetMemoryRows::kDescriptionTr);
}
std::optional<std::string_view> AssetMemoryRowView::filename_tr() const {
  return rows_->optional_arena_text(position_, AssetMemoryRows::kFilenameTr);
}
std::optional<std::string_view> AssetMemoryRowView::keywords_tr() const {
  return rows_->optional_arena_text(position_, AssetMemoryRows::kKeywordsTr);
}
std::optional<std::string_view> AssetMemoryRowView::fx_name_tr() const {
  return rows_->optional_arena_text(position_, AssetMemoryRows::kFxNameTr);
}
std::optional<std::string_view> AssetMemoryRowView::publisher() const {
  return rows_->optional_arena_text(position_, AssetMemoryRows::kPublisher);
}
std::optional<std::string_view> AssetMemoryRowView::artist() const {
  return rows_->optional_arena_text(position_, AssetMemoryRows::kArtist);
}
std::optional<std::string_view> AssetMemoryRowView::url() const {
  return rows_->optional_arena_text(position_, AssetMemoryRows::kUrl);
}

// Comes from the word list, so rows with the same value share one stored text.
std::optional<std::string_view> AssetMemoryRowView::audio_filetype() const {
  return rows_->word(position_, AssetMemoryRows::kAudioFiletype);
}
std::optional<std::string_view> AssetMemoryRowView::library() const {
  return rows_->word(position_, AssetMemoryRows::kLibrary);
}
std::optional<std::string_view> AssetMemoryRowView::category() const {
  return rows_->word(position_, AssetMemoryRows::kCategory);
}
std::optional<std::string_view> AssetMemoryRowView::subcategory() const {
  return rows_->word(position_, AssetMemoryRows::kSubcategory);
}
std::optional<std::string_view> AssetMemoryRowView::super_tag() const {
  return rows_->word(position_, AssetMemoryRows::kSuperTag);
}
std::optional<std::string_view> AssetMemoryRowView::mark_color() const {
  return rows_->word(position_, AssetMemoryRows::kMarkColor);
}
std::optional<std::string_view> AssetMemoryRowView::last_played_at() const {
  return rows_->word(position_, AssetMemoryRows::kLastPlayedAt);
}
std::optional<std::string_view> AssetMemoryRowView::artwork_hash() const {
  return rows_->word(position_, AssetMemoryRows::kArtworkHash);
}

// The bit and the member pointer must name the same field; a mismatched pair would report one
// number by the presence of another.
std::optional<int64_t> AssetMemoryRows::number(std::size_t position, uint32_t bit, int64_t Packed::*field) const {
  const Packed& packed = rows_[position];
  if ((packed.present & bit) == 0) return std::nullopt;
  return packed.*field;
}

std::optional<int64_t> AssetMemoryRowView::sample_rate() const {
  return rows_->number(position_, AssetMemoryRows::kSampleRateBit, &AssetMemoryRows::Packed::sample_rate);
}
std::optional<int64_t> AssetMemoryRowView::bit_depth() const {
  return rows_->number(position_, AssetMemoryRows::kBitDepthBit, &AssetMemoryRows::Packed::bit_depth);
}
std::optional<int64_t> AssetMemoryRowView::channels() const {
  return rows_->number(position_, AssetMemoryRows::kChannelsBit, &AssetMemoryRows::Packed::channels);
}
std::optional<int64_t> AssetMemoryRowView::duration_ms() const {
  return rows_->number(position_, AssetMemoryRows::kDurationMsBit, &AssetMemoryRows::Packed::duration_ms);
}
// This and the three numbers below have no presence bit, so 0 cannot be told from a value that was
// never set.
int64_t AssetMemoryRowView::artwork_len() const { return rows_->rows_[position_].artwork_len; }
int64_t AssetMemoryRowView::rating() const { return rows_->rows_[position_].rating; }
int64_t AssetMemoryRowView::play_count() const { return rows_->rows_[position_].play_count; }
int64_t AssetMemoryRowView::local_id() const { return rows_->rows_[position_].local_id; }
bool AssetMemoryRowView::is_favorite() const {
  return (rows_->rows_[position_].present & AssetMemoryRows::kFavoriteBit) != 0;
}

std::size_t AssetMemoryRowView::tag_count() const { return rows_->rows_[position_].tag_count; }
// Takes two steps, from the row's slice to a word number and from there to the text. k must be
// below tag_count(); a larger one would read the tags of some other row.
std::string_view AssetMemoryRowView::tag(std::size_t k) const {
  return rows_->words_[rows_->tag_words_[rows_->rows_[position_].tags_at + k]];
}
// Compares whole tags byte by byte, so case matters and part of a tag does not count.
bool AssetMemoryRowView::has_tag(std::string_view wanted) const {
  for (std::size_t k = 0; k < tag_count(); ++k) {
    if (tag(k) == wanted) return true;
  }
  return false;
}

// The list is empty while no row has fields, so a position past its end means no fields and not an
// error.
const std::vector<AssetMetadataFieldDto>& AssetMemoryRowView::metadata_fields() const {
  if (position_ >= rows_->metadata_.size()) return no_fields();
  return rows_->metadata_[position_];
}

// Gathers the row mostly as views into the store, so the result must not outlive it or be kept
// across a change. The tag list is built anew on each call.
AssetMemoryRowRef AssetMemoryRowView::ref() const {
  const auto word = [this](AssetMemoryRows::WordText which) { return rows_->word(position_, which); };
  AssetMemoryRowRef ref;
  ref.id = id();
  ref.path = path();
  ref.filename = filename();
  ref.imported_at = imported_at();
  // This field is not optional in the result, so an absent status becomes an empty text.
  ref.parse_status = word(AssetMemoryRows::kParseStatus).value_or("");
  ref.audio_filetype = word(AssetMemoryRows::kAudioFiletype);
  ref.duration = duration();
  ref.library = word(AssetMemoryRows::kLibrary);
  ref.category = word(AssetMemoryRows::kCategory);
  ref.subcategory = word(AssetMemoryRows::kSubcategory);
  ref.description = description();
  ref.keywords = keywords();
  ref.super_tag = word(AssetMemoryRows::kSuperTag);
  ref.mark_color = word(AssetMemoryRows::kMarkColor);
  ref.last_played_at = word(AssetMemoryRows::kLastPlayedAt);
  ref.artwork_hash = word(AssetMemoryRows::kArtworkHash);
  ref.fx_name = fx_name();
  ref.description_tr = description_tr();
  ref.filename_tr = filename_tr();
  ref.keywords_tr = keywords_tr();
  ref.fx_name_tr = fx_name_tr();
  ref.publisher = publisher();
  ref.artist = artist();
  ref.url = url();
  ref.artwork_data = owned(word(AssetMemoryRows::kArtworkData));
  ref.sample_rate = sample_rate();
  ref.bit_depth = bit_depth();
  ref.channels = channels();
  ref.duration_ms = duration_ms();
  ref.artwork_len = artwork_len();
  ref.rating = rating();
  ref.play_count = play_count();
  ref.local_id = local_id();
  ref.is_favorite = is_favorite();
  for (std::size_t k = 0; k < tag_count(); ++k) ref.tags.push_back(tag(k));
  // Set only when a metadata entry exists. It points into the store and is not a copy.
  if (position_ < rows_->metadata_.size()) ref.metadata_fields = &rows_->metadata_[position_];
  return ref;
}

AssetRowDto AssetMemoryRowView::to_dto() const {
  AssetMemoryRowRef row = ref();
  // Keeps the fields out of the converted row; asset_memory_index_page() adds them itself when the
  // page asks for them.
  row.metadata_fields = nullptr;
  return to_asset_memory_row(row).row;
}

}  // namespace quillmar::db
