/*
 * Finds or builds the sentence that describes a plug-in. plugin_tooltip tries three sources in
 * turn: the curated table, the stored text, and a sentence generated from keyword tables. Curated
 * matching compares names and vendors reduced by normalize_plugin_text, so the table's keys and
 * vendors must be in that reduced form. In the curated and keyword tables the first matching row
 * wins, which makes row order part of the behaviour. The tables are built on first use and then
 * shared.
 */
#include "gui/models/plugin_descriptions.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/models/plugin_picker.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::plugin_picker {
namespace {

// What may follow a curated key in a normalised name. Each entry is compared with the start of the
// remainder, so more text may come after it.
constexpr std::array<std::string_view, 11> kNameSuffixes{"mono",      "stereo",   "live", "pro", "instrument", "component",
                                                         "surround", "quad",     "multi", "vst", "x64"};

// The views point at string literals, which last as long as the program. Label and description go
// through i18n::translate when a sentence is built.
struct GeneratedRow {
  std::vector<std::string_view> keywords;
  std::string_view label;
  std::string_view description;
};

// Keywords are sought anywhere in the lowercased category, so rows that should win stand first:
// "Surround Reverb" takes the spatial row before the reverb row is reached, and the broad
// "effects" comes last.
const std::vector<GeneratedRow>& category_rows() {
  static const std::vector<GeneratedRow> rows{
      {{"restoration", "noise", "dialogue"}, "修复/降噪", "清理噪声、齿音、呼吸声、混响或其他录音瑕疵"},
      {{"analyzer", "meter"}, "测量/分析", "观察响度、频谱、相位或声像，为混音和母带提供参考"},
      {{"spatial", "surround", "panner"}, "空间/声像", "调整立体声、环绕声或沉浸式声场与声像位置"},
      {{"mastering", "mixdown"}, "通道/母带处理", "在单轨、总线或母带链上进行综合音色与动态处理"},
      {{"channel strip", "channel", "mixhub"}, "通道/母带处理", "在单轨或总线上整合 EQ、动态和音色处理"},
      {{"eq", "filter"}, "均衡/滤波", "调整频率平衡、削减共振或塑造音色"},
      {{"pitch"}, "音高/和声", "修正、移动或叠加音高与和声"},
      {{"dynamics", "compressor", "limiter"}, "动态处理", "控制动态、峰值和响度，让声音更稳定"},
      {{"reverb"}, "混响", "模拟空间反射或经典硬件混响，增加深度和空间感"},
      {{"delay"}, "延迟/回声", "创建节奏同步、回声或多抽头的时间效果"},
      {{"modulation"}, "调制效果", "通过时间、相位或音高变化拓宽并改变声音"},
      {{"distortion", "saturation"}, "失真/染色", "增加谐波、饱和、失真或模拟硬件的音色个性"},
      {{"vocals", "vocal"}, "人声处理", "改善人声的音色、动态、清晰度和表现力"},
      {{"bass"}, "贝斯/低频", "塑造贝斯与低频的力度、厚度和清晰度"},
      {{"guitar"}, "吉他处理", "塑造吉他音箱、失真、动态和空间效果"},
      {{"drums"}, "鼓组处理", "增强鼓组的冲击力、动态和整体凝聚感"},
      {{"instrument", "sampler", "synth"}, "乐器/音源", "生成或塑造乐器音色，可用于编曲和声音设计"},
      {{"generator"}, "信号生成", "生成测试、同步或创意制作所需的音频信号"},
      {{"studioverse"}, "综合效果", "提供可快速调用的多效果链和声音设计工具"},
      {{"effects"}, "综合效果", "提供可快速调用的多效果链和声音设计工具"},
  };
  return rows;
}

// These keywords are compared with whole words of the name, because short ones would turn up
// inside others: "amp" does not claim "sampler", which goes on to the instrument row.
const std::vector<GeneratedRow>& name_rows() {
  static const std::vector<GeneratedRow> rows{
      {{"eq", "equalizer", "filter", "geq", "q10", "q1", "req", "veq"}, "均衡/滤波", "调整频率平衡、削减共振或塑造音色"},
      {{"compressor", "comp", "limiter", "dynamics", "gate", "expander", "rider"},
       "动态处理",
       "控制动态、峰值和响度，让声音更稳定"},
      {{"reverb", "room", "hall", "chamber", "plate", "verb"}, "混响", "模拟空间反射或经典硬件混响，增加深度和空间感"},
      {{"delay", "echo", "supertap"}, "延迟/回声", "创建节奏同步、回声或多抽头的时间效果"},
      {{"modulation", "chorus", "flanger", "phaser", "tremolo", "doubler", "adt", "vibrato"},
       "调制效果",
       "通过时间、相位或音高变化拓宽并改变声音"},
      {{"align", "autoalign", "inphase", "phase alignment"}, "时间/相位对齐", "校正多轨录音之间的时间差和相位关系"},
      {{"pitch", "tune", "transpose", "harmony", "vocal bender", "ultrapitch", "melodyne"},
       "音高/和声",
       "修正、移动或叠加音高与和声"},
      {{"distortion", "saturator", "saturation", "overdrive", "fuzz", "screamer", "driver", "amp", "tube", "tape"},
       "失真/染色",
       "增加谐波、饱和、失真或模拟硬件的音色个性"},
      {{"noise", "denoise", "debreath", "deesser", "dereverb", "restoration", "dialogue", "revive", "repair", "clarity",
        "click", "crackle", "hum"},
       "修复/降噪",
       "清理噪声、齿音、呼吸声或其他录音瑕疵"},
      {{"spatial", "surround", "ambisonic", "panner", "imager", "immersive", "360", "nx"},
       "空间/声像",
       "调整立体声、环绕声或沉浸式声场与声像位置"},
      {{"instrument", "synth", "sampler", "piano", "drum", "guitar", "bass", "strings", "keys", "clavinet"},
       "乐器/音源",
       "生成或塑造乐器音色，可用于编曲和声音设计"},
      {{"meter", "analyzer", "rta", "monitor", "paz", "vu"}, "测量/分析", "观察响度、频谱、相位或声像，为混音和母带提供参考"},
      {{"channel", "mixhub", "mastering", "master", "mixdown"}, "通道/母带处理", "在单轨、总线或母带链上进行综合音色与动态处理"},
  };
  return rows;
}

// Bytes outside ASCII, such as those of Chinese characters in UTF-8, are rejected whatever the
// locale.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The words are views into `text`, which must outlive them. Runs of separators give no empty
// words: "Verb-2 (Live)" gives "Verb", "2" and "Live".
std::vector<std::string_view> ascii_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // The extra pass at i == size closes a word that reaches the end of the text.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && is_ascii_alnum(text[i])) continue;
    if (i > start) words.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return words;
}

