#include "core/metadata_writer/schema.h"

#include "core/base/utf8.h"

namespace quillmar::metadata_writer {

namespace schema {

// Columns: max_len, key, info_id, ixml_element, ixml_bext, steinberg, aswg, id3_frame,
// txxx, vorbis, ixml_user, bext_slot.
const std::array<FieldSpec, 54> FIELDS = {{
    {1000, "Description", "ICMT", "DESCRIPTION", std::nullopt, "MediaComment", std::nullopt, "TIT3", std::nullopt, "DESCRIPTION", true, BextSlot::Description},
    {1000, "BWDescription", std::nullopt, std::nullopt, "BWF_DESCRIPTION", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, BextSlot::Description},
    {std::nullopt, "BWOriginator", std::nullopt, std::nullopt, "BWF_ORIGINATOR", std::nullopt, "originator", std::nullopt, std::nullopt, std::nullopt, false, BextSlot::Originator},
    {std::nullopt, "BWOriginatorRef", "IARL", std::nullopt, "BWF_ORIGINATOR_REFERENCE", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, BextSlot::OriginatorReference},
    {128, "TrackTitle", "INAM", "TRACK_TITLE", std::nullopt, "MediaTrackTitle", "songTitle", "TIT2", std::nullopt, "TITLE", true, BextSlot::None},
    {128, "FXName", std::nullopt, "FX_NAME", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "FXNAME", true, BextSlot::None},
    {128, "Artist", "IART", "ARTIST", std::nullopt, "MediaArtist", std::nullopt, "TPE1", std::nullopt, "ARTIST", true, BextSlot::None},
    {62, "Designer", std::nullopt, "DESIGNER", std::nullopt, "AudioSoundEditor", std::nullopt, std::nullopt, std::nullopt, "DESIGNER", true, BextSlot::None},
    {512, "Composer", "ICMS", "COMPOSER", std::nullopt, std::nullopt, "composer", "TCOM", std::nullopt, "COMPOSER", true, BextSlot::None},
    {512, "Publisher", "IPUB", "PUBLISHER", std::nullopt, "MediaCompany", "musicPublisher", "TPUB", std::nullopt, "LABEL", true, BextSlot::None},
    {62, "Recordist", "IENG", "RECORDIST", std::nullopt, "AudioSoundMixer", std::nullopt, std::nullopt, std::nullopt, "RECORDIST", true, BextSlot::None},
    {62, "Category", "IGNR", "CATEGORY", std::nullopt, "MediaCategoryPost", "category", "TCON", std::nullopt, "CATEGORY", true, BextSlot::None},
    {128, "SubCategory", std::nullopt, "SUBCATEGORY", std::nullopt, std::nullopt, "subCategory", "TSST", std::nullopt, "SUBCATEGORY", true, BextSlot::None},
    {12, "CatID", std::nullopt, "CATEGORY_ID", std::nullopt, std::nullopt, "catId", std::nullopt, "CATID", "CATID", true, BextSlot::None},
    {256, "CategoryFull", std::nullopt, "CATEGORY_FULL", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "CATEGORY_FULL", true, BextSlot::None},
    {256, "UserCategory", std::nullopt, "USER_CATEGORY", std::nullopt, std::nullopt, "userCategory", std::nullopt, std::nullopt, "USER_CATEGORY", true, BextSlot::None},
    {256, "VendorCategory", std::nullopt, "VENDOR_CATEGORY", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "VENDOR_CATEGORY", true, BextSlot::None},
    {62, "Library", std::nullopt, "LIBRARY", std::nullopt, "MediaLibraryName", "library", std::nullopt, std::nullopt, "LIBRARY", true, BextSlot::None},
    {62, "Manufacturer", "IDST", "MANUFACTURER", std::nullopt, "MediaLibraryManufacturerName", std::nullopt, std::nullopt, std::nullopt, "MANUFACTURER", true, BextSlot::None},
    {62, "Vendor", std::nullopt, "VENDOR", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "VENDOR", true, BextSlot::None},
    {62, "Source", "ISRF", "SOURCE", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "SOURCE", true, BextSlot::None},
    {255, "Keywords", "IKEY", "KEYWORDS", std::nullopt, std::nullopt, std::nullopt, "TKWD", std::nullopt, "KEYWORDS", true, BextSlot::None},
    {255, "Mood", "IMUS", "MOOD", std::nullopt, "MusicalCharacter", std::nullopt, "TMOO", std::nullopt, "MOOD", true, BextSlot::None},
    {255, "Notes", "ILNG", "NOTES", std::nullopt, std::nullopt, "notes", std::nullopt, std::nullopt, "NOTES", true, BextSlot::None},
    {255, "UserComments", std::nullopt, "USERCOMMENTS", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "USERCOMMENTS", true, BextSlot::None},
    {128, "FeaturedInstrument", std::nullopt, "FEATURED_INSTRUMENT", std::nullopt, std::nullopt, "instrument", std::nullopt, std::nullopt, "FEATURED_INSTRUMENT", true, BextSlot::None},
    {31, "BPM", "IBPM", "BPM", std::nullopt, std::nullopt, "tempo", "TBPM", std::nullopt, "BPM", true, BextSlot::None},
    {15, "Key", std::nullopt, "KEY", std::nullopt, std::nullopt, "inKey", "TKEY", std::nullopt, "KEY", true, BextSlot::None},
    {128, "Location", "ICNT", "LOCATION", std::nullopt, "MediaRecordingLocation", std::nullopt, std::nullopt, std::nullopt, "LOCATION", true, BextSlot::None},
    {62, "Microphone", std::nullopt, "MICROPHONE", std::nullopt, "MediaRecordingMethod", "micType", std::nullopt, "MICROPHONE", "MICROPHONE", true, BextSlot::None},
    {128, "MicPerspective", std::nullopt, "MIC_PERSPECTIVE", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "MIC_PERSPECTIVE", true, BextSlot::None},
    {62, "Show", std::nullopt, "SHOW", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "SHOW", true, BextSlot::None},
    {128, "ShowCategory", std::nullopt, "SHOW_CATEGORY", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "SHOW_CATEGORY", true, BextSlot::None},
    {31, "ShowSubCategory", std::nullopt, "SHOW_SUBCATEGORY", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "SHOW_SUBCATEGORY", true, BextSlot::None},
    {31, "Scene", std::nullopt, "SCENE", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "SCENE", true, BextSlot::None},
    {31, "Take", std::nullopt, "TAKE", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "TAKE", true, BextSlot::None},
    {31, "Tape", std::nullopt, "TAPE", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "TAPE", true, BextSlot::None},
    {128, "CDTitle", "IPRD", std::nullopt, std::nullopt, "MediaAlbum", std::nullopt, "TALB", std::nullopt, "ALBUM", true, BextSlot::None},
    {31, "Track", "ITRK", "TRACK", std::nullopt, "MediaTrackNumber", std::nullopt, "TRCK", std::nullopt, "TRACKNUMBER", true, BextSlot::None},
    {10, "ReleaseDate", "ICRD", "RELEASE_DATE", std::nullopt, std::nullopt, std::nullopt, "TDRL", std::nullopt, "DATE", true, BextSlot::None},
    {10, "TrackYear", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "TDRC", std::nullopt, "YEAR", true, BextSlot::None},
    {16, "ISRC", "ISRC", "ISRC", std::nullopt, std::nullopt, "isrcId", "TSRC", std::nullopt, "ISRC", true, BextSlot::None},
    {31, "ShortID", std::nullopt, "SHORT_ID", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "SHORTID", true, BextSlot::None},
    {128, "LongID", std::nullopt, "LONG_ID", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "LONGID", true, BextSlot::None},
    {512, "URL", "IURL", "URL", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "URL", true, BextSlot::None},
    {62, "RecType", std::nullopt, "REC_TYPE", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "RECTYPE", true, BextSlot::None},
    {62, "RecMedium", "IMED", "REC_MEDIUM", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "RECMEDIUM", true, BextSlot::None},
    {100, "Volume", std::nullopt, "VOLUME", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "VOLUME", true, BextSlot::None},
    {1000, "Description_tr", std::nullopt, "DESCRIPTION_TR", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "DESCRIPTION_TR", true, BextSlot::None},
    {62, "Category_tr", std::nullopt, "CATEGORY_TR", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "CATEGORY_TR", true, BextSlot::None},
    {256, "CategoryFull_tr", std::nullopt, "CATEGORY_FULL_TR", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "CATEGORY_FULL_TR", true, BextSlot::None},
    {128, "SubCategory_tr", std::nullopt, "SUBCATEGORY_TR", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "SUBCATEGORY_TR", true, BextSlot::None},
    {1000, "Keywords_tr", std::nullopt, "KEYWORDS_TR", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "KEYWORDS_TR", true, BextSlot::None},
    {255, "FXName_tr", std::nullopt, "FXNAME_TR", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "FXNAME_TR", true, BextSlot::None},
}};

const FieldSpec* find_field(std::string_view key) {
  for (const FieldSpec& field : FIELDS) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

const std::string* bext_slot_value(const FieldMap& fields, BextSlot slot) {
  for (const FieldSpec& field : FIELDS) {
    if (field.bext_slot != slot) continue;
    auto it = fields.find(std::string(field.key));
    if (it != fields.end() && !it->second.empty()) return &it->second;
  }
  return nullptr;
}

std::optional<std::string_view> ixml_bext_element(BextSlot slot) {
  for (const FieldSpec& field : FIELDS) {
    if (field.bext_slot == slot && field.ixml_bext) return field.ixml_bext;
  }
  return std::nullopt;
}

void apply_length_caps(FieldMap& fields) {
  for (const FieldSpec& field : FIELDS) {
    if (!field.max_len) continue;
    auto it = fields.find(std::string(field.key));
    if (it == fields.end() || it->second.size() <= *field.max_len) continue;
    it->second.resize(utf8::prefix_within(it->second, *field.max_len).size());
  }
}

}  // namespace schema

std::string_view display_name(MetadataFormat format) {
  switch (format) {
    case MetadataFormat::Wav: return "WAV";
    case MetadataFormat::Rf64: return "RF64";
    case MetadataFormat::Aiff: return "AIFF";
    case MetadataFormat::Aifc: return "AIFC";
    case MetadataFormat::Flac: return "FLAC";
    case MetadataFormat::Mp3: return "MP3";
    case MetadataFormat::Mp4: return "MP4";
    case MetadataFormat::Unknown: break;
  }
  return "Unknown";
}

std::string_view artwork_mime_type(std::span<const std::uint8_t> bytes) {
  auto starts = [&](std::string_view sig) {
    if (bytes.size() < sig.size()) return false;
    for (std::size_t i = 0; i < sig.size(); ++i) {
      if (bytes[i] != static_cast<unsigned char>(sig[i])) return false;
    }
    return true;
  };
  if (bytes.size() < 3) return "application/octet-stream";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && starts("RIFF") && bytes[8] == 'W' && bytes[9] == 'E' && bytes[10] == 'B' &&
      bytes[11] == 'P') {
    return "image/webp";
  }
  return "application/octet-stream";
}

}  // namespace quillmar::metadata_writer
