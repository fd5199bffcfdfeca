/*
 * Keeps three texts in step for a translated search: the typed source, the display built from it,
 * and the field. Translating at Enter sets all three, and the field still being equal to the
 * display is the sign that the source can be put back. Input that yields no translation clears the
 * stored pair and leaves the field as typed.
 */
#include "gui/app/search_translation.h"

#include <array>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "gui/models/search_tokens.h"

namespace quillmar::app {

namespace {

bool ascii_case_equal(std::string_view a, std::string_view b) {
  return text::ascii_lowercase(a) == text::ascii_lowercase(b);
}

// Only one term is translated: no white space and none of the list separators.
bool single_term(std::string_view t) {
  static constexpr std::array<std::string_view, 5> kSeparators{",", ";", "、", "，", "；"};
  for (std::string_view separator : kSeparators) {
    if (t.find(separator) != std::string_view::npos) return false;
  }
  for (std::size_t i = 0; i < t.size();) {
    // Stepping by decoded characters finds white space of several bytes too, such as the
    // ideographic space U+3000.
    const utf8::Decoded c = utf8::decode_at(t, i);
    if (text::is_unicode_white_space(c.code_point)) return false;
    i += c.length;
  }
  return true;
}

void repaint_for_search_translation(QuillmarApp& app) {
  if (app.backend) app.backend->core().repaint->request_repaint();
}

}  // namespace

std::optional<std::string> translated_search_display(std::string_view source, const std::vector<std::string>& terms) {
  const std::string s = text::trimmed(source);
  if (s.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& term : terms) {
    const std::string t = text::trimmed(term);
    // "rain" with the terms "Rain", " pluie " and "" gives "rain | pluie". Terms are compared with
    // the source only, so two equal translations would both stay.
    if (t.empty() || ascii_case_equal(t, s)) continue;
    if (!joined.empty()) joined += " | ";
    joined += t;
  }
  if (joined.empty()) return std::nullopt;
  return s + " | " + joined;
}

void clear_search_translation_display(QuillmarApp& app) {
  app.toolbar.search_translation_source.reset();
  app.toolbar.search_translation_display.reset();
}

void restore_search_translation_source(QuillmarApp& app) {
  const auto& display = app.toolbar.search_translation_display;
  const auto& source = app.toolbar.search_translation_source;
  // A field edited since the translation keeps its text; only an untouched display is replaced.
  if (display && source && app.list.search_input == *display) app.list.search_input = *source;
  clear_search_translation_display(app);
}

bool toggle_translate_search(QuillmarApp& app) {
  auto& list = app.list;
  if (!list.translate_search) {
    list.translate_search = true;
    clear_search_translation_display(app);
    repaint_for_search_translation(app);
    return false;
  }
  // The source goes back first, because the field is committed below and the display would
  // otherwise become the search.
  restore_search_translation_source(app);
  const std::string old = text::trimmed(list.search_text);
  list.translate_search = false;
  if (list.search_input != list.search_text) list.search_text = list.search_input;
  repaint_for_search_translation(app);
  // False only when the search was blank before and still is; text typed but not yet committed
  // therefore also asks for a run.
  return !(old.empty() && text::trim_unicode_white_space(list.search_text).empty());
}

void translate_search_draft_now(QuillmarApp& app) {
  const std::string t = text::trimmed(app.list.search_input);
  if (t.empty() || !single_term(t)) {
    clear_search_translation_display(app);
    return;
  }
  const SearchTokens tokens = parse_search_tokens(t);
  // The parsed text must equal the whole term, so input from which the parser took something is
  // not translated.
  if (tokens.has_filter_tokens || text::trim_unicode_white_space(tokens.text) != t) {
    clear_search_translation_display(app);
    return;
  }
  // Without a backend the field and any earlier pair stay untouched.
  if (!app.backend) return;
  auto display = translated_search_display(t, app.backend->translation().translate_search_terms(t));
  if (!display) {
    clear_search_translation_display(app);
    return;
  }
  app.toolbar.search_translation_source = t;
  app.toolbar.search_translation_display = *display;
  app.list.search_input = *display;
}

}  // namespace quillmar::app
