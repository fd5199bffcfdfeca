// The custom theme commands of ThemeCommands: the active theme as a document, save-as,
// install, delete, and export and import through the platform's file dialog. The catalogue
// in memory is replaced only after its file was written, so the two always agree.
#include <filesystem>
#include <utility>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "gui/i18n/i18n.h"
#include "gui/style/theme_selection.h"
#include "gui/style/theme_session.h"

namespace quillmar::theme {
namespace {

const std::vector<std::string> kThemeFileExtensions = {"json"};

platform::FolderChooserRequest theme_file_request(std::string_view title) {
  platform::FolderChooserRequest request;
  request.prompt = i18n::translate(title);
  request.filter_name = i18n::translate("Quillmar 主题 JSON");
  request.file_extensions = kThemeFileExtensions;
  return request;
}

// The name an imported document is installed under: its own, else the file's name without
// its extension when that is text, else "导入主题".
std::string imported_name(const theme_io::ThemeDocument& document, const std::filesystem::path& file) {
  if (document.name) return *document.name;
  const std::string stem = file.stem().string();
  if (!stem.empty() && utf8::is_valid(stem)) return stem;
  return "导入主题";
}

}  // namespace

Result<theme_io::ThemeDocument> ThemeCommands::current_theme_document() const {
  theme_io::ThemeDocument document;
  if (const auto* custom = find_custom_theme(s_.custom_themes, appearance_.theme_preset)) {
    document = *custom;
  } else {
    auto parsed = theme_io::parse_theme_json(preset_source(appearance_.theme_preset).second);
    if (!parsed) return err(parsed.error().display());
    document = std::move(*parsed);
  }
  if (!s_.style_registry) return document;
  const auto registry = s_.style_registry->lock();
  if (auto set = document.set_visuals_payload(s_.theme.preset_id, registry->snapshot()); !set) {
    return err(set.error().display());
  }
  return document;
}

Result<std::pair<std::string, std::string>> ThemeCommands::current_theme_json() const {
  auto document = current_theme_document();
  if (!document) return std::unexpected(document.error());
  auto value = theme_io::export_theme_value(*document);
  if (!value) return err(value.error().display());
  auto text = theme_io::serialize_pretty_bounded(*value);
  if (!text) return err(text.error().display());
  return std::pair{theme_export_file_name(appearance_.theme_preset), std::move(*text)};
}

Result<std::string> ThemeCommands::install_custom_theme(std::string_view requested_name,
                                                        theme_io::ThemeDocument document) {
  theme_io::CustomThemeCatalog copy = s_.custom_themes;
  std::string used = copy.save_as_unique_with_reserved(requested_name, std::move(document), reserved_theme_names());
  if (auto written = write_custom_theme_catalog(copy); !written) return std::unexpected(written.error());
  s_.custom_themes = std::move(copy);
  set_theme_preset(used);
  mark_app_settings_changed();
  return used;
}

Result<std::string> ThemeCommands::save_current_theme_as(std::string_view name) {
  if (text::trim_unicode_white_space(name).empty()) return err("主题名称不能为空");
  auto document = current_theme_document();
  if (!document) return std::unexpected(document.error());
  return install_custom_theme(name, std::move(*document));
}

Result<std::string> ThemeCommands::delete_custom_theme(std::string_view name) {
  if (find_custom_theme(s_.custom_themes, name) == nullptr) return err("只能删除本地自定义主题");
  theme_io::CustomThemeCatalog copy = s_.custom_themes;
  auto removed = copy.remove(name);
  if (!removed) return err("找不到该自定义主题");
  if (auto written = write_custom_theme_catalog(copy); !written) return std::unexpected(written.error());
  s_.custom_themes = std::move(copy);
  const std::string deleted = removed->name.value_or(std::string(text::trim_unicode_white_space(name)));
  if (text::eq_ignore_ascii_case(text::trim_unicode_white_space(appearance_.theme_preset), deleted)) {
    // The waiting edits were made on the deleted theme: dropped, not saved anywhere. Edits
    // waiting on another (active) theme, or after a failed delete, stay scheduled.
    s_.theme_overrides_changed_at.reset();
    const std::string fallback =
        removed->visuals ? std::string(builtin_preset_name(removed->visuals->base_preset).value_or("晨雾")) : "石灰蓝";
    set_theme_preset(fallback);
  }
  mark_app_settings_changed();
  return deleted;
}

void ThemeCommands::export_theme_from_dialog() {
  auto document = current_theme_document();
  if (!document) {
    s_.theme_notice = i18n::tf("主题导出失败：{}", {i18n::translate_filled(document.error())});
    return;
  }
  auto request = theme_file_request("导出 Quillmar 主题");
  request.save = true;
  request.proposed_name = theme_export_file_name(appearance_.theme_preset);
  s_.file_question = ThemeFileQuestion{.kind = ThemeFileQuestion::Kind::Export,
                                       .document = std::move(*document),
                                       .answer = platform::post_file_question(std::move(request))};
}

void ThemeCommands::import_theme_from_dialog() {
  s_.file_question = ThemeFileQuestion{.kind = ThemeFileQuestion::Kind::Import,
                                       .document = {},
                                       .answer = platform::post_file_question(theme_file_request("导入 Quillmar 主题"))};
}

void ThemeCommands::poll_theme_file_question() {
  if (!s_.file_question) return;
  auto choice = platform::poll_file_answer(s_.file_question->answer);
  if (!choice) return;
  ThemeFileQuestion question = std::move(*s_.file_question);
  s_.file_question.reset();
  if (question.kind == ThemeFileQuestion::Kind::Export) {
    finish_export(*choice, question.document);
  } else {
    finish_import(*choice);
  }
}

void ThemeCommands::finish_export(const platform::FolderChoice& choice, const theme_io::ThemeDocument& document) {
  if (!choice) {
    s_.theme_notice = i18n::tf("主题导出失败：{}", {i18n::translate_filled(choice.error())});
    return;
  }
  if (!*choice) return;  // cancelled
  if (auto written = theme_io::write_theme_file(**choice, document); !written) {
    s_.theme_notice = i18n::tf("主题导出失败：{}", {i18n::translate_filled(written.error().display())});
    return;
  }
  s_.theme_notice = i18n::tf("主题已导出：{}", {**choice});
}

void ThemeCommands::finish_import(const platform::FolderChoice& choice) {
  if (!choice) {
    s_.theme_notice = i18n::tf("主题导入失败：{}", {i18n::translate_filled(choice.error())});
    return;
  }
  if (!*choice) return;  // cancelled
  const std::filesystem::path file(**choice);
  auto document = theme_io::read_theme_file(file);
  if (!document) {
    s_.theme_notice = i18n::tf("主题导入失败：{}", {i18n::translate_filled(document.error().display())});
    return;
  }
  const std::string requested = imported_name(*document, file);
  auto installed = install_custom_theme(requested, std::move(*document));
  s_.theme_notice = installed ? i18n::tf("已导入并应用主题：{}", {*installed})
                              : i18n::tf("主题导入失败：{}", {i18n::translate_filled(installed.error())});
}

}  // namespace quillmar::theme
