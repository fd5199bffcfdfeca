#include "core/base/user_text.h"

#include <memory>
#include <mutex>
#include <utility>

namespace quillmar::user_text {
namespace {

std::mutex& translator_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct Translators {
  Translator plain;
  FilledTranslator filled;
};

// Held by a shared pointer so that a caller translates outside the lock.
std::shared_ptr<const Translators>& translator_slot() {
  static std::shared_ptr<const Translators> slot;
  return slot;
}

std::shared_ptr<const Translators> current() {
  std::lock_guard lock(translator_mutex());
  return translator_slot();
}

std::shared_ptr<const Translators> exchange_translators(Translator translator, FilledTranslator filled) {
  auto next = translator || filled ? std::make_shared<const Translators>(
                                         Translators{std::move(translator), std::move(filled)})
                                   : nullptr;
  std::lock_guard lock(translator_mutex());
  return std::exchange(translator_slot(), std::move(next));
}

}  // namespace

Translator set_translator(Translator translator) {
  const auto previous = exchange_translators(std::move(translator), {});
  return previous ? previous->plain : Translator{};
}

void set_translators(Translator translator, FilledTranslator filled) {
  exchange_translators(std::move(translator), std::move(filled));
}

namespace {
std::mutex& language_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& language_slot() {
  static std::string code;
  return code;
}
}  // namespace

void set_interface_language(std::string_view code) {
  std::lock_guard lock(language_mutex());
  language_slot() = std::string(code);
}

std::string interface_language() {
  std::lock_guard lock(language_mutex());
  return language_slot();
}

std::string say(std::string_view source) {
  const auto translators = current();
  return translators && translators->plain ? translators->plain(source) : std::string(source);
}

namespace {

template <typename Args>
std::string fill_in(std::string_view pattern, const Args& args) {
  std::string out;
  out.reserve(pattern.size());
  auto next = args.begin();
  std::size_t at = 0;
  while (next != args.end()) {
    const std::size_t hole = pattern.find("{}", at);
    if (hole == std::string_view::npos) break;
    out.append(pattern.substr(at, hole - at));
    out.append(*next++);
    at = hole + 2;
  }
  out.append(pattern.substr(at));
  return out;
}

}  // namespace

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return fill_in(pattern, args);
}

std::string fill(std::string_view pattern, std::span<const std::string> args) { return fill_in(pattern, args); }

std::string say_filled(std::string_view source, std::initializer_list<std::string_view> args) {
  const auto translators = current();
  if (translators && translators->filled) return translators->filled(source, args);
  return fill(say(source), args);
}

std::optional<std::vector<std::string>> filled_values(std::string_view pattern, std::string_view text,
                                                      std::size_t shortest_fixed, std::size_t& fixed) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t at = pattern.find("{}", from);
    parts.push_back(pattern.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 2;
  }
  fixed = 0;
  for (const auto part : parts) fixed += part.size();
  if (parts.size() < 2 || fixed < shortest_fixed) return std::nullopt;
  if (parts.front().empty() && parts[1].size() < shortest_fixed) return std::nullopt;
  if (!text.starts_with(parts.front()) || !text.ends_with(parts.back())) return std::nullopt;
  if (text.size() < parts.front().size() + parts.back().size()) return std::nullopt;
  std::vector<std::string> values;
  std::size_t pos = parts.front().size();
  const std::size_t end = text.size() - parts.back().size();
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    const std::size_t at = text.find(parts[i], pos);
    if (at == std::string_view::npos || at + parts[i].size() > end) return std::nullopt;
    values.emplace_back(text.substr(pos, at - pos));
    pos = at + parts[i].size();
  }
  values.emplace_back(text.substr(pos, end - pos));
  return values;
}

}  // namespace quillmar::user_text
