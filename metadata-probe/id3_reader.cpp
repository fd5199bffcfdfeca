/*
 * Turns the body of an ID3v2 tag, or a fixed-size ID3v1 tag, into fields of a Meta. parse_id3v2
 * finds the bounds of the frames, walks them in file order, takes off what wraps their data and
 * hands each one to read_frame, which passes on user texts, comments and lyrics and looks up the
 * remaining ids in a table. Frame values replace what the Meta holds, apart from the ranked
 * comments, while parse_id3v1 only fills gaps, so for ID3v2 to win over ID3v1 either order of
 * calls will do. The one piece of shared state is the interface language, an atomic index that
 * decides which comment is preferred; set it before parsing for it to count.
 */
#include "metadata-probe/id3_reader.h"
#include "metadata-probe/probe_reader_common.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <iterator>
#include <optional>
#include <vector>

namespace quillmar::probe_reader {

namespace {

// Three bytes of marker, two of version, one of flags and four of size.
constexpr std::size_t kTagHeaderSize = 10;
// Versions 2.3 and 2.4: a four-byte id, a four-byte size and two flag bytes.
constexpr std::size_t kFrameHeaderSize = 10;
// Version 2.2: a three-byte id and a three-byte size, with no flags.
constexpr std::size_t kV2FrameHeaderSize = 6;

// Folds `width` bytes, high byte first, into one number: 00 00 01 02 gives 258. The result has 32
// bits, so a width above 4 would push the leading bytes out.
uint32_t read_be(std::string_view bytes, std::size_t at, std::size_t width) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | byte_at(bytes, at + i);
  return value;
}

// In ID3v2, 0 is ISO-8859-1 and 3 is UTF-8. Each other value, unknown ones included, is handled as
// two-byte units by the callers.
bool is_single_byte_encoding(uint8_t encoding) { return encoding == 0 || encoding == 3; }

// `at` counts from the start of the data searched, not from the offset where the search began, so
// the text that follows starts at `at + width`.
struct Terminator {
  std::size_t at;
  std::size_t width;
};

// The end of a description inside frame data: the first zero byte for the single-byte
// encodings, otherwise the first zero unit at an even distance from `from` (a zero high
// byte of the last character must not be mistaken for it).
std::optional<Terminator> find_terminator(uint8_t encoding, std::string_view data, std::size_t from) {
  if (from > data.size()) return std::nullopt;
  if (is_single_byte_encoding(encoding)) {
    auto at = data.find('\0', from);
    if (at == std::string_view::npos) return std::nullopt;
    return Terminator{at, 1};
  }
  // Stepping by two keeps the pairs aligned. In 41 00 00 00 the pairs are (41 00) and (00 00), so
  // the end is at 2; a search byte by byte would stop at 1 and cut the letter in half. A single
  // odd byte at the end is not looked at.
  for (std::size_t i = from; i + 1 < data.size(); i += 2) {
    if (data[i] == '\0' && data[i + 1] == '\0') return Terminator{i, 2};
  }
  return std::nullopt;
}

// Returns a view into the same bytes, so the text passed in must outlive the result. A text of
// white space alone comes back empty.
std::string_view trim_ascii_whitespace(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The id is in the four-letter form of versions 2.3 and 2.4; 2.2 ids are translated before the
// lookup. The table is not sorted, so it has to be searched row by row.
struct TextFrame {
  std::string_view id;
  std::string_view key;
};

// The standard text frames of the full reader; a later frame of the same key replaces.
constexpr std::array<TextFrame, 42> kTextFrames{{
    {"TALB", "CDTitle"},
    {"TBPM", "BPM"},
    {"TCAT", "Category"},
    {"TCOM", "Composer"},
    {"TCON", "Category"},
    {"TCOP", "Publisher"},
    {"TDAT", "TrackYear"},
    {"TDES", "Description"},
    {"TDOR", "ReleaseDate"},
    {"TDRC", "CreationDate"},
    {"TDRL", "ReleaseDate"},
    {"TDTG", "[ID3] Tagging Time"},
    {"TRSN", "[ID3] Radio Station"},
    {"TSSE", "[ID3] Encoding Settings"},
    {"TENC", "[ID3] Encoded By"},
    {"TEXT", "Lyrics"},
    {"TGID", "[ID3] Podcast ID"},
    {"TIPL", "[ID3] Involved People"},
    {"TIT1", "[ID3] Grouping"},
    {"TIT2", "TrackTitle"},
    {"TIT3", "Description"},
    {"TKEY", "Key"},
    {"TKWD", "Keywords"},
    {"TLAN", "[ID3] Language"},
    {"TLEN", "[ID3] Length (ms)"},
    {"TMCL", "[ID3] Musician Credits"},
    {"TMED", "RecMedium"},
    {"TSST", "SubCategory"},
    {"TMOO", "Mood"},
    {"TOAL", "[ID3] Original Album"},
    {"TOFN", "Filename"},
    {"TOPE", "Artist"},
    {"TOWN", "[ID3] File Owner"},
    {"TPE1", "Artist"},
    {"TPE2", "[ID3] Album Artist"},
    {"TPE3", "Conductor"},
    {"TPE4", "Arranger"},
    {"TPOS", "Index"},
    {"TPUB", "Publisher"},
    {"TRCK", "Track"},
    {"TSRC", "ISRC"},
    {"TYER", "TrackYear"},
}};

// `name` has to be in the form description_lookup_name produces. A row with a lower-case letter or
// a "-" could not be matched.
struct Description {
  std::string_view name;
  std::string_view key;
};

// User text descriptions, upper-cased with "-" turned into "_".
constexpr Description kDescriptions[] = {
    {"ARRANGER", "Arranger"},
    {"BPM", "BPM"},
    {"BRIGHTNESS", "Brightness"},
    {"CATEGORY", "Category"},
    {"CATEGORY_TR", "Category_tr"},
    {"CATEGORY_ZH", "Category_tr"},
    {"CATEGORYFULL", "CategoryFull"},
    {"CATEGORY_FULL", "CategoryFull"},
    {"CATEGORYFULL_TR", "CategoryFull_tr"},
    {"CATEGORYFULL_ZH", "CategoryFull_tr"},
    {"CATEGORY_FULL_TR", "CategoryFull_tr"},
    {"CATEGORY_FULL_ZH", "CategoryFull_tr"},
    {"CATID", "CatID"},
    {"CATEGORY_ID", "CatID"},
    {"CDDESCRIPTION", "CDDescription"},
    {"CD_DESCRIPTION", "CDDescription"},
    {"CDTITLE", "CDTitle"},
    {"CD_TITLE", "CDTitle"},
    {"DESCRIPTION", "Description"},
    {"DESCRIPTION_TR", "Description_tr"},
    {"DESCRIPTION_ZH", "Description_tr"},
    {"DESIGNER", "Designer"},
    {"ERA", "Era"},
    {"FEATUREDINSTRUMENT", "FeaturedInstrument"},
    {"FEATURED_INSTRUMENT", "FeaturedInstrument"},
    {"FXNAME", "FXName"},
    {"FX_NAME", "FXName"},
    {"FXNAME_TR", "FXName_tr"},
    {"FXNAME_ZH", "FXName_tr"},
    {"GPS_ALTITUDE", "GPSAlt"},
    {"GPS_LATITUDE", "GPSLat"},
    {"GPS_LONGITUDE", "GPSLon"},
    {"INDEX", "Index"},
    {"ISRC", "ISRC"},
    {"ISWC", "ISWC"},
    {"KEY", "Key"},
    {"KEYWORDS", "Keywords"},
    {"KEYWORDS_TR", "Keywords_tr"},
    {"KEYWORDS_ZH", "Keywords_tr"},
    {"LIBRARY", "Library"},
    {"LOCATION", "Location"},
    {"RECORDINGLOCATION", "Location"},
    {"RECORDING_LOCATION", "Location"},
    {"LONGID", "LongID"},
    {"LONG_ID", "LongID"},
    {"LYRICS", "Lyrics"},
    {"MANUFACTURER", "Manufacturer"},
    {"MICPERSPECTIVE", "MicPerspective"},
    {"MIC_PERSPECTIVE", "MicPerspective"},
    {"MICROPHONEPERSPECTIVE", "MicPerspective"},
    {"MICROPHONE_PERSPECTIVE", "MicPerspective"},
    {"MIC", "Microphone"},
    {"MICROPHONE", "Microphone"},
    {"MODIFICATIONDATE", "ModificationDate"},
    {"MODIFICATION_DATE", "ModificationDate"},
    {"MOOD", "Mood"},
    {"NOTES", "Notes"},
    {"OPENUSER", "OpenUser"},
    {"OPEN_USER", "OpenUser"},
    {"PERFORMER", "Performer"},
    {"POPULARITY", "Popularity"},
    {"RATING", "Rating"},
    {"RECMEDIUM", "RecMedium"},
    {"REC_MEDIUM", "RecMedium"},
    {"SOURCEMEDIA", "RecMedium"},
    {"SOURCE_MEDIA", "RecMedium"},
    {"RECORDIST", "Recordist"},
    {"RECORDEDBY", "Recordist"},
    {"RECORDED_BY", "Recordist"},
    {"RECTYPE", "RecType"},
    {"RECORDTYPE", "RecType"},
    {"RECORD_TYPE", "RecType"},
    {"RELEASEDATE", "ReleaseDate"},
    {"RELEASE_DATE", "ReleaseDate"},
    {"SCANNEDDATE", "ScannedDate"},
    {"SCANNED_DATE", "ScannedDate"},
    {"SHOOTDATE", "ShootDate"},
    {"SHOOT_DATE", "ShootDate"},
    {"SHORTID", "ShortID"},
    {"SHORT_ID", "ShortID"},
    {"SHOW", "Show"},
    {"SHOW_CATEGORY", "ShowCategory"},
    {"SHOWSUBCATEGORY", "ShowSubCategory"},
    {"SHOW_SUBCATEGORY", "ShowSubCategory"},
    {"SOURCE", "Source"},
    {"SUBCATEGORY", "SubCategory"},
    {"SUBCATEGORY_TR", "SubCategory_tr"},
    {"SUBCATEGORY_ZH", "SubCategory_tr"},
    {"TEMPO", "Tempo"},
    {"TITLE", "TrackTitle"},
    {"SONGTITLE", "TrackTitle"},
    {"SONG_TITLE", "TrackTitle"},
    {"TRACKTITLE", "TrackTitle"},
    {"TRACK_TITLE", "TrackTitle"},
    {"ULTRASONICS", "Ultrasonics"},
    {"USAGE", "Usage"},
    {"USERCATEGORY", "UserCategory"},
    {"USER_CATEGORY", "UserCategory"},
    {"VENDOR", "Vendor"},
    {"VENDORCATEGORY", "VendorCategory"},
    {"VENDOR_CATEGORY", "VendorCategory"},
    {"VERSION", "Version"},
    {"VOLUME", "Volume"},
};

// Compares whole names exactly; the caller has already settled case, hyphens and spaces.
std::optional<std::string_view> find_description(std::string_view name) {
  for (const auto& row : kDescriptions) {
    if (row.name == name) return row.key;
  }
  return std::nullopt;
}

// Descriptions written with spaces in place of every "_" are accepted too, except the
// two category names and the translated columns.
bool accepts_spaced_form(std::string_view name) {
  // `name` arrives with its spaces already replaced. "FX NAME" comes as "FX_NAME" and is accepted,
  // while "CATEGORY ID" comes as "CATEGORY_ID" and is refused here, although the same name written
  // with an underscore is found in the table.
  if (name.find('_') == std::string_view::npos) return false;
  if (name == "CATEGORY_FULL" || name == "CATEGORY_ID") return false;
  return !name.ends_with("_TR") && !name.ends_with("_ZH");
}

// Upper-cases a description for the table lookup and turns "-" into "_". Upper-casing is
// Unicode's, and a few non-ASCII letters have an ASCII upper-case form (dotless ı, long ſ,
// ß, the Latin ligatures); every other non-ASCII character is kept, as it cannot match the
// ASCII table anyway.
std::string description_lookup_name(std::string_view description) {
  static constexpr std::pair<std::string_view, std::string_view> kAsciiUpper[] = {
      {"\xC4\xB1", "I"},       {"\xC5\xBF", "S"},       {"\xC3\x9F", "SS"},      {"\xEF\xAC\x80", "FF"},
      {"\xEF\xAC\x81", "FI"},  {"\xEF\xAC\x82", "FL"},  {"\xEF\xAC\x83", "FFI"}, {"\xEF\xAC\x84", "FFL"},
      {"\xEF\xAC\x85", "ST"},  {"\xEF\xAC\x86", "ST"},
  };
  std::string out;
  out.reserve(description.size());
  std::size_t i = 0;
  while (i < description.size()) {
    char c = description[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      ++i;
      continue;
    }
    bool mapped = false;
    for (const auto& [from, to] : kAsciiUpper) {
      if (description.substr(i).starts_with(from)) {
        out += to;
        i += from.size();
        mapped = true;
        break;
      }
    }
    // Copies one byte only. The remaining bytes of the character are also 0x80 or above and come
    // through here on the next rounds, so the character stays whole.
    if (!mapped) out += description[i++];
  }
  return out;
}

// Finds the field for a user text description. "Fx-Name" becomes "FX_NAME" and is looked up
// directly; "fx name" becomes "FX NAME", then "FX_NAME", and must also pass accepts_spaced_form.
// Nothing is returned for an unknown description, and the caller then files the value under a
// bracketed key.
std::optional<std::string_view> user_text_key(std::string_view description) {
  std::string name = description_lookup_name(description);
  // A name with both a space and an underscore is looked up unchanged, and as no row contains a
  // space it is not found. Only names spaced throughout go on to the replacement.
  if (name.find(' ') == std::string::npos || name.find('_') != std::string::npos) return find_description(name);
  std::replace(name.begin(), name.end(), ' ', '_');
  if (!accepts_spaced_form(name)) return std::nullopt;
  return find_description(name);
}

void read_user_text(std::string_view data, Meta& meta) {
  uint8_t encoding = byte_at(data, 0);
  // Taking off the encoding byte first makes the description start at offset 0, which is where
  // find_terminator starts counting its pairs. The caller has checked that there are at least
  // three bytes.
  std::string_view rest = data.substr(1);
  // Without a terminator the whole rest counts as the description, the value stays empty and the
  // frame sets nothing.
  std::string_view description_bytes = rest;
  std::string_view value_bytes;
  if (auto terminator = find_terminator(encoding, rest, 0)) {
    description_bytes = rest.substr(0, terminator->at);
    value_bytes = rest.substr(terminator->at + terminator->width);
  }
  std::string description = strip_control_chars(decode_id3_text_payload(encoding, description_bytes));
  std::string value = strip_control_chars(decode_id3_text_payload(encoding, value_bytes));
  // Leaving before the set keeps an empty frame from wiping out a value read earlier.
  if (value.empty()) return;
  if (auto key = user_text_key(description)) {
    meta.set(*key, value);
  } else {
    // The description keeps its own spelling here, not the lookup form. With an empty description
    // the key is "[TXXX] TXXX", so several such frames in one tag share it and the last one stays.
    meta.set("[TXXX] " + (description.empty() ? std::string("TXXX") : description), value);
  }
}

// The text after COMM's or USLT's encoding byte, language code and content descriptor.
std::optional<std::string_view> text_after_descriptor(std::string_view data) {
  // Byte 0 is the encoding and bytes 1 to 3 are the language code, so the descriptor starts at 4.
  // The returned text may be empty; nothing is returned only when the descriptor has no end.
  auto terminator = find_terminator(byte_at(data, 0), data, 4);
  if (!terminator) return std::nullopt;
  return data.substr(terminator->at + terminator->width);
}

// The interface languages by their two-letter codes, with the ISO 639-2 codes a COMM frame
// names them by (the terminology and the bibliographic form).
struct CommentLanguage {
  std::string_view code;
  // Languages with a single code repeat it, so a comparison can run over both entries without a
  // special case. The codes must be lower case, as is_interface_language lowers only the tag's
  // side.
  std::string_view id3[2];
};
constexpr CommentLanguage kCommentLanguages[] = {
    {"zh", {"zho", "chi"}}, {"en", {"eng", "eng"}}, {"ja", {"jpn", "jpn"}}, {"ko", {"kor", "kor"}},
    {"de", {"deu", "ger"}}, {"fr", {"fra", "fre"}}, {"es", {"spa", "spa"}}, {"it", {"ita", "ita"}},
    {"pt", {"por", "por"}}, {"ru", {"rus", "rus"}}, {"nl", {"nld", "dut"}}, {"sv", {"swe", "swe"}},
    {"pl", {"pol", "pol"}}, {"tr", {"tur", "tur"}}, {"uk", {"ukr", "ukr"}},
};
// The entry of the interface language, -1 for none; set by the GUI thread, read by the
// import's workers.
std::atomic<int> interface_language{-1};

// Changes A to Z only and does not depend on the locale; bytes of non-ASCII characters pass
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The ranks of the comments seen so far in one tag (lower wins); a description rank below 0
// means not yet decided whether the tag may set the description at all.
constexpr int kNoComment = 4;
// Made anew for each tag by parse_id3v2 and handed down to each comment, so ranks from one tag do
// not affect the next. Real ranks run from 0 to 3, so the starting value 4 loses to the first
// usable comment.
struct CommentPick {
  int comment_rank = kNoComment;
  int description_rank = -1;
};

std::string decode_trimmed(uint8_t encoding, std::string_view payload) {
  // White space is trimmed before control characters are stripped. The decoded temporary lives
  // until the end of the full expression, so the trimmed view is still valid while
  // strip_control_chars reads it.
  return strip_control_chars(trim_ascii_whitespace(decode_id3_text_payload(encoding, payload)));
}

// Encoders store their own data in comments with a descriptor of their own ("iTunNORM",
// "iTunSMPB", "iTunPGAP", "iTunes_CDDB_IDs", ...): numbers no user wrote.
bool is_machine_comment(std::string_view descriptor) {
  constexpr std::string_view kEncoderPrefix = "itun";
  // Must come before the loop, which indexes the descriptor as far as the prefix is long.
  if (descriptor.size() < kEncoderPrefix.size()) return false;
  for (std::size_t i = 0; i < kEncoderPrefix.size(); ++i) {
    char c = descriptor[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kEncoderPrefix[i]) return false;
  }
  return true;
}

// Which comment of a tag is the user's: one in the interface language beats one in another,
// then one with an empty descriptor beats one with a descriptor; among equals the
// description keeps the first and the comment field the last.
void read_comment(std::string_view data, Meta& meta, CommentPick& pick) {
  const uint8_t encoding = byte_at(data, 0);
  // The position is needed here to cut out the descriptor; text_after_descriptor repeats the same
  // search for the text behind it.
  auto terminator = find_terminator(encoding, data, 4);
  if (!terminator) return;
  auto text_bytes = text_after_descriptor(data);
  if (!text_bytes || text_bytes->empty()) return;
  const std::string descriptor =
      decode_trimmed(encoding, data.substr(4, terminator->at - 4));
  // Leaves before a rank is given, so an encoder's numbers cannot push out a comment the user
  // wrote. The empty text below is dropped early for the same reason.
  if (is_machine_comment(descriptor)) return;
  std::string text = decode_trimmed(encoding, *text_bytes);
  if (text.empty()) return;
  // 0 is the interface language without a descriptor, 1 the same with one, 2 another language
  // without a descriptor, 3 another language with one. With German as the interface language,
  // "deu" with a descriptor ranks 1 and beats "eng" without one, which ranks 2.
  const int rank = (is_interface_language(data.substr(1, 3)) ? 0 : 2) + (descriptor.empty() ? 0 : 1);
  // Equal ranks pass here but not in the description's test below. Two comments A and B of rank 2,
  // in that order, leave B in UserComments and A in Description.
  if (rank <= pick.comment_rank) {
    meta.set("UserComments", text);
    pick.comment_rank = rank;
  }
  // Asked until the tag gets leave to set the description, and not after that. Otherwise the
  // description set by the first comment would look like one from elsewhere and keep a
  // better-ranked comment out.
  if (pick.description_rank < 0) {
    // A description from elsewhere (the bext chunk, an earlier tag) stays.
    if (meta.contains("Description") || meta.contains("BWDescription")) return;
    pick.description_rank = kNoComment;
  }
  if (rank < pick.description_rank) {
    meta.set("Description", text);
    pick.description_rank = rank;
  }
}

// Lyrics are not ranked by language as comments are: with several such frames, the last one read
// is kept.
void read_lyrics(std::string_view data, Meta& meta) {
  uint8_t encoding = byte_at(data, 0);
  auto text_bytes = text_after_descriptor(data);
  meta.set("Lyrics", decode_trimmed(encoding, text_bytes ? *text_bytes : data.substr(1)));
}

// Routes one frame by its id. TXXX and COMM frames too short for their own readers fall through,
// find no row in the table and are dropped; a short USLT frame is read as plain text instead.
void read_frame(std::string_view id, std::string_view data, Meta& meta, CommentPick& pick) {
  if (id == "TXXX" && data.size() >= 3) return read_user_text(data, meta);
  if (id == "COMM" && data.size() >= 5) return read_comment(data, meta, pick);
  if (id == "USLT" && data.size() >= 5) return read_lyrics(data, meta);
  // A text frame needs its encoding byte and at least one byte of text.
  if (data.size() < 2) return;
  std::string_view key;
  if (id == "USLT") {
    key = "Lyrics";
  } else {
    for (const auto& frame : kTextFrames) {
      if (frame.id == id) {
        key = frame.key;
        break;
      }
    }
  }
  if (key.empty()) return;
  std::string text = decode_id3_text_payload(byte_at(data, 0), data.substr(1));
  // Only TCON holds coded genres. TCAT also ends up in Category, but its text is stored as it
  // stands.
  meta.set(key, id == "TCON" ? id3_genre_text(text) : text);
}

// Version 2.2 frames by the version 3 frame they became.
constexpr std::pair<std::string_view, std::string_view> kV22Frames[] = {
    {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
    {"TP4", "TPE4"}, {"TAL", "TALB"}, {"TCO", "TCON"}, {"TCM", "TCOM"}, {"TYE", "TYER"}, {"TDA", "TDAT"},
    {"TRK", "TRCK"}, {"TPA", "TPOS"}, {"TBP", "TBPM"}, {"TCR", "TCOP"}, {"TPB", "TPUB"}, {"TEN", "TENC"},
    {"TSS", "TSSE"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"},
    {"TOT", "TOAL"}, {"TOF", "TOFN"}, {"TRC", "TSRC"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"COM", "COMM"},
    {"ULT", "USLT"},
};

// An empty result means the frame has no counterpart here and is to be skipped. The returned id
// points into the constant table, so it does not depend on the tag's bytes.
std::string_view v3_frame_id(std::string_view v22_id) {
  for (const auto& [old_id, id] : kV22Frames) {
    if (old_id == v22_id) return id;
  }
  return {};
}

// The genre list of ID3v1 and the extensions every tagger knows (0 to 191).
constexpr std::string_view kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer",
    "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock",
    "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam",
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet",
    "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
    "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap",
    "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue",
    "Salsa", "Thrash Metal", "Anime", "JPop", "Synthpop", "Abstract", "Art Rock", "Baroque", "Bhangra",
    "Big Beat", "Breakbeat", "Chillout", "Downtempo", "Dub", "EBM", "Eclectic", "Electro", "Electroclash",
    "Emo", "Experimental", "Garage", "Global", "IDM", "Illbient", "Industro-Goth", "Jam Band", "Krautrock",
    "Leftfield", "Lounge", "Math Rock", "New Romantic", "Nu-Breakz", "Post-Punk", "Post-Rock", "Psytrance",
    "Shoegaze", "Space Rock", "Trop Rock", "World Music", "Neoclassical", "Audiobook", "Audio Theatre",
    "Neue Deutsche Welle", "Podcast", "Indie Rock", "G-Funk", "Dubstep", "Garage Rock", "Psybient",
};
// A genre's number is its place in the list, so one lost or doubled row would shift all names
// after it. This catches a wrong count, but not two rows swapped.
static_assert(std::size(kGenres) == 192);

std::optional<std::string_view> genre_by_number(std::string_view digits) {
  // Three digits at most keep the number to 999, so it cannot overflow. Leading zeros are
  // accepted: "17" and "017" both give "Rock".
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  unsigned number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number >= std::size(kGenres)) return std::nullopt;
  return kGenres[number];
}

}  // namespace

// Drops one zero byte after each FF: FF 00 E0 becomes FF E0. Both bytes of a pair are consumed
// together, so FF 00 00 becomes FF 00 and the second zero is kept as data. An FF at the very end
// stays.
std::string unsynchronise_id3_body(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    out += bytes[i];
    if (byte_at(bytes, i) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == '\0') {
      i += 2;
    } else {
      ++i;
    }
  }
  return out;
}

