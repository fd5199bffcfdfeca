// The AI voice page (the speech engines' cards, the AI service folder, clearing local AI
// data, the VoxCPM CPU profile) and the AI translation page (direction, batch size, the
// translation window, the engine folder and the translation model's card). Both draw from
// the page data the shell made and answer with AI commands.
#include <array>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/views/settings/model_card.h"
#include "gui/views/settings/settings_pages.h"

namespace quillmar::views::settings {

namespace {

namespace as = ai_settings;
using as::AiCommand;
using as::AiCommandKind;

void push(SettingsRequests& requests, AiCommand command) { requests.push(std::move(command)); }

// A card: the manual-install card when one applies, else the model card; clicks become commands.
void draw_card(const SettingsKit& kit, const as::ModelCardView& card, SettingsRequests& requests) {
  if (card.manual) {
    const ManualCardClick click = manual_model_card(kit, card);
    if (click.reopen_link) push(requests, {.kind = AiCommandKind::manual_reopen_link, .card_id = card.id});
    if (click.cancel) push(requests, {.kind = AiCommandKind::manual_cancel, .card_id = card.id});
    return;
  }
  if (const std::optional<std::size_t> i = model_card(kit, card); i && *i < card.buttons.size()) {
    push(requests, {.kind = AiCommandKind::card_button, .card_id = card.id, .action = card.buttons[*i].action});
  }
}

void status_line(const SettingsKit& kit, const std::optional<std::string>& status) {
  if (status) hover_text(muted_label(kit, *status), *status);
}

void voice_maintenance_row(const SettingsKit& kit, const as::AiVoicePageData& page, SettingsRequests& requests) {
  button_row([&] {
    if (button(kit, "voice-open-engine-directory", i18n::translate("打开 AI 服务目录"), false).clicked) {
      push(requests, {.kind = AiCommandKind::open_engine_directory});
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!page.clear_enabled);
    const bool clear = button(kit, "voice-clear-ai-data", i18n::translate("清除 AI 数据"), false).clicked;
    ImGui::EndDisabled();
    if (clear && page.clear_enabled) push(requests, {.kind = AiCommandKind::clear_ai_data});
  });
  ImGui::Dummy(ImVec2(0, 8));
}

void cpu_performance_row(const SettingsKit& kit, const as::AiVoicePageData& page, SettingsRequests& requests) {
  static constexpr std::array<std::string_view, 2> values{as::CPU_BALANCED, as::CPU_HIGH_PERFORMANCE};
  const std::array<std::string, 2> labels{i18n::translate(as::cpu_performance_label(values[0])),
                                          i18n::translate(as::cpu_performance_label(values[1]))};
  row(kit, i18n::translate("CPU 推理性能"), [&] {
    const widgets::DropdownResult r = dropdown_with_tooltip(
        kit, "ai-voice-cpu-performance", i18n::translate(as::cpu_performance_label(page.cpu_performance)), labels,
        "仅影响 VoxCPM CPU 模式；均衡占用较少处理器，高性能使用更多处理器。修改后下次生成生效。");
    if (r.picked && *r.picked < values.size()) {
      push(requests, {.kind = AiCommandKind::set_cpu_performance, .value = std::string(values[*r.picked])});
    }
  });
  ImGui::Dummy(ImVec2(0, 8));
}

const std::array<std::string, 2>& language_options() {
  static const std::array<std::string, 2> options{"English", "中文"};
  return options;
}

void language_row(const SettingsKit& kit, std::string_view label_text, std::string_view id, const std::string& current,
                  AiCommandKind kind, SettingsRequests& requests) {
  row(kit, i18n::translate(label_text), [&] {
    const widgets::DropdownResult r = dropdown_with_tooltip(kit, id, current, language_options(), std::nullopt);
    if (r.picked && *r.picked < language_options().size()) {
      push(requests, {.kind = kind, .value = language_options()[*r.picked]});
    }
  });
}

void batch_size_row(const SettingsKit& kit, const as::AiTranslationPageData& page, SettingsRequests& requests) {
  row(kit, i18n::translate("批次大小"), [&] {
    std::string text = page.batch_text;
    ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x - 90, 240.0f));
    if (text_field(kit, "translate-batch-size", text).clicked) {
      push(requests, {.kind = AiCommandKind::edit_batch_size, .value = text});
    }
    ImGui::SameLine();
    if (button(kit, "translate-apply", i18n::translate("应用"), true).clicked) {
      push(requests, {.kind = AiCommandKind::apply_translation_settings});
    }
  });
}

void translation_actions_row(const SettingsKit& kit, SettingsRequests& requests) {
  ImGui::Dummy(ImVec2(0, 8));
  button_row([&] {
    if (button(kit, "translate-open-results", i18n::translate("查看翻译结果"), false).clicked) {
      push(requests, {.kind = AiCommandKind::open_translation_results});
    }
    ImGui::SameLine();
    if (button(kit, "translate-open-engine-directory", i18n::translate("打开 AI 服务目录"), false).clicked) {
      push(requests, {.kind = AiCommandKind::open_engine_directory, .translation = true});
    }
  });
  ImGui::Dummy(ImVec2(0, 8));
}

}  // namespace

void draw_ai_voice_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  heading(kit, i18n::translate("AI语音"), i18n::translate("查看并管理 AI 语音引擎的模型状态，支持切换与清理数据。"));
  const as::AiVoicePageData& page = view.ai_voice_page;
  if (!page.supported) {
    muted_label(kit, i18n::translate("AI 语音和 AI 字幕仅支持 macOS，当前设备无法使用"));
    return;
  }
  voice_maintenance_row(kit, page, requests);
  cpu_performance_row(kit, page, requests);
  for (const as::ModelCardView& card : page.cards) draw_card(kit, card, requests);
  status_line(kit, page.status);
}

void draw_ai_translation_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  heading(kit, i18n::translate("AI翻译"), i18n::translate("为素材翻译文本、译名，可配置源语言、目标语言、批次大小等。"));
  const as::AiTranslationPageData& page = view.translation_page;
  language_row(kit, "源语言", "translate-source", page.source_display, AiCommandKind::set_source_language, requests);
  language_row(kit, "目标语言", "translate-target", page.target_display, AiCommandKind::set_target_language, requests);
  batch_size_row(kit, page, requests);
  translation_actions_row(kit, requests);
  draw_card(kit, page.card, requests);
  status_line(kit, page.status);
}

}  // namespace quillmar::views::settings