bool name_keyword_matches(std::string_view keyword, std::string_view lowered, const std::vector<std::string_view>& words) {
  // A word from ascii_words cannot contain a space, so a phrase is sought in the whole name.
  if (keyword.find(' ') != std::string_view::npos) return lowered.find(keyword) != std::string_view::npos;
  return std::ranges::any_of(words, [&](std::string_view word) {
    // Keywords of 5 or more characters also match longer words, so "limiter" accepts "limiters";
    // "comp" does not accept "companion".
    return word == keyword || (keyword.size() >= 5 && word.starts_with(keyword));
  });
}

// The category outranks the name, whose words are examined only when no category keyword is found.
// The result points into a static table, so callers may keep it; null means that neither table
// matched.
const GeneratedRow* generated_row(const VstPluginDto& plugin) {
  const std::string category = text::unicode_lowercase(plugin.category.value_or(std::string()));
  for (const GeneratedRow& row : category_rows()) {
    if (std::ranges::any_of(row.keywords, [&](std::string_view k) { return category.find(k) != std::string::npos; })) {
      return &row;
    }
  }
  const std::string name = text::unicode_lowercase(plugin.name);
  const std::vector<std::string_view> words = ascii_words(name);
  for (const GeneratedRow& row : name_rows()) {
    if (std::ranges::any_of(row.keywords, [&](std::string_view k) { return name_keyword_matches(k, name, words); })) {
      return &row;
    }
  }
  return nullptr;
}

// A vendor key agrees with the row's vendor when equal, a prefix of it, or (4 or more
// characters) when the row's vendor begins with it.
bool vendor_agrees(std::string_view vendor, std::string_view expected) {
  // With "acme" expected, "acmeaudio" agrees; with "acmeaudio" expected, "acme" agrees too. The
  // length test keeps a vendor of one to three letters from agreeing with longer names that merely
  // begin with it.
  return vendor == expected || vendor.starts_with(expected) || (vendor.size() >= 4 && expected.starts_with(vendor));
}

}  // namespace

std::vector<CuratedRow> parse_curated_table(std::string_view json_text) {
  // With exceptions turned off, malformed text gives a discarded value, which fails the is_object
  // test below.
  const nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
  std::vector<CuratedRow> rows;
  if (!doc.is_object() || !doc.contains("rows") || !doc["rows"].is_array()) return rows;
  for (const nlohmann::json& item : doc["rows"]) {
    if (!item.is_object()) continue;
    CuratedRow row;
    // The type is tested before the read because get throws on a value of another type.
    if (item.contains("key") && item["key"].is_string()) row.key = item["key"].get<std::string>();
    if (item.contains("description") && item["description"].is_string()) {
      row.description = item["description"].get<std::string>();
    }
    // An empty key would be a prefix of every name and so match any plug-in.
    if (row.key.empty() || row.description.empty()) continue;
    if (item.contains("vendors") && item["vendors"].is_array()) {
      for (const nlohmann::json& v : item["vendors"]) {
        // An empty vendor would agree with any other in vendor_agrees. If no entry remains, the
        // row accepts any vendor.
        if (v.is_string() && !v.get<std::string>().empty()) row.vendors.push_back(v.get<std::string>());
      }
    }
    row.any_suffix = item.contains("any_suffix") && item["any_suffix"].is_boolean() && item["any_suffix"].get<bool>();
    rows.push_back(std::move(row));
  }
  return rows;
}