std::string decode_id3_text_payload(uint8_t encoding, std::string_view payload) {
  if (payload.empty()) return {};
  if (is_single_byte_encoding(encoding)) return safe_str(payload);

  // Encoding 2 is big-endian by definition. For the others little-endian is the assumption when
  // there is no byte order mark; a mark overrides it either way and is taken off the text.
  bool little_endian = encoding != 2;
  if (payload.size() >= 2) {
    uint8_t first = byte_at(payload, 0), second = byte_at(payload, 1);
    if (first == 0xFF && second == 0xFE) {
      little_endian = true;
      payload.remove_prefix(2);
    } else if (first == 0xFE && second == 0xFF) {
      little_endian = false;
      payload.remove_prefix(2);
    }
  }
  std::string out;
  out.reserve(payload.size());
  // An odd byte left at the end forms no unit and is ignored.
  for (std::size_t i = 0; i + 1 < payload.size(); i += 2) {
    uint8_t a = byte_at(payload, i), b = byte_at(payload, i + 1);
    uint32_t unit = little_endian ? (static_cast<uint32_t>(b) << 8 | a) : (static_cast<uint32_t>(a) << 8 | b);
    // Text ends at the first zero unit, so of several values separated by zeros in a two-byte
    // encoding only the first is kept.
    if (unit == 0) break;
    // Surrogates are dropped: characters beyond the Basic Multilingual Plane are lost.
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    append_utf8(out, unit);
  }
  return strip_control_chars(out);
}

