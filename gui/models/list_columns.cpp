/*
 * Holds the fixed table of metadata columns and answers questions about it: default layout,
 * labels, chooser lists, and whether the visible columns need more than the list row carries.
 * Lookups go through the table by key, and its order is the order of the default layout and of the
 * chooser's two lists. Reordering changes only the caller's vector, not the table. The selection
 * functions at the end are independent of the columns: they take the rows as displayed and return
 * the new selection or row index, keeping no state between calls.
 */
#include "gui/models/list_columns.h"

#include <algorithm>
#include <array>

#include "core/base/text.h"
#include "core/query/asset_rows.h"
#include "gui/i18n/i18n.h"

namespace quillmar::list_engine {
namespace {

struct ColumnInfo {
  std::string_view key;
  std::string_view label;
  float width;
  bool shown;     // visible by default
  bool base_row;  // its value comes with the list row; showing it needs no extended metadata
};

// The position of a row matters: the first kMainColumnCount entries form the chooser's first list
// and the rest its second. The size is written out, so a new row needs the 100 raised, and a
// removed one needs it lowered, or the array ends in entries with empty keys.
constexpr std::array<ColumnInfo, 100> kColumns{{
    {"Tag", "标记", 50, true, true},
    {"Artwork", "封面", 60, true, true},
    {"Waveform", "波形", 140, true, true},
    {"Filename", "文件名", 180, true, true},
    {"Filename_tr", "文件名翻译", 150, false, true},
    {"SuperTag", "超级标签", 110, true, true},
    {"FX NAME", "音效名", 120, false, true},
    {"User Comments", "用户备注", 150, false, false},
    {"Description", "描述", 180, true, true},
    {"Description_tr", "描述翻译", 150, false, true},
    {"Duration", "时长", 70, true, true},
    {"Library", "素材库", 100, true, true},
    {"Channels", "声道", 70, true, true},
    {"Artist", "艺术家", 120, false, true},
    {"AudioFileType", "音频格式", 90, false, true},
    {"BitDepth", "位深", 70, false, true},
    {"BPM", "曲速", 60, false, false},
    {"Category", "分类", 110, true, true},
    {"Category_tr", "分类翻译", 110, false, false},
    {"ChannelLayout", "声道布局", 100, false, false},
    {"Composer", "作曲", 120, false, true},
    {"CreationDate", "创建日期", 110, false, false},
    {"Designer", "设计者", 120, false, false},
    {"Era", "年代", 70, false, false},
    {"FilePath", "文件路径", 220, false, true},
    {"Index", "序号", 54, false, true},
    {"Key", "调性", 60, false, false},
    {"Location", "地点", 120, false, false},
    {"Lyrics", "歌词", 260, false, false},
    {"MicPerspective", "麦克风视角", 110, false, false},
    {"Microphone", "麦克风", 120, false, false},
    {"Mood", "情绪", 90, false, false},
    {"Notes", "备注", 150, false, false},
    {"Performer", "演奏者", 120, false, true},
    {"Rating", "评分", 90, false, true},
    {"RecordDate", "录制日期", 110, false, false},
    {"ReleaseDate", "发行日期", 110, false, false},
    {"SampleRate", "采样率", 90, false, true},
    {"Scene", "场景", 90, false, false},
    {"Show", "节目", 100, false, false},
    {"ShowCategory", "节目分类", 110, false, false},
    {"ShowSubCategory", "节目子分类", 120, false, false},
    {"Source", "来源", 100, false, false},
    {"SubCategory", "子分类", 110, false, true},
    {"SubCategory_tr", "子分类翻译", 110, false, false},
    {"Keywords", "关键词", 150, false, true},
    {"Keywords_tr", "关键词翻译", 120, false, true},
    {"FXName_tr", "音效名翻译", 120, false, true},
    {"Take", "条数", 60, false, false},
    {"Track", "音轨", 60, false, false},
    {"TrackTitle", "音轨标题", 120, false, false},
    {"TrackYear", "音轨年份", 80, false, false},
    {"Usage", "用途", 100, false, false},
    {"ImportedDate", "导入日期", 110, false, true},
    // The second table.
    {"CatID", "分类编号", 80, false, false},
    {"CategoryFull", "完整分类", 150, false, false},
    {"CategoryFull_tr", "完整分类翻译", 150, false, false},
    {"ShortID", "短编号", 100, false, false},
    {"LongID", "长编号", 140, false, false},
    {"RecType", "录制类型", 110, false, false},
    {"RecMedium", "录制媒介", 110, false, false},
    {"Tape", "磁带", 90, false, false},
    {"Manufacturer", "制造商", 130, false, false},
    {"Arranger", "编曲", 120, false, false},
    {"Conductor", "指挥", 120, false, false},
    {"Publisher", "出版商", 120, false, false},
    {"Recordist", "录音师", 120, false, false},
    {"Album", "专辑", 130, false, false},
    {"CDTitle", "CD标题", 130, false, false},
    {"CDDescription", "CD描述", 150, false, false},
    {"FeaturedInstrument", "主奏乐器", 150, false, false},
    {"Version", "版本", 90, false, false},
    {"Software", "软件", 120, false, false},
    {"ISRC", "国际录音编码", 110, false, false},
    {"ISWC", "国际作品编码", 110, false, false},
    {"Tempo", "速度", 80, false, false},
    {"UserCategory", "用户分类", 130, false, false},
    {"VendorCategory", "厂商分类", 130, false, false},
    {"OpenTier", "开放层级", 110, false, false},
    {"Volume", "音量", 80, false, false},
    {"AuditionLevel", "试听电平", 110, false, false},
    {"ModificationDate", "修改日期", 110, false, false},
    {"EntryDate", "录入日期", 110, false, false},
    {"ScannedDate", "扫描日期", 110, false, false},
    {"TouchedDate", "访问日期", 110, false, false},
    {"ShootDate", "拍摄日期", 110, false, false},
    {"BWDescription", "BWF描述", 180, false, false},
    {"BWOriginator", "BWF创建者", 130, false, false},
    {"BWOriginatorRef", "BWF创建者编号", 140, false, false},
    {"BWTime", "BWF时间", 90, false, false},
    {"BWDate", "BWF日期", 110, false, false},
    {"Brightness", "明亮度", 100, false, false},
    {"Ultrasonics", "超声波", 110, false, false},
    {"URL", "链接", 180, false, false},
    {"[ID3] Album Artist", "ID3专辑艺术家", 150, false, false},
    {"[ID3] File Owner", "ID3文件所有者", 140, false, false},
    {"[ID3] Original Album", "ID3原始专辑", 150, false, false},
    {"ixmlProject", "iXML项目", 130, false, false},
    {"ixmlOriginalFilename", "iXML原始文件名", 160, false, false},
    {"ixmlNote", "iXML备注", 150, false, false},}};

// Exact, case-sensitive match; null for an unknown key. The pointer refers to the constant table,
// so it stays valid for the whole run.
const ColumnInfo* find_column_info(std::string_view key) {
  const auto it = std::find_if(kColumns.begin(), kColumns.end(), [&](const ColumnInfo& c) { return c.key == key; });
  return it == kColumns.end() ? nullptr : &*it;
}

}  // namespace

std::vector<AssetColumn> default_columns() {
  std::vector<AssetColumn> columns;
  // One place more than the table, for the filler pushed after the loop.
  columns.reserve(kColumns.size() + 1);
  for (const auto& info : kColumns) {
    columns.push_back({std::string(info.key), std::string(info.key), info.width, info.shown, false});
  }
  // The filler has no table entry, which is why code that looks keys up has to test is_fill first
  // or cope with a failed lookup.
  columns.push_back({std::string(kFillColumnKey), {}, 0.0f, true, true});
  return columns;
}

std::string column_display_label(std::string_view key) {
  if (const auto* info = find_column_info(key)) return std::string(info->key) + " " + std::string(info->label);
  return std::string(key);
}

// With columns A, B, C, moving A to target C erases A, finds C at index 1 of the remaining B, C
// and inserts there, giving B, A, C. The target is compared again after the erase, so it must not
// be a view into a key stored in the same vector.
void reorder_columns_to(std::vector<AssetColumn>& columns, std::string_view moved, std::optional<std::string_view> target) {
  if (target && *target == moved) return;
  const auto from = std::find_if(columns.begin(), columns.end(), [&](const AssetColumn& c) { return c.key == moved; });
  if (from == columns.end()) return;
  // Taken out before the erase, which destroys the element's place in the vector.
  AssetColumn column = std::move(*from);
  columns.erase(from);
  // Both this end and the search for the target come after the erase, since erasing invalidates
  // the earlier iterators and shifts the later columns down by one.
  auto to = columns.end();
  if (target) to = std::find_if(columns.begin(), columns.end(), [&](const AssetColumn& c) { return c.key == *target; });
  columns.insert(to, std::move(column));
}

namespace {
// Index of the first entry of the second list: ImportedDate is entry 53 and CatID entry 54. A
// column added to or removed from the first part of the table must change this number too, or the
// boundary slides by one.
constexpr std::size_t kMainColumnCount = 54;
}

// The views point at string literals in the table, so callers may keep them without copying.
std::vector<std::string_view> main_column_keys() {
  std::vector<std::string_view> keys;
  for (std::size_t i = 0; i < kMainColumnCount; ++i) keys.push_back(kColumns[i].key);
  return keys;
}

std::vector<std::string_view> further_column_keys() {
  std::vector<std::string_view> keys;
  for (std::size_t i = kMainColumnCount; i < kColumns.size(); ++i) keys.push_back(kColumns[i].key);
  return keys;
}

// Unlike column_display_label, an unknown key is reported as none, so the caller can tell it from
// a known one.
std::optional<std::string_view> column_label(std::string_view key) {
  if (const auto* info = find_column_info(key)) return info->label;
  return std::nullopt;
}

// Resolves in steps: the window's language, then the three alternative field names, then the
// column table without regard to case, then the fields no column shows. "Path" becomes "FilePath",
// whose label 文件路径 is then looked up in the translations. Every failed step falls back to the key
// as it was passed in, not to the substituted column name.
std::string shown_column_name(std::string_view key) {
  const std::string language = i18n::current_language();
  if (language == "en" || language == "zh") return std::string(key);
  // The inspector's rows without the file's metadata name three fields their own way.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kFieldNames{
      {{"FX name", "FX NAME"}, {"Filetype", "AudioFileType"}, {"Path", "FilePath"}}};
  std::string_view column = key;
  // The alternative names match exactly, case included; only the table search below ignores case.
  for (const auto& [field, name] : kFieldNames) {
    if (field == key) column = name;
  }
  const auto it = std::find_if(kColumns.begin(), kColumns.end(),
                               [&](const ColumnInfo& c) { return text::eq_ignore_ascii_case(c.key, column); });
  // Reached for a key outside the table, such as "TotalFrames", whose label can still be
  // translated.
  if (it == kColumns.end()) {
    // Fields the file's metadata names that no column shows.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kFieldsWithoutColumn{
        {{"TotalFrames", "总帧数"}}};
    for (const auto& [field, label] : kFieldsWithoutColumn) {
      if (text::eq_ignore_ascii_case(field, key)) return i18n::translation_of(label).value_or(std::string(key));
    }
    return std::string(key);
  }
  return i18n::translation_of(it->label).value_or(std::string(key));
}

