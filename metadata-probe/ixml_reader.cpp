/*
 * Turns the text of an iXML chunk into Meta fields without building a document tree: names are
 * matched in a copy with its ASCII letters lowered, and values are cut from the original text at
 * the same positions. parse_ixml prepares both texts and an index of opening tags, then runs five
 * passes that write to the same Meta. Their order matters, because some writes fill a field only
 * while it is empty and others replace what came before. The name tables behind the index are
 * built on first use and kept for later documents. Two public helpers look up a single tag or
 * attribute in any text.
 */
#include "metadata-probe/ixml_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillmar::probe_reader {

namespace {

// The raw copy of a chunk is kept short: it is shown, not parsed.
constexpr std::size_t kRawCopyLimit = 4096;

// Bytes outside A to Z, including those of multi-byte UTF-8 characters, come back unchanged, and
// the current locale plays no part. 'Q' becomes 'q', while '_' and '1' stay as they are.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters are folded, so every byte keeps its position and the folded copy can
// be searched while values are cut from the original text.
std::string fold_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = fold_ascii(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Besides being a quick exit, this keeps b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

// A document together with its folded copy; both views cover the same byte range.
struct Doc {
  // The original spelling, from which values are cut.
  std::string_view text;
  // Must be as long as text, because a position found here is used there. Neither view owns its
  // bytes, so the strings behind them have to outlive the Doc.
  std::string_view folded;

  // Cuts both views alike, so a slice can be searched and cut just like a whole document. substr
  // throws std::out_of_range when pos lies past the end, so pass positions that were found in this
  // same Doc.
  Doc slice(std::size_t pos, std::size_t len) const { return {text.substr(pos, len), folded.substr(pos, len)}; }
};

// Searches inside attribute blocks and track bodies; Boyer-Moore-Horspool skips ahead where
// a plain search stops at every "<" (a block full of them stays cheap).
std::size_t find_text(std::string_view haystack, std::string_view needle, std::size_t from) {
  // Without this check the start iterator below would be formed past the end, which is undefined.
  if (from > haystack.size()) return std::string_view::npos;
  auto found = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(),
                           std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
  if (found == haystack.end()) return std::string_view::npos;
  // Counted from the start of the haystack, not from `from`, so callers can use the result
  // directly as a position.
  return static_cast<std::size_t>(found - haystack.begin());
}

// `folded_name` must already be folded (callers pass lower-case names).
std::optional<std::string> tag_in(const Doc& doc, std::string_view folded_name) {
  // The opening tag is searched with its ">" attached, so "<name>" does not match "<name_long>",
  // nor a tag that carries attributes.
  std::string open;
  open.reserve(folded_name.size() + 2);
  open += '<';
  open += folded_name;
  open += '>';
  auto open_at = find_text(doc.folded, open, 0);
  if (open_at == std::string_view::npos) return std::nullopt;
  std::size_t start = open_at + open.size();
  std::string close = "</";
  close += folded_name;
  close += '>';
  // The first closing tag after the opening one ends the value, so an element nested in another of
  // the same name cuts the outer value short.
  auto close_at = find_text(doc.folded, close, start);
  if (close_at == std::string_view::npos) return std::nullopt;
  return strip_control_chars(doc.text.substr(start, close_at - start));
}

// The folded names the reader looks up in every document, each with its place in a
// document's table of first openings.
class TagNames {
 public:
  explicit TagNames(std::span<const std::string> folded_names) {
    for (const std::string& name : folded_names) {
      // The size is read before the insertion, so places run 0, 1, 2 and so on without gaps. A
      // name that occurs again inserts nothing and keeps its first place: "CATEGORY" and
      // "category" both fold to "category" and share one.
      if (slots_.try_emplace(name, slots_.size()).second) longest_ = std::max(longest_, name.size());
    }
  }
  // Counts distinct names, which is the length a table indexed by place needs.
  std::size_t count() const { return slots_.size(); }
  std::size_t longest() const { return longest_; }
  // The name's place; kNone for a name nobody looks up.
  std::size_t slot(std::string_view folded_name) const {
    // The name is matched exactly as given, so it must already be folded.
    auto found = slots_.find(folded_name);
    return found == slots_.end() ? kNone : found->second;
  }
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

 private:
  // The strings must neither move nor change while this map lives; a short string may keep its
  // characters inside the string object itself, so even a vector regrowing would leave these views
  // dangling.
  std::unordered_map<std::string_view, std::size_t> slots_;  // views into the caller's names
  std::size_t longest_ = 0;
};

// Where each looked-up "<name>" (no attributes) first opens in a document, found in one
// walk over its "<"s: the element table looks up some 160 names, and searching the whole
// document once per name was most of the reader's time. A table of every name in the
// document cost a node and a hash per tag again for each file; the names looked up are
// known, so each tag found is only matched against them. Names are folded like the
// document.
class OpenTagIndex {
 public:
  // Keeps a view of the folded text and a reference to the names, so both must outlive the index.
  // One entry per place starts as "not opened".
  OpenTagIndex(std::string_view folded, const TagNames& names)
      : folded_(folded), names_(names), first_open_(names.count(), kNotOpened) {
    const char* const begin = folded.data();
    const char* const end = begin + folded.size();
    const auto longest = static_cast<std::ptrdiff_t>(names.longest());
    for (const char* at = begin; at < end;) {
      const auto* open = static_cast<const char*>(std::memchr(at, '<', static_cast<std::size_t>(end - at)));
      if (open == nullptr) break;
      // The next search starts right behind this "<" and not behind the name, so a "<" met while
      // reading the name is still tried as an opening of its own.
      at = open + 1;
      // A name stops at the first ">"; a "<" first means this "<" opens no plain tag.
      const char* stop = at;
      // Reads at most one byte more than the longest name, so that its ">" still falls inside the
      // window. With a longest name of 5 the window is 6 bytes: five letters and the ">". Long
      // runs of text after a "<" are thus given up early.
      const char* const limit = end - at > longest ? at + longest + 1 : end;
      while (stop < limit && *stop != '>' && *stop != '<') ++stop;
      // The limit is tested first because it can be the end of the text, where *stop must not be
      // read.
      if (stop == limit || *stop != '>') continue;
      const std::size_t slot = names.slot(std::string_view(at, static_cast<std::size_t>(stop - at)));
      // Later openings of the same name are ignored; the first one decides, as in tag_in.
      if (slot != TagNames::kNone && first_open_[slot] == kNotOpened) {
        first_open_[slot] = static_cast<std::size_t>(open - begin);
      }
    }
  }

  // Same answer as tag_in over the whole document, for a name of the table.
  std::optional<std::string> tag(const Doc& doc, std::string_view folded_name) const {
    return tag_at(doc, names_.slot(folded_name), folded_name);
  }
  // The same with the name's place already known.
  std::optional<std::string> tag_at(const Doc& doc, std::size_t slot, std::string_view folded_name) const {
    // TagNames::kNone is the largest size_t, so the range test also turns away names that are not
    // in the table.
    if (slot >= first_open_.size() || first_open_[slot] == kNotOpened) return std::nullopt;
    // The 2 stands for "<" and ">": "<scene>" opening at 10 has its value start at 10 + 5 + 2 =
    // 17.
    const std::size_t start = first_open_[slot] + folded_name.size() + 2;
    std::string close = "</";
    close += folded_name;
    close += '>';
    // The closing tag is searched for only now, when a value is asked for, so the index itself
    // does not tell whether an element is closed.
    auto close_at = folded_.find(close, start);
    if (close_at == std::string_view::npos) return std::nullopt;
    return strip_control_chars(doc.text.substr(start, close_at - start));
  }

 private:
  static constexpr std::size_t kNotOpened = static_cast<std::size_t>(-1);
  std::string_view folded_;
  const TagNames& names_;
  std::vector<std::size_t> first_open_;  // by the name's place
};

// Form feed is accepted besides the four characters that XML counts as white space.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Maps one attribute name to the Meta key, or the two keys, that its value fills.
struct SteinbergRow {
  std::string_view name;
  std::string_view key;
  std::string_view second_key;  // empty when the value feeds one key only
};

// Names are compared without regard to ASCII case. Where several names feed one key, the block
// that comes first in the document wins, not the row that comes first here, because the values are
// set only if empty.
constexpr std::array<SteinbergRow, 17> kSteinbergAttributes{{
    {"MEDIAALBUM", "CDTitle", ""},
    {"MediaArtist", "Artist", ""},
    {"SMFSONGNAME", "TrackTitle", "FXName"},
    {"MediaTrackTitle", "TrackTitle", "FXName"},
    {"MediaLibrary", "Library", ""},
    {"MediaLibraryName", "Library", ""},
    {"MediaComment", "Description", ""},
    {"MediaCompany", "Source", ""},
    {"musicPublisher", "Publisher", ""},
    {"AudioSoundMixer", "Recordist", ""},
    {"AudioSoundEditor", "Arranger", ""},
    {"MUSICALCATEGORY", "Category", ""},
    {"MediaCategoryPost", "Category", ""},
    {"MusicalCharacter", "Mood", ""},
    {"MediaTrackNumber", "Track", ""},
    {"MusicalInstrument", "CategoryFull", ""},
    {"MediaLibraryManufacturerName", "Manufacturer", ""},
}};

// Steinberg applications write <ATTR><NAME>…</NAME><VALUE>…</VALUE></ATTR> blocks. Every
// value is set-if-empty so that the first block (or an earlier chunk) keeps its value.
void read_steinberg_attributes(const Doc& doc, Meta& meta) {
  constexpr std::string_view open = "<attr>";
  constexpr std::string_view close = "</attr>";
  std::size_t pos = 0;
  while (true) {
    auto open_at = doc.folded.find(open, pos);
    if (open_at == std::string_view::npos) return;
    std::size_t block_start = open_at + open.size();
    auto close_at = doc.folded.find(close, block_start);
    if (close_at == std::string_view::npos) return;
    // Moved on before the block is examined, so the `continue`s below cannot meet the same block
    // again.
    pos = close_at + close.size();
    // Name and value are looked up inside this block alone, so a block without a value cannot
    // borrow the one of the next block.
    Doc block = doc.slice(block_start, close_at - block_start);
    auto name = tag_in(block, "name");
    auto value = tag_in(block, "value");
    if (!name || name->empty() || !value || value->empty()) continue;

    const SteinbergRow* row = nullptr;
    for (const auto& candidate : kSteinbergAttributes) {
      if (equals_ignoring_ascii_case(*name, candidate.name)) {
        row = &candidate;
        break;
      }
    }
    if (!row) {
      // A name without a row is kept under its own spelling, with control characters already
      // stripped, so unknown attributes still show up.
      meta.set_if_empty("[Steinberg] " + *name, *value);
      continue;
    }
    if (row->key == "CategoryFull") {
      std::string path = *value;
      // The levels of a category path are joined with "-" instead of "|": "Drum|Kick" is stored as
      // "Drum-Kick".
      for (auto& c : path) {
        if (c == '|') c = '-';
      }
      meta.set_if_empty(row->key, path);
      continue;
    }
    meta.set_if_empty(row->key, *value);
    if (!row->second_key.empty()) meta.set_if_empty(row->second_key, *value);
  }
}

enum class Rule {
  // Overwrites whatever the attribute pass, an earlier row or an earlier chunk has stored under
  // the key.
  Replace,
  // Keeps an FX name that an explicit FX element, the attribute pass or an earlier chunk gave.
  KeepFirst,
  // A source also fills the originator reference when the file has none.
  SourceAndOriginatorRef,
};

// One element to look up and the key it feeds. The element may be spelled in any case here, since
// it is folded before the lookup; the key is passed to Meta as it stands.
struct ElementRow {
  std::string_view key;
  std::string_view element;
  Rule rule = Rule::Replace;
};

// Rows of one key stand together; since most rows replace, the last alias found wins.
constexpr ElementRow kElements[] = {
    {"BWDescription", "BWF_DESCRIPTION"},
    {"BWOriginator", "BWF_ORIGINATOR"},
    {"BWOriginatorRef", "BWF_ORIGINATOR_REFERENCE"},
    {"Scene", "SCENE"},
    {"Take", "TAKE"},
    {"Tape", "TAPE"},
    {"ixm|Project", "PROJECT"},
    {"ixm|Note", "NOTE"},
    {"ixm|FileUID", "FILE_UID"},
    {"ixm|Ubits", "UBITS"},
    {"ixm|CircledTake", "CIRCLED"},
    {"ixm|WildTrack", "WILD_TRACK"},
    {"ixm|FalseStart", "FALSE_START"},
    {"ixm|NoGood", "NO_GOOD"},
    {"ixm|TimeCodeRate", "TIMECODE_RATE"},
    {"ixm|TimeCodeFlag", "TIMECODE_FLAG"},
    {"ixm|MasterSpeed", "MASTER_SPEED"},
    {"ixm|CurrentSpeed", "CURRENT_SPEED"},
    {"ixm|SpeedNote", "SPEED_NOTE"},
    {"ixm|Roll", "ROLL"},
    {"ixm|CameraRoll", "CAMERA_ROLL"},
    {"ixm|SoundRoll", "SOUND_ROLL"},
    {"ixm|OriginalFilename", "ORIGINAL_FILENAME"},
    {"ixm|ParentFilename", "PARENT_FILENAME"},
    {"ixm|ParentUID", "PARENT_UID"},
    {"ixm|RecorderModel", "RECORDER_MODEL"},
    {"ixm|RecorderVersion", "RECORDER_FIRMWARE"},
    {"ixm|RecorderSerial", "RECORDER_SERIAL"},
    {"ixm|TrackCount", "TRACK_COUNT"},
    {"ixm|TrackLayout", "TRACK_LAYOUT"},
    {"GPSLat", "GPS_LATITUDE"},
    {"GPSLon", "GPS_LONGITUDE"},
    {"GPSAlt", "GPS_ALTITUDE"},
    {"Category", "CATEGORY"},
    {"Category", "category"},
    {"SubCategory", "SUBCATEGORY"},
    {"SubCategory", "subCategory"},
    {"CatID", "CATEGORY_ID"},
    {"CatID", "CATID"},
    {"CatID", "catId"},
    {"Library", "LIBRARY"},
    {"Library", "library"},
    {"Vendor", "VENDOR"},
    {"Vendor", "vendor"},
    {"Designer", "DESIGNER"},
    {"Manufacturer", "MANUFACTURER"},
    {"Manufacturer", "MediaLibraryManufacturerName"},
    {"FXName", "FX_NAME"},
    {"FXName", "FXNAME"},
    {"FXName", "TRACKTITLE", Rule::KeepFirst},
    {"FXName", "songTitle", Rule::KeepFirst},
    {"FXName", "SONG_TITLE", Rule::KeepFirst},
    {"TrackTitle", "TRACKTITLE"},
    {"TrackTitle", "TRACK_TITLE"},
    {"TrackTitle", "songTitle"},
    {"TrackTitle", "SONG_TITLE"},
    {"Keywords", "KEYWORDS"},
    {"Mood", "MOOD"},
    {"Tempo", "TEMPO"},
    {"Key", "KEY"},
    {"BPM", "BPM"},
    {"Microphone", "MICROPHONE"},
    {"Microphone", "MIC"},
    {"MicPerspective", "MIC_PERSPECTIVE"},
    {"MicPerspective", "MICPERSPECTIVE"},
    {"MicPerspective", "MICROPHONE_PERSPECTIVE"},
    {"MicPerspective", "MICROPHONEPERSPECTIVE"},
    {"RecMedium", "REC_MEDIUM"},
    {"RecMedium", "RECMEDIUM"},
    {"RecMedium", "SOURCE_MEDIA"},
    {"RecMedium", "SOURCEMEDIA"},
    {"Location", "LOCATION"},
    {"Location", "RECORDING_LOCATION"},
    {"Location", "RECORDINGLOCATION"},
    {"Show", "SHOW"},
    {"ShowCategory", "SHOW_CATEGORY"},
    {"ShowSubCategory", "SHOW_SUBCATEGORY"},
    {"Era", "ERA"},
    {"Popularity", "POPULARITY"},
    {"Rating", "RATING"},
    {"URL", "URL"},
    {"Usage", "USAGE"},
    {"ISRC", "ISRC"},
    {"ISWC", "ISWC"},
    {"LongID", "LONG_ID"},
    {"LongID", "LONGID"},
    {"ShortID", "SHORT_ID"},
    {"ShortID", "SHORTID"},
    {"Version", "VERSION"},
    {"Volume", "VOLUME"},
    {"Index", "INDEX"},
    {"CDTitle", "CD_TITLE"},
    {"CDTitle", "CDTITLE"},
    {"CDDescription", "CD_DESCRIPTION"},
    {"CDDescription", "CDDESCRIPTION"},
    {"ReleaseDate", "RELEASE_DATE"},
    {"ReleaseDate", "RELEASEDATE"},
    {"RecType", "RECTYPE"},
    {"RecType", "RECORD_TYPE"},
    {"RecType", "RECORDTYPE"},
    {"Recordist", "RECORDIST"},
    {"Recordist", "RECORDED_BY"},
    {"Recordist", "RECORDEDBY"},
    {"Performer", "PERFORMER"},
    {"Composer", "COMPOSER"},
    {"Conductor", "CONDUCTOR"},
    {"Arranger", "ARRANGER"},
    {"Artist", "ARTIST"},
    {"Artist", "MediaArtist"},
    {"UserComments", "USERCOMMENTS"},
    {"Lyrics", "LYRICS"},
    {"Source", "SOURCE", Rule::SourceAndOriginatorRef},
    {"Source", "musicPublisher", Rule::SourceAndOriginatorRef},
    {"Publisher", "PUBLISHER"},
    {"Publisher", "musicPublisher"},
    {"UserCategory", "USER_CATEGORY"},
    {"UserCategory", "USERCATEGORY"},
    {"VendorCategory", "VENDOR_CATEGORY"},
    {"VendorCategory", "VENDORCATEGORY"},
    {"OpenUser", "OPEN_USER"},
    {"OpenUser", "OPENUSER"},
    {"FeaturedInstrument", "FEATURED_INSTRUMENT"},
    {"FeaturedInstrument", "FEATUREDINSTRUMENT"},
    {"ShootDate", "SHOOT_DATE"},
    {"ShootDate", "SHOOTDATE"},
    {"ScannedDate", "SCANNED_DATE"},
    {"ScannedDate", "SCANNEDDATE"},
    {"ModificationDate", "MODIFICATION_DATE"},
    {"ModificationDate", "MODIFICATIONDATE"},
    {"Ultrasonics", "ULTRASONICS"},
    {"Brightness", "BRIGHTNESS"},
    {"Notes", "NOTES"},
    {"Description", "DESCRIPTION"},
    {"Description", "description"},
    {"Description", "MediaComment"},
    {"Description_tr", "DESCRIPTION_ZH"},
    {"Description_tr", "DESCRIPTION_TR"},
    {"Category_tr", "CATEGORY_ZH"},
    {"Category_tr", "CATEGORY_TR"},
    {"CategoryFull", "CATEGORY_FULL"},
    {"CategoryFull", "CATEGORYFULL"},
    {"CategoryFull", "MusicalInstrument"},
    {"CategoryFull_tr", "CATEGORY_FULL_ZH"},
    {"CategoryFull_tr", "CATEGORYFULL_ZH"},
    {"CategoryFull_tr", "CATEGORY_FULL_TR"},
    {"CategoryFull_tr", "CATEGORYFULL_TR"},
    {"SubCategory_tr", "SUBCATEGORY_ZH"},
    {"SubCategory_tr", "SUBCATEGORY_TR"},
    {"Keywords_tr", "KEYWORDS_ZH"},
    {"Keywords_tr", "KEYWORDS_TR"},
    {"FXName_tr", "FXNAME_ZH"},
    {"FXName_tr", "FXNAME_TR"},
};
// Adding or removing a row stops the build here until the number is changed with it.
static_assert(std::size(kElements) == 152);

// The element names folded like the document, then the other names looked up by tag.
const std::vector<std::string>& folded_tag_names() {
  // The names of kElements come first and in the same order, so entry i belongs to row i;
  // read_elements relies on this, and further names may only be appended behind them. The vector
  // is complete before it is returned and const afterwards, which keeps the views held by
  // tag_names() valid.
  static const auto kNames = [] {
    std::vector<std::string> names;
    for (const ElementRow& row : kElements) names.push_back(fold_ascii(row.element));
    for (std::string_view other : {"bwf_time_reference_low", "bwf_time_reference_high", "embedder", "bwf_originator"}) {
      names.emplace_back(other);
    }
    return names;
  }();
  return kNames;
}

const TagNames& tag_names() {
  // Built from the static vector and not from a temporary, because the table stores views of its
  // strings.
  static const TagNames kTable(folded_tag_names());
  return kTable;
}

void read_elements(const Doc& doc, const OpenTagIndex& tags, Meta& meta) {
  // Each element's folded name and place in the table, once for every file.
  static const auto kSlots = [] {
    std::array<std::size_t, std::size(kElements)> slots;
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = tag_names().slot(folded_tag_names()[i]);
    return slots;
  }();
  const auto& names = folded_tag_names();
  // Rows are applied in table order, whatever the order in the document. With both FX_NAME and
  // FXNAME present, FXNAME is the value that stays, because its row comes later.
  for (std::size_t i = 0; i < std::size(kElements); ++i) {
    const ElementRow& row = kElements[i];
    auto value = tags.tag_at(doc, kSlots[i], names[i]);
    if (!value) continue;
    switch (row.rule) {
      case Rule::Replace: meta.set(row.key, *value); break;
      case Rule::KeepFirst: meta.set_if_empty(row.key, *value); break;
      case Rule::SourceAndOriginatorRef:
        // The explicit reference has its own row near the top of the table and has been applied by
        // now, so it is not displaced. When there was none, SOURCE "A" and musicPublisher "B" give
        // the reference "A", from the first row, and the source "B", from the last.
        meta.set_if_empty("BWOriginatorRef", *value);
        meta.set(row.key, *value);
        break;
    }
  }
}

// Joins the two 32-bit halves of the sample position into one decimal number and also stores both
// texts as they were found. Without a low half nothing is written, not even the high one.
void read_time_reference(const Doc& doc, const OpenTagIndex& tags, Meta& meta) {
  auto low = tags.tag(doc, "bwf_time_reference_low");
  if (!low) return;
  auto high = tags.tag(doc, "bwf_time_reference_high");
  auto low_number = parse_u32_decimal(*low);
  // A missing high half counts as 0, but one that is present and does not parse leaves the
  // combined value unset instead of giving a wrong position.
  std::optional<uint32_t> high_number = high ? parse_u32_decimal(*high) : std::optional<uint32_t>(0);
  if (low_number && high_number) {
    // The cast comes before the shift, since shifting a 32-bit value by 32 is undefined. High 1
    // and low 5 give 4294967296 + 5 = 4294967301.
    uint64_t samples = (static_cast<uint64_t>(*high_number) << 32) | *low_number;
    meta.set("BWTimeStamp", std::to_string(samples));
  }
  if (high) meta.set("[iXML] BWF Time Ref High", *high);
  meta.set("[iXML] BWF Time Ref Low", *low);
}

void read_embedder(const Doc& doc, const OpenTagIndex& tags, Meta& meta) {
  auto embedder = tags.tag(doc, "embedder");
  if (!embedder) return;
  auto originator = tags.tag(doc, "bwf_originator");
  // The originator is compared in its original spelling, so case counts here, unlike in element
  // names. As this pass follows read_elements, the embedder replaces a RecType taken from an
  // element.
  if (originator && originator->find("iZotope") != std::string::npos) meta.set("RecType", *embedder);
}

// One track of the list; index is empty when the track states none, and label already contains the
// index when there is one.
struct TrackEntry {
  std::string index;
  std::string label;
};

// A value that is present but empty counts as found and hides the second one. Both arguments are
// evaluated before the call, so the fallback lookup runs in either case.
std::optional<std::string> first_of(std::optional<std::string> a, std::optional<std::string> b) {
  return a ? std::move(a) : std::move(b);
}

// Builds one label per track plus a combined layout. If the list is missing, unclosed or yields no
// label, Meta is left untouched, and a count or layout taken from plain elements stays.
void read_track_list(const Doc& doc, Meta& meta) {
  // Searched without the ">" so that a list tag with attributes is found too, which the index of
  // plain tags would miss.
  auto list_tag = doc.folded.find("<track_list");
  if (list_tag == std::string_view::npos) return;
  auto list_tag_end = doc.folded.find('>', list_tag);
  if (list_tag_end == std::string_view::npos) return;
  std::size_t list_start = list_tag_end + 1;
  auto list_end = doc.folded.find("</track_list>", list_start);
  if (list_end == std::string_view::npos) return;

  // Searches stay inside the list; the next "</track>" is remembered so that a list of
  // unclosed tracks is walked in one pass instead of one scan per track.
  const std::string_view list = doc.folded.substr(0, list_end);
  constexpr std::string_view track_open = "<track";
  constexpr std::string_view track_close = "</track>";
  std::size_t next_close = 0;
  bool close_known = false;

  std::vector<TrackEntry> entries;
  std::size_t pos = list_start;
  while (true) {
    auto at = list.find(track_open, pos);
    if (at == std::string_view::npos) break;
    std::size_t after_name = at + track_open.size();
    // Passes over longer names such as "<track_count>", which also begin with "<track".
    if (after_name < list.size() && list[after_name] == '_') {
      pos = after_name;
      continue;
    }
    auto tag_end = list.find('>', at);
    if (tag_end == std::string_view::npos) break;
    std::size_t body_start = tag_end + 1;
    // Searches again only when the remembered closing tag lies before this body. Once a search has
    // found none, npos is kept, as no later start could find one either.
    if (!close_known || (next_close != std::string_view::npos && next_close < body_start)) {
      next_close = list.find(track_close, body_start);
      close_known = true;
    }
    // The opening tag on its own, for the attribute lookups; bounding it here keeps them from
    // picking up attributes of elements inside the track.
    Doc tag = doc.slice(at, tag_end + 1 - at);
    // A track with no closing tag after it gets an empty body, so just its attributes can
    // contribute.
    Doc body = next_close == std::string_view::npos ? doc.slice(body_start, 0)
                                                    : doc.slice(body_start, next_close - body_start);

    // Child elements come before attributes, and the channel index before the interleave index, so
    // a CHANNEL_INDEX attribute is used only when neither child element exists.
    std::string index = first_of(first_of(tag_in(body, "channel_index"), tag_in(body, "interleave_index")),
                                 first_of(extract_xml_attr(tag.text, "CHANNEL_INDEX"),
                                          extract_xml_attr(tag.text, "INTERLEAVE_INDEX")))
                            .value_or("");
    std::string name = first_of(tag_in(body, "name"), extract_xml_attr(tag.text, "NAME")).value_or("");
    std::string function =
        first_of(tag_in(body, "function"), extract_xml_attr(tag.text, "FUNCTION")).value_or("");

    // Index 1, name "Boom" and function "Mix" give "1:Boom=Mix". Without the function it is
    // "1:Boom", and a function alone gives "Mix" with no leading "=".
    std::string label;
    if (!index.empty()) label += index + ":";
    label += name;
    if (!function.empty()) {
      if (!label.empty()) label += '=';
      label += function;
    }
    if (!label.empty()) entries.push_back({std::move(index), std::move(label)});

    // Continues behind the closing tag. For an unclosed track it continues right behind the
    // opening tag, so tracks after it are still found.
    pos = next_close == std::string_view::npos ? body_start : next_close + track_close.size();
  }
  if (entries.empty()) return;

  // Replaces the count from a TRACK_COUNT element with the number of tracks that produced a label.
  meta.set("ixm|TrackCount", std::to_string(entries.size()));
  std::string layout;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    // A track without an index is numbered by its place among the labelled tracks, starting at 1.
    // Two tracks with the same key share one field, yet both remain in the layout.
    meta.set("[iXML] Track " + (entry.index.empty() ? std::to_string(i + 1) : entry.index), entry.label);
    if (i) layout += "; ";
    layout += entry.label;
  }
  meta.set("ixm|TrackLayout", layout);
}

}  // namespace

