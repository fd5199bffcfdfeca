#include "core/query/fts_query.h"

#include "core/db/schema.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include <algorithm>

#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/schema_inspection.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::db {

namespace {

constexpr std::string_view WORD_FORMS_RESOURCE = "search/word_forms.tsv";

// One decoded character; `code_point` is negative for an invalid byte sequence.
struct Char {
  UChar32 code_point;
  std::string_view bytes;
};

template <typename Visit>
void for_each_char(std::string_view text, Visit&& visit) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    visit(Char{c, text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start))});
  }
}

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }


bool is_cjk(UChar32 c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9D);
}

// The pieces of a text between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = std::string_view::npos;
  size_t offset = 0;
  for_each_char(text, [&](const Char& ch) {
    if (is_white_space(ch.code_point)) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, offset - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = offset;
    }
    offset += ch.bytes.size();
  });
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

// The piece reduced to letters, digits, '_' and '-', every other character turned into
// a separator (one space) as the index's tokenizer does, so "back\slash" still finds the
// two words it was indexed as. Nothing the FTS5 syntax reads as an operator, quote or
// column filter survives; inside the term's quotes the spaces make a phrase.
struct CleanToken {
  std::string text;
  bool has_alphanumeric = false;
  bool has_cjk = false;
  bool ascii_letters_only = true;
  bool digits_only = true;
};

// A number the user typed also finds the words of the index that begin with it: a name
// indexes "440Hz", "24bit" or "120bpm" as one word, and a search for 440 means that sound.
// A lone digit stays itself (take 1 is not take 10, and "1"* would read a large part of
// the index).
bool is_number_prefix(const CleanToken& token) { return token.digits_only && token.text.size() >= 2; }

CleanToken clean_piece(std::string_view piece) {
  CleanToken token;
  bool separated = false;
  for_each_char(piece, [&](const Char& ch) {
    const UChar32 c = ch.code_point;
    const bool alphanumeric = is_alphanumeric(c);
    if (!alphanumeric && c != '_' && c != '-') {
      separated = true;
      return;
    }
    if (separated && !token.text.empty()) {
      token.text.push_back(' ');
      token.ascii_letters_only = false;
    }
    separated = false;
    token.text.append(ch.bytes);
    token.has_alphanumeric = token.has_alphanumeric || alphanumeric;
    token.has_cjk = token.has_cjk || is_cjk(c);
    const bool ascii_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    token.ascii_letters_only = token.ascii_letters_only && ascii_letter;
    token.digits_only = token.digits_only && c >= '0' && c <= '9';
  });
  if (token.text.find(' ') != std::string::npos) token.digits_only = false;
  return token;
}

std::string fts_string(std::string_view token, bool prefix = false) {
  std::string out;
  out.reserve(token.size() + 3);
  out.push_back('"');
  out.append(token);
  out.push_back('"');
  if (prefix) out.push_back('*');
  return out;
}

// A group's token as a search term: its text and whether it matches as a prefix.
struct GroupToken {
  std::string text;
  bool prefix = false;
};

// The tokens as one phrase: "a b" when none is a prefix, otherwise the tokens joined
// with FTS5's "+" ("a" + "440"*), which keeps the order and lets any of them be a prefix.
std::string phrase_of(const std::vector<GroupToken>& tokens) {
  const bool any_prefix = std::any_of(tokens.begin(), tokens.end(), [](const GroupToken& t) { return t.prefix; });
  std::string phrase;
  if (!any_prefix) {
    phrase = "\"";
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0) phrase += " ";
      phrase += tokens[i].text;
    }
    return phrase + "\"";
  }
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) phrase += " + ";
    phrase += fts_string(tokens[i].text, tokens[i].prefix);
  }
  return phrase;
}

// The token's term: its word forms as an OR when plural expansion finds any, the token
// itself always the first phrase; and how many phrases the term holds.
struct TokenTerm {
  std::string text;
  int phrases = 1;
};