// Hidden columns cost nothing here. A visible key the table doesn't know counts as needing the
// metadata, because nothing says the list row carries its value. An empty span gives false.
bool visible_columns_need_metadata_fields(std::span<const AssetColumn> columns) {
  return std::any_of(columns.begin(), columns.end(), [](const AssetColumn& c) {
    if (!c.visible || c.is_fill) return false;
    const auto* info = find_column_info(c.key);
    return !info || !info->base_row;
  });
}

SelectionGesture selection_gesture(ClickModifiers modifiers) {
  if (modifiers.range) return SelectionGesture::range;
  return modifiers.toggle ? SelectionGesture::toggle : SelectionGesture::replace;
}

// The result is a new set and `current` is left as it was. Only the toggle gesture reads
// `current`; replace and range start afresh, so rows selected outside the range are dropped.
PathSet update_selected_path_set(std::span<const std::string> rows, const PathSet& current,
                                 std::optional<std::string_view> anchor, std::string_view clicked,
                                 SelectionGesture gesture) {
  // Linear search for the first row with this path, so a path listed twice resolves to its upper
  // row.
  const auto position = [&](std::string_view path) -> std::optional<std::size_t> {
    const auto it = std::find(rows.begin(), rows.end(), path);
    if (it == rows.end()) return std::nullopt;
    return static_cast<std::size_t>(it - rows.begin());
  };
  if (gesture == SelectionGesture::range) {
    // Without an anchor the clicked row serves as both ends, and the range is that single row.
    const auto i = position(anchor && !anchor->empty() ? *anchor : clicked);
    const auto j = position(clicked);
    // An anchor that is no longer among the rows, for example after the list was filtered, reduces
    // the range to the clicked path.
    if (!i || !j) return {std::string(clicked)};
    PathSet out;
    // Both ends are included and may come in either order: in rows a, b, c, d with anchor d and a
    // click on b, the indices are 3 and 1 and the result is b, c, d.
    for (std::size_t k = std::min(*i, *j); k <= std::max(*i, *j); ++k) out.insert(rows[k]);
    return out;
  }
  if (gesture == SelectionGesture::toggle) {
    PathSet out = current;
    const std::string key(clicked);
    // The last selected row stays selected: a click never leaves the list without one.
    if (!out.erase(key)) {
      out.insert(key);
    } else if (out.empty()) {
      out.insert(key);
    }
    return out;
  }
  return {std::string(clicked)};
}