std::size_t skip_id3_extended_header(int major_version, std::string_view tag, std::size_t position,
                                     std::size_t end) {
  end = std::min(end, tag.size());
  if (position > end) return end;
  if (end - position < 4) return position;
  // In version 2.4 the size is synchsafe and covers the whole extended header; before that it is a
  // plain number that leaves out its own four bytes. A 2.3 size of 6 therefore skips 10 bytes,
  // from position 10 to 20.
  uint64_t size = major_version == 4 ? synchsafe32(tag, position) : uint64_t{read_be(tag, position, 4)} + 4;
  // Added in 64 bits and capped at `end`, so an oversized header leaves an empty frame area and
  // not a position outside the tag.
  return static_cast<std::size_t>(std::min<uint64_t>(uint64_t{position} + size, end));
}

std::string id3_genre_text(std::string_view value) {
  if (auto name = genre_by_number(value)) return std::string(*name);
  std::vector<std::string_view> names;
  std::string_view rest = value;
  // Takes "(number)" groups from the front: "(17)(RX)" gives "Rock; Remix". The first group that
  // is no known genre ends the loop and stays in `rest` with its brackets.
  while (rest.starts_with('(') && !rest.starts_with("((")) {
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) break;
    const std::string_view inner = rest.substr(1, close - 1);
    std::optional<std::string_view> name = genre_by_number(inner);
    if (!name && inner == "RX") name = "Remix";
    if (!name && inner == "CR") name = "Cover";
    if (!name) break;
    names.push_back(*name);
    rest.remove_prefix(close + 1);
  }
  // With no group recognised the text is returned unchanged, a leading "((" included.
  if (names.empty()) return std::string(value);
  // "((" escapes a text that starts with "("; a text after the numbers refines the last one.
  if (rest.starts_with("((")) rest.remove_prefix(1);
  // "(4)(17)Indie" collects Disco and Rock, then Indie takes the place of Rock, giving "Disco;
  // Indie".
  if (!rest.empty()) names.back() = rest;
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += "; ";
    out += name;
  }
  return out;
}