std::optional<std::string> extract_xml_tag(std::string_view doc, std::string_view name) {
  // Folds the whole text on each call, which suits a single lookup; for many names in one document
  // the index avoids the repeated work.
  std::string folded = fold_ascii(doc);
  return tag_in(Doc{doc, folded}, fold_ascii(name));
}

std::optional<std::string> extract_xml_attr(std::string_view tag_text, std::string_view name) {
  // An empty name would match everywhere without ever moving the search on.
  if (tag_text.empty() || name.empty()) return std::nullopt;
  const std::string folded = fold_ascii(tag_text);
  const std::string folded_name = fold_ascii(name);
  std::size_t from = 0;
  while (true) {
    auto at = std::string_view(folded).find(folded_name, from);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + folded_name.size();
    // Set before the checks, so each `continue` resumes behind this match and the loop is sure to
    // advance.
    from = i;
    // The name must start the text or follow "<" or white space. Looking for NAME in `<TRACK
    // FILENAME="a" NAME="b">`, the match inside FILENAME is refused and "b" is returned.
    if (at != 0 && tag_text[at - 1] != '<' && !is_xml_space(tag_text[at - 1])) continue;
    while (i < tag_text.size() && is_xml_space(tag_text[i])) ++i;
    // Also refuses longer names that merely begin with this one, since "=" has to follow directly
    // or after white space.
    if (i >= tag_text.size() || tag_text[i] != '=') continue;
    ++i;
    while (i < tag_text.size() && is_xml_space(tag_text[i])) ++i;
    if (i >= tag_text.size()) return std::nullopt;
    char quote = tag_text[i];
    // An unquoted value is not accepted; the search goes on to the next occurrence of the name.
    if (quote != '"' && quote != '\'') continue;
    // The value ends at the same kind of quote that opened it, so an apostrophe may stand inside
    // double quotes.
    auto close = tag_text.find(quote, i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return strip_control_chars(tag_text.substr(i + 1, close - i - 1));
  }
}

void parse_ixml(std::string_view body, Meta& meta) {
  // An owned copy that lives until the function returns; doc and the index hold views into it and
  // into its folded twin.
  const std::string text = safe_str(body);
  if (text.empty()) return;

  if (text.size() <= kRawCopyLimit) {
    meta.set("[iXML] Raw", text);
  } else {
    // text[cut] exists because the text is longer than the limit. Stepping back over UTF-8
    // continuation bytes keeps a character from being split: if a three-byte character starts at
    // 4095, byte 4096 is a continuation, so the cut moves to 4095 and the character is left out
    // whole.
    std::size_t cut = kRawCopyLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    meta.set("[iXML] Raw", text.substr(0, cut) + "...");
  }

  const std::string folded = fold_ascii(text);
  const Doc doc{text, folded};
  const OpenTagIndex tags(doc.folded, tag_names());
  // Has to come before read_elements: run later, its set-if-empty writes could not supply the FX
  // name ahead of the KeepFirst rows.
  read_steinberg_attributes(doc, meta);
  read_elements(doc, tags, meta);
  read_time_reference(doc, tags, meta);
  read_embedder(doc, tags, meta);
  // Comes after read_elements so that the count and layout worked out from the track list replace
  // the ones stated in plain elements.
  read_track_list(doc, meta);
}

}  // namespace quillmar::probe_reader