// Rows whose parse_status is neither empty nor "ok" are skipped. With statuses ok, error, ok,
// stepping +1 from row 0 lands on row 2, and another +1 stays there. Only an empty list gives
// none; when no row qualifies the answer is the current row, or without one the end of the list
// the search started from.
std::optional<std::size_t> next_adjacent(std::span<const db::AssetRowDto> rows, std::optional<std::size_t> current, int step) {
  if (rows.empty()) return std::nullopt;
  const auto available = [&](std::size_t i) { return rows[i].parse_status.empty() || rows[i].parse_status == "ok"; };
  // Signed, so that stepping up from row 0 gives -1 and ends the loop instead of wrapping to a
  // huge index.
  const auto n = static_cast<std::ptrdiff_t>(rows.size());
  if (current) {
    const auto c = static_cast<std::ptrdiff_t>(*current);
    // The test for a zero step keeps the loop from examining the same row forever; the current row
    // is then returned.
    for (std::ptrdiff_t i = c + step; step != 0 && i >= 0 && i < n; i += step) {
      if (available(static_cast<std::size_t>(i))) return static_cast<std::size_t>(i);
    }
    return *current;
  }
  // With nothing selected, moving up enters the list from the bottom and moving down from the top.
  if (step <= 0) {
    for (std::ptrdiff_t i = n - 1; i >= 0; --i) {
      if (available(static_cast<std::size_t>(i))) return static_cast<std::size_t>(i);
    }
    return rows.size() - 1;
  }
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (available(static_cast<std::size_t>(i))) return static_cast<std::size_t>(i);
  }
  return std::size_t{0};
}

}  // namespace quillmar::list_engine