const std::vector<CuratedRow>& curated_table() {
  static const std::vector<CuratedRow> table =
      parse_curated_table(resources::find("plugins/curated_descriptions.json").value_or(std::string_view{}));
  return table;
}

std::string normalize_plugin_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_ascii_alnum(c)) out.push_back(text::ascii_lower(c));
  }
  return out;
}

std::vector<std::string> curated_expected_vendors(const std::vector<CuratedRow>& table, std::string_view key) {
  for (const CuratedRow& row : table) {
    if (row.key == key) return row.vendors;
  }
  return {};
}

std::vector<std::string> curated_expected_vendors(std::string_view key) { return curated_expected_vendors(curated_table(), key); }

// For key "bigverb", "bigverb", "bigverb2" and "bigverbstereo" match, but "bigverbox" matches only
// if the row sets any_suffix. The name must already be normalised.
bool curated_plugin_name_matches(std::string_view name, const CuratedRow& row) {
  if (!name.starts_with(row.key)) return false;
  const std::string_view rest = name.substr(row.key.size());
  if (rest.empty()) return true;
  if (rest.front() >= '0' && rest.front() <= '9') return true;
  if (std::ranges::any_of(kNameSuffixes, [&](std::string_view s) { return rest.starts_with(s); })) return true;
  return row.any_suffix;
}

std::optional<std::string> known_plugin_description(const VstPluginDto& plugin, const std::vector<CuratedRow>& table) {
  const std::string name = normalize_plugin_text(plugin.name);
  const std::string vendor = normalize_plugin_text(plugin.vendor.value_or(std::string()));
  // Takes a leading vendor off the name: "acmebigverb" by "acme" becomes "bigverb". A name equal
  // to its vendor is left whole, so that something remains to compare.
  const bool strip = !vendor.empty() && name.size() > vendor.size() && name.starts_with(vendor);
  const std::string_view stripped = strip ? std::string_view(name).substr(vendor.size()) : std::string_view(name);
  for (const CuratedRow& row : table) {
    // Vendors can rule a row out only when both sides give one; a plug-in without a vendor is
    // matched by name alone.
    if (!vendor.empty() && !row.vendors.empty() &&
        std::ranges::none_of(row.vendors, [&](const std::string& v) { return vendor_agrees(vendor, v); })) {
      continue;
    }
    // Covers names that begin with the row's vendor when the plug-in's own vendor is absent or
    // longer: vendor "acmeaudio" cannot be taken off "acmebigverb", but the row's "acme" can.
    const bool by_vendor_prefix = std::ranges::any_of(row.vendors, [&](const std::string& v) {
      return name.starts_with(v) && curated_plugin_name_matches(std::string_view(name).substr(v.size()), row);
    });
    if (curated_plugin_name_matches(name, row) || curated_plugin_name_matches(stripped, row) || by_vendor_prefix) {
      // The first match ends the search, so of the keys "bigverb" and "bigverb2" the one placed
      // earlier describes "bigverb2".
      return row.description;
    }
  }
  return std::nullopt;
}

std::optional<std::string> known_plugin_description(const VstPluginDto& plugin) {
  return known_plugin_description(plugin, curated_table());
}

std::string generated_plugin_description(const VstPluginDto& plugin) {
  const GeneratedRow* row = generated_row(plugin);
  const std::string label = i18n::translate(row ? row->label : std::string_view("音频处理"));
  const std::string description =
      i18n::translate(row ? row->description : std::string_view("对音色、动态、空间或效果进行创意处理"));
  const std::string vendor = fallback_vendor(plugin);
  // Without a known vendor a separate sentence is used, so the placeholder does not appear in it
  // as a maker.
  if (text::eq_ignore_ascii_case(vendor, UNKNOWN_VENDOR)) {
    return i18n::tf("{} 是 {}插件，用于{}。", {plugin.name, label, description});
  }
  return i18n::tf("{} 是 {} 的{}插件，用于{}。", {plugin.name, vendor, label, description});
}

std::string plugin_tooltip(const VstPluginDto& plugin, const std::optional<std::string>& stored) {
  if (auto known = known_plugin_description(plugin)) return i18n::translate(*known);
  // Presence alone decides: a stored text that is empty is still returned, and it is not
  // translated.
  if (stored) return *stored;
  return generated_plugin_description(plugin);
}

}  // namespace quillmar::plugin_picker
