/*
 * Cuts the trimmed input into tokens and sorts each by its prefix into the filter scope or the
 * free words. The tokens are views into the caller's text and are copied only when kept. A
 * repeated colour or rating bound takes the last value that reads, while tags add up.
 */
#include "gui/models/search_tokens.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/text.h"
#include "core/base/utf8.h"

namespace quillmar::app {
namespace {

constexpr std::string_view kMark = "mark:";
constexpr std::string_view kTag = "tag:";
constexpr std::string_view kRating = "rating:";
constexpr std::string_view kFavorite = "favorite:";

std::vector<std::string_view> split_at_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Whole code points are decoded so that multi-byte white space such as U+3000 also separates.
    // An invalid sequence never separates and stays inside its token.
    const auto decoded = utf8::decode_at(text, i);
    if (decoded.valid && text::is_unicode_white_space(decoded.code_point)) {
      // Within a run of white space `start` equals `i`, so no empty token arises.
      if (i > start) tokens.push_back(text.substr(start, i - start));
      start = i + decoded.length;
    }
    i += decoded.length;
  }
  if (start < text.size()) tokens.push_back(text.substr(start));
  return tokens;
}

// An optional single sign and one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> decimal_integer(std::string_view text) {
  const bool negative = text.starts_with('-');
  // Just one sign is removed, so "+-5" fails the digit check below.
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars reads a minus but no plus, so only the minus is put back. Parsing it with the
  // digits lets the lowest value, -9223372036854775808, through.
  const std::string signed_text = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (error != std::errc{} || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

void apply_rating(std::string_view rest, db::AssetQueryScopeDto& scope) {
  if (rest.starts_with(">=")) {
    if (auto value = decimal_integer(rest.substr(2))) {
      scope.rating_min = *value;
      return;
    }
  }
  if (rest.starts_with("<=")) {
    if (auto value = decimal_integer(rest.substr(2))) {
      scope.rating_max = *value;
      return;
    }
  }
  // A bare number is a minimum: "rating:3" means the same as "rating:>=3". A comparison whose
  // number did not read also ends here, fails again because of its sign characters and changes
  // nothing.
  if (auto value = decimal_integer(rest)) scope.rating_min = *value;
}

}  // namespace

SearchTokens parse_search_tokens(std::string_view input) {
  SearchTokens out;
  std::string& words = out.text;
  for (const std::string_view token : split_at_white_space(text::trim_unicode_white_space(input))) {
    if (token.starts_with(kMark)) {
      const std::string_view value = token.substr(kMark.size());
      if (text::eq_ignore_ascii_case(value, "any")) {
        out.scope.marked_only = true;
      } else {
        out.scope.mark_color = std::string(value);
      }
      out.has_filter_tokens = true;
    } else if (token.starts_with(kTag)) {
      if (!out.scope.super_tags) out.scope.super_tags.emplace();
      out.scope.super_tags->emplace_back(token.substr(kTag.size()));
      out.has_filter_tokens = true;
    } else if (token.starts_with(kRating)) {
      apply_rating(token.substr(kRating.size()), out.scope);
      out.has_filter_tokens = true;
    } else if (token.starts_with(kFavorite)) {
      const std::string value = text::ascii_lowercase(token.substr(kFavorite.size()));
      if (value == "1" || value == "true" || value == "yes") {
        out.scope.favorite_only = true;
        out.has_filter_tokens = true;
      }
    } else {
      // Only tokens without a known prefix get here; "rating:abc" and "favorite:no" set nothing in
      // the scope, yet they do not become search words either.
      if (!words.empty()) words += ' ';
      words += token;
    }
  }
  return out;
}

}  // namespace quillmar::app