TokenTerm token_term(const CleanToken& token, bool plural, const inflection_map::WordFormMap& forms) {
  if (plural && token.ascii_letters_only && token.text.size() > 2) {
    std::vector<std::string> alternatives{text::ascii_lowercase(token.text)};
    if (const auto found = forms.find(alternatives.front()); found != forms.end()) {
      for (const auto& form : found->second) {
        if (std::find(alternatives.begin(), alternatives.end(), form) == alternatives.end()) {
          alternatives.push_back(form);
        }
      }
    }
    if (alternatives.size() >= 2) {
      std::string term = "(";
      for (size_t i = 0; i < alternatives.size(); ++i) {
        if (i > 0) term += " OR ";
        term += fts_string(alternatives[i]);
      }
      term += ")";
      return {std::move(term), static_cast<int>(alternatives.size())};
    }
  }
  return {fts_string(token.text, is_number_prefix(token)), 1};
}

// One element for each ranked column, "{column}: (" body ")", joined with " OR ".
std::string per_column(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < FTS_RANKED_COLUMNS.size(); ++i) {
    if (i > 0) out += " OR ";
    out += "{";
    out += FTS_RANKED_COLUMNS[i];
    out += "}: (";
    out += body;
    out += ")";
  }
  return out;
}

std::optional<std::string> join_present(const std::vector<FtsQueryParts>& groups,
                                        const std::optional<std::string> FtsQueryParts::*field) {
  std::vector<std::string> items;
  for (const auto& group : groups) {
    if (group.*field) items.push_back(*(group.*field));
  }
  if (items.empty()) return std::nullopt;
  return join_fts_or_groups(items);
}

const inflection_map::WordFormMap& carried_word_forms() {
  static const inflection_map::WordFormMap map = [] {
    const auto text = resources::find(WORD_FORMS_RESOURCE);
    return text ? inflection_map::parse(*text) : inflection_map::WordFormMap{};
  }();
  return map;
}

}  // namespace

// Letters and digits of any script: the Alphabetic property or a numeric category.
bool is_alphanumeric(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  if (c < 0) return false;
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace inflection_map {

WordFormMap parse(std::string_view text) {
  WordFormMap map;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view word = line.substr(0, tab);
    std::string_view rest = line.substr(tab + 1);
    if (word.empty() || rest.empty()) continue;
    std::vector<std::string> forms;
    while (true) {
      const size_t space = rest.find(' ');
      forms.emplace_back(rest.substr(0, space));
      if (space == std::string_view::npos) break;
      rest = rest.substr(space + 1);
    }
    map.insert_or_assign(std::string(word), std::move(forms));
  }
  return map;
}

const WordFormMap& LazyWordFormMap::get() const { return carried_word_forms(); }

const std::vector<std::string>* LazyWordFormMap::find(std::string_view word) const {
  const auto& map = get();
  const auto found = map.find(std::string(word));
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace inflection_map

std::string join_fts_or_groups(const std::vector<std::string>& items) {
  if (items.size() == 1) return items.front();
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += " OR ";
    out += "(";
    out += items[i];
    out += ")";
  }
  return out;
}

std::optional<FtsQueryParts> build_fts_group(std::string_view text, bool plural,
                                             const inflection_map::WordFormMap& forms) {
  std::string match;
  std::vector<GroupToken> tokens;
  std::vector<int> word_phrases;
  int phrases = 0;
  for (const std::string_view piece : split_white_space(text)) {
    CleanToken token = clean_piece(piece);
    // A piece of only '_' and '-' holds nothing the tokenizer indexes: as a term it
    // would be an empty phrase that no row matches, emptying the whole AND.
    if (!token.has_alphanumeric) continue;
    if (token.has_cjk) token.text = segment_cjk(token.text);
    if (!match.empty()) match += " AND ";
    TokenTerm term = token_term(token, plural, forms);
    match += term.text;
    word_phrases.push_back(phrases);
    phrases += term.phrases;
    const bool prefix = is_number_prefix(token);
    tokens.push_back({std::move(token.text), prefix});
    if (tokens.size() == FTS_MAX_GROUP_TOKENS) break;
  }
  if (match.empty()) return std::nullopt;

  FtsQueryParts parts;
  parts.match_expression = std::move(match);
  parts.word_phrases.push_back(std::move(word_phrases));
  parts.phrase_count = phrases;
  parts.column_phrase_expression = per_column(phrase_of(tokens));
  if (tokens.size() >= 2) {
    std::string list;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0) list += " ";
      list += fts_string(tokens[i].text, tokens[i].prefix);
    }
    parts.near_expression = per_column(fmt::format("NEAR({}, {})", list, FTS_NEAR_DISTANCE));
    parts.column_terms_expression = per_column(list);
    parts.terms_expression = std::move(list);
    parts.has_multi_token_group = true;
  }
  return parts;
}