bool is_id3_frame_id_char(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Chooses between two readings of the size field, since some taggers write plain sizes in version
// 2.4 tags. The bytes 00 00 01 00 are 256 read plainly and 128 read as synchsafe; up to 127 both
// readings agree. The version's own reading is tried first, and the other is taken only if it
// alone leads to a believable next position.
std::optional<uint64_t> id3_frame_size(int major_version, std::string_view area, std::size_t at) {
  // The first comparison keeps the unsigned subtraction in the second from wrapping.
  if (area.size() < at || area.size() - at < kFrameHeaderSize) return std::nullopt;
  auto frame_at = [&](std::size_t where) {
    if (area.size() - where < 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
      if (!is_id3_frame_id_char(byte_at(area, where + i))) return false;
    }
    return true;
  };
  const uint64_t rest = area.size() - at - kFrameHeaderSize;
  const uint64_t plain = be32(area, at + 4);
  const uint64_t safe = synchsafe32(area, at + 4);
  const uint64_t primary = major_version == 4 ? safe : plain;
  const uint64_t alternative = major_version == 4 ? plain : safe;
  // A size is believable when the frame ends exactly at the end of the area, before zero fill or
  // before another frame id. The check against `rest` comes first, as it keeps `next` within the
  // area for the reads after it.
  auto followed = [&](uint64_t size) {
    if (size < 1 || size > rest) return false;
    const std::size_t next = at + kFrameHeaderSize + static_cast<std::size_t>(size);
    return next == area.size() || area[next] == '\0' || frame_at(next);
  };
  if (followed(primary)) return primary;
  if (alternative != primary && followed(alternative)) return alternative;
  // Neither reading is followed by anything known, but the version's own one fits, so this frame
  // can still be read. If it does not fit, nothing is returned and the caller stops its walk.
  if (primary <= rest) return primary;
  return std::nullopt;
}

void set_interface_language(std::string_view code) {
  // "zh-CN", "zh_TW" and "ZH" name the same language as "zh".
  std::string base;
  for (const char c : code.substr(0, code.find_first_of("-_"))) base += ascii_lower(c);
  // A language not in the table stores -1, which also clears an earlier choice; comments are then
  // ranked by descriptor alone.
  int found = -1;
  for (std::size_t i = 0; i < std::size(kCommentLanguages); ++i) {
    if (kCommentLanguages[i].code == base) found = static_cast<int>(i);
  }
  // Relaxed order is enough because the index is the only thing shared: the table it points into
  // is constant.
  interface_language.store(found, std::memory_order_relaxed);
}

bool is_interface_language(std::string_view id3_language) {
  // Loaded once into a local, so the value checked below is the value used as the index even if
  // the language changes meanwhile.
  const int index = interface_language.load(std::memory_order_relaxed);
  if (index < 0 || id3_language.size() != 3) return false;
  for (const std::string_view code : kCommentLanguages[index].id3) {
    bool same = true;
    for (std::size_t i = 0; i < 3; ++i) same = same && ascii_lower(id3_language[i]) == code[i];
    if (same) return true;
  }
  return false;
}

void parse_id3v2(std::string_view body, Meta& meta) {
  if (body.size() < kTagHeaderSize || !body.starts_with("ID3")) return;
  const int major = byte_at(body, 3);
  const uint8_t flags = byte_at(body, 5);
  // The stored size leaves out the tag header, hence the addition. The cap lets a truncated tag be
  // read as far as it goes, and as the body has at least 10 bytes, tag_end cannot fall below the
  // header.
  const std::size_t tag_end =
      static_cast<std::size_t>(std::min<uint64_t>(kTagHeaderSize + uint64_t{synchsafe32(body, 6)}, body.size()));

  std::size_t frames_start = kTagHeaderSize;
  // 14 is the tag header plus the four bytes of the extended header's size field.
  if ((flags & 0x40) && tag_end >= 14) frames_start = skip_id3_extended_header(major, body, frames_start, tag_end);
  std::string_view area = body.substr(frames_start, tag_end - frames_start);
  // Owns the bytes `area` views once they are rewritten, so it has to live as long as the frame
  // loop.
  std::string unsynchronised;
  if (flags & 0x80) {
    unsynchronised = unsynchronise_id3_body(area);
    area = unsynchronised;
  }

  const bool v22 = major == 2;
  const std::size_t header = v22 ? kV2FrameHeaderSize : kFrameHeaderSize;
  std::size_t pos = 0;
  // Holds one frame's rewritten data at a time. It is overwritten by the next such frame, so
  // `data` must not be kept beyond the read_frame call.
  std::string frame_copy;
  CommentPick comment_pick;
  // Each size is checked against what is left before `pos` moves, so `pos` stays within the area
  // and the subtraction cannot wrap.
  while (area.size() - pos >= header) {
    std::string_view id = area.substr(pos, v22 ? 3 : 4);
    // Zero fill (padding) or bytes that are no frame: the frames are over.
    if (!std::all_of(id.begin(), id.end(), [](char c) { return is_id3_frame_id_char(static_cast<uint8_t>(c)); })) {
      break;
    }
    std::optional<uint64_t> size = v22 ? std::optional<uint64_t>(be24(area, pos + 3)) : id3_frame_size(major, area, pos);
    const std::size_t data_start = pos + header;
    if (!size || *size > area.size() - data_start) break;
    // An empty frame (some taggers write an empty first TENC) carries nothing; the frames
    // after it still count.
    std::string_view data = area.substr(data_start, static_cast<std::size_t>(*size));
    const uint8_t format_flags = v22 ? 0 : byte_at(area, pos + 9);
    // Moved on before any of the skips below, so that each `continue` goes to the next frame and
    // not round the same one again.
    pos = data_start + static_cast<std::size_t>(*size);
    if (data.empty()) continue;
    if (v22) {
      id = v3_frame_id(id);
      if (id.empty()) continue;
    }

    if (major == 4) {
      if (format_flags & (0x08 | 0x04)) continue;  // compressed or encrypted
      // A grouping byte and a four-byte data length can stand before the real data; with both
      // flags set, 5 bytes are taken off. Left in place, the first of them would be read as the
      // text encoding.
      std::size_t prefix = ((format_flags & 0x40) ? 1 : 0) + ((format_flags & 0x01) ? 4 : 0);
      if (data.size() < prefix) continue;
      data.remove_prefix(prefix);
      if (format_flags & 0x02) {
        frame_copy = unsynchronise_id3_body(data);
        data = frame_copy;
      }
    }
    read_frame(id, data, meta, comment_pick);
  }
}

void parse_id3v1(std::string_view tag, Meta& meta) {
  // The fixed offsets below reach up to byte 127, so the size is checked before any of them is
  // used.
  if (tag.size() != kId3v1TagSize || !tag.starts_with("TAG")) return;
  // Fixed fields, padded with zero bytes or spaces, in ISO-8859-1 (or UTF-8 from newer
  // taggers, which safe_str keeps).
  meta.set_if_empty("TrackTitle", safe_str(tag.substr(3, 30)));
  meta.set_if_empty("Artist", safe_str(tag.substr(33, 30)));
  meta.set_if_empty("CDTitle", safe_str(tag.substr(63, 30)));
  meta.set_if_empty("TrackYear", safe_str(tag.substr(93, 4)));
  // Version 1.1: a zero byte before the last comment byte makes that byte the track number.
  const bool has_track = tag[125] == '\0' && tag[126] != '\0';
  // With a track number the comment ends at byte 124 (97 + 28 = 125), which keeps the zero marker
  // and the number out of the text.
  const std::string comment = safe_str(tag.substr(97, has_track ? 28 : 30));
  meta.set_if_empty("UserComments", comment);
  // Either description field already present blocks the comment, as in read_comment, so one from
  // elsewhere is not doubled or replaced.
  if (!meta.contains("Description") && !meta.contains("BWDescription")) meta.set("Description", comment);
  if (has_track) meta.set_if_empty("Track", std::to_string(byte_at(tag, 126)));
  // The byte goes through the same lookup as text genres: 17 gives "Rock", while 192 to 255 have
  // no name and leave Category as it was.
  if (auto genre = genre_by_number(std::to_string(byte_at(tag, 127)))) meta.set_if_empty("Category", *genre);
}

}  // namespace quillmar::probe_reader