std::optional<FtsQueryParts> build_fts_group(std::string_view text, bool plural) {
  if (!plural) return build_fts_group(text, false, inflection_map::WordFormMap{});
  return build_fts_group(text, true, inflection_map::MAP.get());
}

std::optional<FtsQueryParts> build_fts_query_parts_with(std::string_view text, bool plural,
                                                        const inflection_map::WordFormMap& forms) {
  if (text.find('|') == std::string_view::npos) return build_fts_group(text, plural, forms);

  std::vector<FtsQueryParts> groups;
  size_t start = 0;
  while (start <= text.size() && groups.size() < FTS_MAX_GROUPS) {
    const size_t bar = text.find('|', start);
    const std::string_view piece = text::trim_unicode_white_space(
        text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (!piece.empty()) {
      if (auto group = build_fts_group(piece, plural, forms)) groups.push_back(std::move(*group));
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (groups.empty()) return std::nullopt;

  FtsQueryParts parts;
  std::vector<std::string> matches;
  for (const auto& group : groups) {
    matches.push_back(group.match_expression);
    parts.has_multi_token_group = parts.has_multi_token_group || group.has_multi_token_group;
    // The groups' phrases are numbered on through the whole expression.
    std::vector<int> words = group.word_phrases.front();
    for (int& phrase : words) phrase += parts.phrase_count;
    parts.word_phrases.push_back(std::move(words));
    parts.phrase_count += group.phrase_count;
  }
  parts.match_expression = join_fts_or_groups(matches);
  parts.column_phrase_expression = join_present(groups, &FtsQueryParts::column_phrase_expression);
  parts.near_expression = join_present(groups, &FtsQueryParts::near_expression);
  parts.column_terms_expression = join_present(groups, &FtsQueryParts::column_terms_expression);
  parts.terms_expression = join_present(groups, &FtsQueryParts::terms_expression);
  return parts;
}

std::optional<FtsQueryParts> build_fts_query_parts_with(std::string_view text, bool plural) {
  // The table is only built once expansion is asked for.
  if (!plural) return build_fts_query_parts_with(text, false, inflection_map::WordFormMap{});
  return build_fts_query_parts_with(text, true, inflection_map::MAP.get());
}

std::optional<std::string> search_boost_layout_of(const FtsQueryParts& parts, SearchBoostShape shape) {
  uint32_t ranked_columns = 0;
  for (size_t i = 0; i < ASSETS_FTS_COLUMNS.size(); ++i) {
    if (std::find(FTS_RANKED_COLUMNS.begin(), FTS_RANKED_COLUMNS.end(), ASSETS_FTS_COLUMNS[i]) !=
        FTS_RANKED_COLUMNS.end()) {
      ranked_columns |= uint32_t{1} << i;
    }
  }
  std::vector<std::vector<int>> groups;
  for (const auto& words : parts.word_phrases) {
    if (shape == SearchBoostShape::ColumnPhrase || words.size() >= 2) groups.push_back(words);
  }
  if (groups.empty()) return std::nullopt;
  return search_boost_layout(ranked_columns, FTS_NEAR_DISTANCE, groups);
}

std::optional<std::string> build_fts_query(std::string_view text) {
  auto parts = build_fts_query_parts_with(text, false);
  if (!parts) return std::nullopt;
  return std::move(parts->match_expression);
}

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> build_like_fallback_pattern(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  size_t alphanumerics = 0;
  for_each_char(trimmed, [&](const Char& ch) {
    if (is_alphanumeric(ch.code_point)) ++alphanumerics;
  });
  if (alphanumerics < 3) return std::nullopt;
  return "%" + escape_like(trimmed) + "%";
}

Result<int64_t> count_fts_matches(const Connection& conn, std::string_view expression, std::string_view label) {
  auto fail = [&](const std::string& error) { return err(fmt::format("failed to count {}: {}", label, error)); };
  auto stmt = conn.prepare("SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, expression); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("no row");
  return stmt->column_i64(0);
}

}  // namespace quillmar::db
