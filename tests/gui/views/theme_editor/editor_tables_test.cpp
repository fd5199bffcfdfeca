// The theme editor's tables: every class's label, allowed properties and the rows its
// basic appearance section shows, the semantic objects and the interaction states.
#include "gui/views/theme_editor/editor_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quillmar::views::theme_editor::editor_tables_test {
namespace {

using C = style::ComponentClass;
using P = EditableProp;
using S = style::InteractionState;

// What the editor must answer for one class. Both property lists are compared as sequences, so
// their order is part of the expectation. The label is a view of a string literal and needs no
// owner.
struct ClassCase {
  C component;
  std::string_view label;
  std::vector<P> allowed;
  std::vector<P> base_rows;
};

// One row per class, in the vocabulary's order.
// The main window's panels' classes, then the player's and other windows', then the settings
// window's, in the vocabulary's order.
std::vector<ClassCase> main_window_class_cases() {
  // Rows 0 to 3 of the joined table. Each panel here except the toolbar allows four properties but
  // shows two: from Fill, Line, Border and Radius, the rows keep Fill and Border.
  return {
    {C::ToolbarBackground, "顶部工具栏", {P::Fill}, {P::Fill}},
    {C::SidebarBackground, "左侧目录栏", {P::Fill, P::Line, P::Border, P::Radius}, {P::Fill, P::Border}},
    {C::ListBackground, "文件列表区", {P::Fill, P::Line, P::Border, P::Radius}, {P::Fill, P::Border}},
    {C::DetailsBackground, "右侧信息栏", {P::Fill, P::Line, P::Border, P::Radius}, {P::Fill, P::Border}},
  };
}

// The player's classes.
std::vector<ClassCase> player_class_cases() {
  // Rows 4 to 64 of the joined table, and more than the player: the empty state, toolbar, sidebar
  // trees and menus, file list, details and super-tag classes stand here too, because the enum's
  // order decides the place. The base rows are not a plain subset of the allowed list.
  // ToolbarSearchInput allows neither FontSize nor FontWeight yet shows both, and DetailsTitle
  // allows nothing yet shows two rows. The context menus keep Line and drop Border, while
  // PlayerBackground keeps Border and drops Line.
  return {
    {C::PlayerBackground, "波形区背景", {P::Fill, P::Line, P::Border, P::Radius}, {P::Fill, P::Border}},
    {C::EmptyStateBadge, "空状态徽标", {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight}},
    {C::EmptyStateTitle, "空状态标题", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::EmptyStateBody, "空状态正文", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::EmptyStateHint, "空状态提示", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::ToolbarLogo, "Logo 文字", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::ToolbarSearchInput, "搜索框", {P::Fill, P::Radius, P::SoftShadow}, {P::Fill, P::FontSize, P::FontWeight, P::SoftShadow, P::Border}},
    {C::ToolbarSearchText, "搜索文字", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::ToolbarSearchPlaceholderText, "默认搜索文字", {P::Text}, {P::Text}},
    {C::ToolbarSearchHistoryButton, "搜索历史按钮", {P::Fill, P::IconColor, P::FontSize}, {P::Fill, P::IconColor, P::FontSize, P::Border}},
    {C::ToolbarSearchIcon, "搜索框右侧筛选/翻译图标", {P::IconColor, P::FontSize}, {P::IconColor, P::FontSize}},
    {C::ToolbarActionBar, "按钮栏背景", {P::Fill, P::Radius}, {P::Fill, P::Border}},
    {C::ToolbarActionButton, "工具栏按钮", {P::IconColor, P::FontSize, P::Radius}, {P::IconColor, P::FontSize, P::Border}},
    {C::SidebarNavBar, "导航栏背景", {P::Fill}, {P::Fill}},
    {C::SidebarNavTab, "导航标签块", {P::Fill, P::Radius}, {P::Fill}},
    {C::SidebarNavText, "导航标签文字", {P::Text, P::FontSize, P::FontWeight, P::Indicator}, {P::Text, P::FontSize, P::FontWeight, P::Indicator}},
    {C::TreeBodyText, "目录树文字", {P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Selected, P::Hover, P::Secondary}, {P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Secondary}},
    {C::GroupTreeBodyText, "群组树文字", {P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Selected, P::Hover, P::Secondary}, {P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Secondary}},
    {C::UcsTreeBodyText, "UCS 树文字", {P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Selected, P::Hover, P::Secondary}, {P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Secondary}},
    {C::FavoriteTreeBodyText, "收藏树文字", {P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Selected, P::Hover, P::Secondary}, {P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Secondary}},
    {C::ProjectTreeBodyText, "项目树文字", {P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Selected, P::Hover, P::Secondary}, {P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Secondary}},
    {C::DirectoryContextMenu, "目录右键菜单", {P::Fill, P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Hover, P::HoverBorder, P::Secondary, P::Line, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Secondary, P::Line}},
    {C::GroupContextMenu, "群组右键菜单", {P::Fill, P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Hover, P::HoverBorder, P::Secondary, P::Line, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Secondary, P::Line}},
    {C::UcsContextMenu, "UCS 右键菜单", {P::Fill, P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Hover, P::HoverBorder, P::Secondary, P::Line, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Secondary, P::Line}},
    {C::FavoriteContextMenu, "收藏右键菜单", {P::Fill, P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Hover, P::HoverBorder, P::Secondary, P::Line, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Secondary, P::Line}},
    {C::ProjectContextMenu, "项目右键菜单", {P::Fill, P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Hover, P::HoverBorder, P::Secondary, P::Line, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Secondary, P::Line}},
    {C::ListTabBar, "标签栏背景", {P::Fill}, {P::Fill}},
    {C::ListTab, "标签块", {P::Fill}, {P::Fill, P::FontSize, P::FontWeight}},
    {C::ListTabText, "标签文字", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::ListHeaderBg, "标题行背景", {P::Fill}, {P::Fill}},
    {C::ListHeaderText, "标题文字", {P::Fill, P::Text, P::FontSize, P::FontWeight}, {P::Fill, P::Text, P::FontSize, P::FontWeight}},
    {C::ListHeaderDivider, "标题分割线", {P::Line}, {P::Line}},
    {C::ListRowText, "正文文字", {P::Fill, P::Text, P::FontSize, P::FontWeight, P::PlayedText, P::RowHeight, P::Line, P::Selected, P::Hover}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::PlayedText, P::RowHeight, P::Line}},
    {C::ListTagBox, "Tag 方块", {P::TagColor}, {P::TagColor}},
    {C::ListWaveform, "波形", {P::Waveform, P::PlayheadColor, P::PlayheadWidth}, {P::Waveform, P::PlayheadColor, P::PlayheadWidth}},
    {C::DetailsTitle, "详情标题", {}, {P::FontSize, P::FontWeight}},
    {C::DetailsFieldLabel, "标题文字", {P::Text, P::FontSize}, {P::Text, P::FontSize, P::FontWeight}},
    {C::DetailsFieldValue, "正文文字", {P::Text, P::FontSize}, {P::Text, P::FontSize, P::FontWeight}},
    {C::DetailsArtworkBox, "图片背景框", {P::Fill, P::Line, P::Border, P::Radius, P::SoftShadow}, {P::Fill, P::SoftShadow, P::Border}},
    {C::SuperTagTitle, "SuperTag 标题", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::SuperTagPillText, "药丸文字", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::SuperTagAddButton, "SuperTag 加号", {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border}},
    {C::SuperTagModeButton, "编辑/筛选按钮", {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border}},
    {C::PlayerWaveformBox, "波形", {P::Waveform, P::Fill, P::PlayheadColor, P::PlayheadWidth, P::Selected}, {P::Waveform, P::Fill, P::PlayheadColor, P::PlayheadWidth, P::Selected}},
    {C::PlayerTimecode, "时间码", {}, {P::FontSize, P::FontWeight}},
    {C::PlayerButton, "播放/倒放按钮", {P::Fill, P::IconColor, P::Line, P::Border, P::Radius}, {P::Fill, P::IconColor, P::FontSize, P::Border}},
    {C::PlayerTransportBg, "传输区背景", {P::Fill}, {P::Fill}},
    {C::PlayerRuler, "时间轴", {P::Fill, P::Text, P::FontSize}, {P::Fill, P::Text, P::FontSize, P::FontWeight}},
    {C::PlayerMeter, "电平表", {P::Fill, P::Text, P::FontSize, P::MeterUnlit}, {P::Fill, P::Text, P::FontSize, P::MeterUnlit, P::FontWeight}},
    {C::PlayerChannelBtn, "Channel 按钮", {P::Text, P::FontSize, P::Fill}, {P::Text, P::FontSize, P::Fill, P::FontWeight, P::Border}},
    {C::PlayerChannelMode, "单/双声道钮", {P::Text, P::FontSize, P::Fill}, {P::Text, P::FontSize, P::Fill, P::FontWeight, P::Border}},
    {C::PlayerTransportIcon, "传输图标", {P::IconColor}, {P::IconColor, P::FontSize}},
    {C::PlayerUtilityBtn, "播放辅助按钮", {P::Text, P::FontSize, P::Fill, P::Line, P::Border, P::Radius}, {P::Text, P::FontSize, P::Fill, P::FontWeight, P::Border}},
    {C::PlayerSlider, "音量/速度滑块", {P::Line, P::Waveform}, {P::Line, P::Waveform}},
    {C::PlayerTransportText, "传输文字", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::PlayerVolumeText, "音量文字", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::PlayerSpeedText, "速度文字", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::PlayerImportToText, "导入到文字", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::PlayerDawBtn, "DAW 按钮", {P::Text, P::FontSize, P::Fill, P::Line, P::Border}, {P::Text, P::FontSize, P::Fill, P::FontWeight, P::Border}},
    {C::PlayerDbBtn, "数据库按钮", {P::Text, P::FontSize, P::Fill, P::Line, P::Border}, {P::Text, P::FontSize, P::Fill, P::FontWeight, P::Border}},
    {C::PlayerPathText, "路径文字", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
  };
}

// The classes of the start page and the other windows.
std::vector<ClassCase> window_class_cases() {
  // Rows 65 to 107: nine Startup classes, fifteen AiVoice, six Import and thirteen Workflow.
  // Labels are not unique across windows; the four body text classes here share one label, so a
  // class must be identified by its enum value and never by its label. ImportEyebrow keeps
  // Selected among its base rows, whereas StartupTab, AiVoiceSegment and WorkflowActionCard allow
  // it but do not show it.
  return {
    {C::StartupBackdrop, "启动页背景", {P::Fill}, {P::Fill}},
    {C::StartupCard, "登录卡片", {P::Fill, P::Border, P::Radius}, {P::Fill, P::Border}},
    {C::StartupPanel, "面板底", {P::Fill, P::Border, P::Radius}, {P::Fill, P::Border}},
    {C::StartupHeading, "大标题", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::StartupBodyText, "说明文字", {P::Text, P::FontSize}, {P::Text, P::FontSize, P::FontWeight}},
    {C::StartupInput, "输入框", {P::Fill, P::Text, P::FontSize, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Line}},
    {C::StartupDropdown, "语言下拉框", {P::Fill, P::Text, P::FontSize, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border}},
    {C::StartupButton, "进入按钮", {P::Fill, P::Text, P::FontSize, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border}},
    {C::StartupTab, "标签分段", {P::Fill, P::Selected, P::Text, P::FontSize, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight}},
    {C::AiVoiceWindowBg, "窗口背景", {P::Fill}, {P::Fill}},
    {C::AiVoiceBrandTitle, "品牌标题", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::AiVoiceModelDropdown, "模型下拉", {P::Fill, P::Text, P::FontSize, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border}},
    {C::AiVoiceSegment, "模式分段", {P::Fill, P::Selected, P::Text, P::FontSize, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight}},
    {C::AiVoiceSettingsBtn, "设置按钮/面板", {P::Fill, P::Text, P::FontSize, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border}},
    {C::AiVoiceItemCard, "条目卡片", {P::Fill, P::Border, P::Radius}, {P::Fill, P::Border}},
    {C::AiVoiceStageBadge, "阶段徽标", {P::FontSize, P::FontWeight, P::Radius}, {P::FontSize, P::FontWeight}},
    {C::AiVoicePaneTitle, "窗格标题", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::AiVoiceRefZone, "参考音频区", {P::Fill, P::Radius}, {P::Fill}},
    {C::AiVoiceTextInput, "文本框", {P::Text, P::FontSize}, {P::Text, P::FontSize, P::FontWeight}},
    {C::AiVoiceOutputBox, "输出框", {P::Fill, P::Border, P::Radius}, {P::Fill, P::Border}},
    {C::AiVoiceGenerateBtn, "生成按钮", {P::Fill, P::Text, P::FontSize, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border}},
    {C::AiVoiceProgressBar, "进度条", {P::Fill, P::Line}, {P::Fill, P::Line}},
    {C::AiVoiceActionBtn, "动作按钮", {P::Fill, P::IconColor, P::FontSize, P::Border, P::Radius}, {P::Fill, P::IconColor, P::FontSize, P::Border}},
    {C::AiVoiceBodyText, "说明文字", {P::Text, P::FontSize}, {P::Text, P::FontSize, P::FontWeight}},
    {C::ImportCard, "导入卡片", {P::Fill, P::Border, P::Radius}, {P::Fill, P::Border}},
    {C::ImportEyebrow, "眉标/进度色", {P::Text, P::FontSize, P::Selected}, {P::Text, P::FontSize, P::FontWeight, P::Selected}},
    {C::ImportTitle, "导入标题", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::ImportCloseBtn, "关闭/取消钮", {P::Fill, P::Text, P::FontSize, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border}},
    {C::ImportPanel, "信息底块", {P::Fill, P::Border, P::Radius}, {P::Fill, P::Border}},
    {C::ImportBodyText, "说明文字", {P::Text, P::FontSize}, {P::Text, P::FontSize, P::FontWeight}},
    {C::WorkflowWindowBg, "窗口背景", {P::Fill}, {P::Fill}},
    {C::WorkflowHeaderBg, "顶栏背景", {P::Fill}, {P::Fill}},
    {C::WorkflowBrandTitle, "品牌标题", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::WorkflowEyebrow, "眉标/主色", {P::Text, P::FontSize}, {P::Text, P::FontSize, P::FontWeight}},
    {C::WorkflowScopeChip, "范围文字", {P::Text, P::FontSize}, {P::Text, P::FontSize, P::FontWeight}},
    {C::WorkflowActionCard, "动作卡片", {P::Fill, P::Border, P::Selected, P::Radius}, {P::Fill, P::Border}},
    {C::WorkflowFieldInput, "字段输入", {P::Fill, P::Text, P::FontSize, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border}},
    {C::WorkflowDetailPanel, "详情面板", {P::Fill, P::Border, P::Radius}, {P::Fill, P::Border}},
    {C::WorkflowPreviewPanel, "预览面板", {P::Fill, P::Border, P::Radius}, {P::Fill, P::Border}},
    {C::WorkflowPreviewRow, "预览行文字", {P::Text, P::FontSize}, {P::Text, P::FontSize, P::FontWeight}},
    {C::WorkflowLogPanel, "日志面板", {P::Fill, P::Text, P::FontSize, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border}},
    {C::WorkflowPrimaryBtn, "主按钮", {P::Fill, P::Text, P::FontSize, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border}},
    {C::WorkflowBodyText, "说明文字", {P::Text, P::FontSize}, {P::Text, P::FontSize, P::FontWeight}},
  };
}

// Rows 108 to 118, the end of the table. Button, field and toggle allow Selected and Hover, but
// their base rows leave both out; the interaction test below covers the rows that belong to a
// state.
std::vector<ClassCase> settings_class_cases() {
  return {
    {C::SettingsHeaderBg, "顶栏/底栏背景", {P::Fill}, {P::Fill}},
    {C::SettingsNavBg, "设置导航背景", {P::Fill}, {P::Fill}},
    {C::SettingsContentBg, "设置内容背景", {P::Fill}, {P::Fill}},
    {C::SettingsTitle, "设置标题", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::SettingsNavItem, "设置导航项", {P::Text, P::FontSize, P::FontWeight, P::Selected, P::Radius}, {P::Text, P::FontSize, P::FontWeight}},
    {C::SettingsSectionTitle, "设置分组标题", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::SettingsBodyText, "设置正文", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::SettingsMutedText, "设置说明文字", {P::Text, P::FontSize, P::FontWeight}, {P::Text, P::FontSize, P::FontWeight}},
    {C::SettingsButton, "设置按钮", {P::Fill, P::Text, P::FontSize, P::Selected, P::Hover, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border}},
    {C::SettingsField, "设置字段/下拉框", {P::Fill, P::Text, P::FontSize, P::Selected, P::Hover, P::Border, P::Radius}, {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border}},
    {C::SettingsToggle, "设置勾选控件", {P::Text, P::FontSize, P::Selected, P::Hover}, {P::Text, P::FontSize, P::FontWeight}},
  };
}

// Joins the four parts into one table whose index equals the enum value. It is built on the first
// call and then shared, so references to its rows stay valid for the rest of the run.
const std::vector<ClassCase>& class_cases() {
  static const std::vector<ClassCase> cases = [] {
    std::vector<ClassCase> all = main_window_class_cases();
    // The order inside the braces fixes the row numbers: 4 rows are there already, 61 player rows
    // bring the total to 65, 43 window rows to 108 and 11 settings rows to 119. Swapping two parts
    // would shift the rows and fail the index check in the first test.
    for (auto part : {player_class_cases(), window_class_cases(), settings_class_cases()}) all.insert(all.end(), part.begin(), part.end());
    return all;
  }();
  return cases;
}

// Walks the table and asks the editor for the three answers of each class. A class added to the
// enum needs a row at the matching position and a new count in both size checks.
TEST(ThemeEditorTables, EveryClassHasItsLabelAllowedListAndBaseRows) {
  // The first check guards the table and the second the enum. Together they ensure that no class
  // lacks a row, and a mismatch stops the test before the loop reports a failure for each shifted
  // row.
  ASSERT_EQ(class_cases().size(), 119u);
  ASSERT_EQ(style::kComponentClassCount, 119u);
  for (std::size_t i = 0; i < class_cases().size(); ++i) {
    const ClassCase& c = class_cases()[i];
    // Adds the class's name to any failure in this pass of the loop, since the row index alone
    // would be hard to look up.
    SCOPED_TRACE(style::name_of(c.component));
    // The lookups below go by c.component, so two swapped rows would still pass them. This check
    // alone notices the swap: PlayerBackground, for instance, stands at index 4 and must have the
    // value 4.
    EXPECT_EQ(static_cast<std::size_t>(c.component), i) << "rows in the vocabulary's order";
    EXPECT_EQ(class_label(c.component), c.label);
    const auto allowed = allowed_props(c.component);
    // Copied into a vector so that it can be compared with the expected one, element by element
    // and in order.
    EXPECT_EQ(std::vector<P>(allowed.begin(), allowed.end()), c.allowed);
    EXPECT_EQ(base_list(c.component), c.base_rows);
  }
}

// Spells out three classes whose rows do not follow from their allowed lists, then checks a rule
// over all classes. The named cases repeat rows of the table, so a change to one of these classes
// has to be made in both places.
TEST(ThemeEditorTables, BaseRowsNamedCases) {
  using ::testing::ElementsAre;
  // The allowed list is Fill, Radius and SoftShadow. Radius goes, the two font rows and Border are
  // added, and SoftShadow comes before Border.
  EXPECT_THAT(base_list(C::ToolbarSearchInput), ElementsAre(P::Fill, P::FontSize, P::FontWeight, P::SoftShadow, P::Border));
  // The last row is Line, although this class allows Border and not Line. StartupDropdown has the
  // same allowed list and ends with Border instead.
  EXPECT_THAT(base_list(C::StartupInput), ElementsAre(P::Fill, P::Text, P::FontSize, P::FontWeight, P::Line));
  // An empty allowed list does not mean an empty section: the two font rows are still shown.
  EXPECT_THAT(base_list(C::DetailsTitle), ElementsAre(P::FontSize, P::FontWeight));
  // Radius, Hover and HoverBorder are never offered.
  for (std::size_t i = 0; i < style::kComponentClassCount; ++i) {
    // Goes through the enum values instead of the expected table, so the rule is tested on what
    // the editor returns. The cast relies on the values running from 0 without gaps, which the
    // first test establishes.
    for (P p : base_list(static_cast<C>(i))) {
      // Many classes allow Radius, so it has to be filtered out on the way. ListBackground allows
      // Fill, Line, Border and Radius and is left with Fill and Border.
      EXPECT_NE(p, P::Radius);
      EXPECT_NE(p, P::Hover);
      // Among the allowed lists, this property appears only in those of the five context menus.
      EXPECT_NE(p, P::HoverBorder);
    }
  }
}

// Checks the grouping in both directions: from each object to its member classes, and from a class
// back to its object.
TEST(ThemeEditorTables, SemanticObjectsInTheirOrder) {
  // One expected object. Members are compared in order, so moving a class within its object counts
  // as a change.
  struct ObjectCase {
    std::string_view name;
    std::vector<C> members;
  };
  // The 45 objects hold 115 of the 119 classes, each in one object. DetailsTitle, PlayerTimecode,
  // AiVoiceSettingsBtn and WorkflowEyebrow belong to none. Grouping does not always follow the
  // class names: SidebarNavBar sits with the sidebar's background and not with the navigation
  // tabs, and WorkflowBodyText belongs to the preview panel's object.
  const std::vector<ObjectCase> expected = {
    {"工具栏背景", {C::ToolbarBackground}},
    {"Logo", {C::ToolbarLogo}},
    {"搜索框", {C::ToolbarSearchInput, C::ToolbarSearchText, C::ToolbarSearchPlaceholderText, C::ToolbarSearchHistoryButton, C::ToolbarSearchIcon}},
    {"按钮栏", {C::ToolbarActionBar, C::ToolbarActionButton}},
    {"侧栏背景", {C::SidebarBackground, C::SidebarNavBar}},
    {"空状态", {C::EmptyStateBadge, C::EmptyStateTitle, C::EmptyStateBody, C::EmptyStateHint}},
    {"导航栏", {C::SidebarNavTab, C::SidebarNavText}},
    {"目录", {C::TreeBodyText, C::DirectoryContextMenu}},
    {"群组", {C::GroupTreeBodyText, C::GroupContextMenu}},
    {"UCS", {C::UcsTreeBodyText, C::UcsContextMenu}},
    {"收藏", {C::FavoriteTreeBodyText, C::FavoriteContextMenu}},
    {"项目", {C::ProjectTreeBodyText, C::ProjectContextMenu}},
    {"标签栏", {C::ListTabBar, C::ListTab, C::ListTabText}},
    {"标题行", {C::ListHeaderBg, C::ListHeaderText, C::ListHeaderDivider}},
    {"文件列表", {C::ListBackground, C::ListRowText, C::ListTagBox, C::ListWaveform}},
    {"详情栏", {C::DetailsBackground, C::DetailsArtworkBox, C::DetailsFieldLabel, C::DetailsFieldValue}},
    {"SuperTag", {C::SuperTagTitle, C::SuperTagPillText, C::SuperTagAddButton, C::SuperTagModeButton}},
    {"波形区", {C::PlayerBackground, C::PlayerWaveformBox, C::PlayerRuler, C::PlayerMeter}},
    {"声道行", {C::PlayerChannelBtn, C::PlayerChannelMode}},
    {"传输栏", {C::PlayerTransportBg, C::PlayerButton, C::PlayerTransportIcon, C::PlayerUtilityBtn, C::PlayerSlider, C::PlayerTransportText, C::PlayerVolumeText, C::PlayerSpeedText, C::PlayerImportToText, C::PlayerDawBtn, C::PlayerDbBtn}},
    {"路径", {C::PlayerPathText}},
    {"启动背景", {C::StartupBackdrop}},
    {"登录卡片", {C::StartupCard, C::StartupHeading, C::StartupBodyText}},
    {"操作面板", {C::StartupPanel, C::StartupTab, C::StartupInput, C::StartupDropdown, C::StartupButton}},
    {"语音窗口底", {C::AiVoiceWindowBg}},
    {"语音顶栏", {C::AiVoiceBrandTitle, C::AiVoiceModelDropdown, C::AiVoiceSegment}},
    {"语音条目卡", {C::AiVoiceItemCard, C::AiVoiceStageBadge, C::AiVoicePaneTitle, C::AiVoiceRefZone, C::AiVoiceTextInput, C::AiVoiceOutputBox, C::AiVoiceBodyText}},
    {"语音生成钮", {C::AiVoiceGenerateBtn}},
    {"语音进度条", {C::AiVoiceProgressBar}},
    {"语音动作钮", {C::AiVoiceActionBtn}},
    {"导入卡片", {C::ImportCard, C::ImportEyebrow, C::ImportTitle, C::ImportBodyText}},
    {"导入信息块", {C::ImportPanel}},
    {"导入按钮", {C::ImportCloseBtn}},
    {"窗口底", {C::WorkflowWindowBg}},
    {"顶栏", {C::WorkflowHeaderBg, C::WorkflowBrandTitle, C::WorkflowScopeChip}},
    {"动作卡", {C::WorkflowActionCard}},
    {"字段输入", {C::WorkflowFieldInput}},
    {"详情面板", {C::WorkflowDetailPanel}},
    {"预览面板", {C::WorkflowPreviewPanel, C::WorkflowPreviewRow, C::WorkflowBodyText}},
    {"日志面板", {C::WorkflowLogPanel}},
    {"主按钮", {C::WorkflowPrimaryBtn}},
    {"设置顶栏", {C::SettingsHeaderBg, C::SettingsTitle}},
    {"设置导航", {C::SettingsNavBg, C::SettingsNavItem}},
    {"设置内容", {C::SettingsContentBg, C::SettingsSectionTitle, C::SettingsBodyText, C::SettingsMutedText}},
    {"设置控件", {C::SettingsButton, C::SettingsField, C::SettingsToggle}},
  };
  const auto objects = semantic_objects();
  // The loop below indexes objects by the position in expected, so a shorter list has to end the
  // test here before it is read past its end.
  ASSERT_EQ(objects.size(), 45u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(objects[i].name, expected[i].name);
    // The members are copied into a vector for an ordered comparison. The object's name is added
    // to the message because the printed enum values say little by themselves.
    EXPECT_EQ(std::vector<C>(objects[i].members.begin(), objects[i].members.end()), expected[i].members)
        << expected[i].name;
  }
  // A class outside all objects yields null, so callers have to test the pointer before using it.
  EXPECT_EQ(semantic_object_of(C::WorkflowEyebrow), nullptr);
  // An ASSERT and not an EXPECT, because the next statement dereferences the result.
  ASSERT_NE(semantic_object_of(C::ToolbarSearchIcon), nullptr);
  EXPECT_EQ(semantic_object_of(C::ToolbarSearchIcon)->name, "搜索框");
}

// Covers which states a class offers, which rows each state shows and how a state is labelled. The
// states do not follow directly from the Hover and Selected entries of the allowed lists, so they
// need expectations of their own.
TEST(ThemeEditorTables, InteractionStatesAndTheirRows) {
  using ::testing::ElementsAre;
  // Both states are offered, with Hover before Selected.
  EXPECT_THAT(interaction_states(C::ListRowText), ElementsAre(S::Hover, S::Selected));
  // The tree's allowed list contains Hover as well as Selected, yet Selected is the only state
  // offered.
  EXPECT_THAT(interaction_states(C::TreeBodyText), ElementsAre(S::Selected));
  EXPECT_THAT(interaction_states(C::DirectoryContextMenu), ElementsAre(S::Hover));
  // The slider allows only Line and Waveform but still has a hover state.
  EXPECT_THAT(interaction_states(C::PlayerSlider), ElementsAre(S::Hover));
  // A class without states gives an empty list, which is what the count below relies on.
  EXPECT_TRUE(interaction_states(C::ListBackground).empty());
  std::size_t with_states = 0;
  // The negated empty() is a bool and adds 0 or 1, so a class counts once however many states it
  // has. ListRowText, with two, adds 1.
  for (std::size_t i = 0; i < style::kComponentClassCount; ++i) with_states += !interaction_states(static_cast<C>(i)).empty();
  // The sum is 43 of the 119 classes. The loop checks only this total, so a class gaining states
  // while another loses all of its own would go unnoticed here.
  EXPECT_EQ(with_states, 32u + 5u + 6u);

  // Rows are looked up by class and state together, since one class can show different rows in
  // each state.
  struct RowsCase {
    C component;
    S state;
    std::vector<P> rows;
  };
  // A sample, not a full table. ListRowText appears in both states: hovering shows Fill, Border
  // and Text, selection shows Fill, Text and Opacity. Opacity and EdgeHighlight are in no class's
  // allowed list above, so state rows may go beyond it. Their order is not uniform either:
  // SidebarNavTab puts Opacity before SoftShadow, SettingsButton after it.
  const RowsCase cases[] = {
      {C::ToolbarActionButton, S::Hover, {P::Fill, P::Border, P::IconColor}},
      {C::ListRowText, S::Hover, {P::Fill, P::Border, P::Text}},
      {C::ToolbarSearchIcon, S::Selected, {P::Fill, P::IconColor, P::Opacity}},
      {C::SidebarNavTab, S::Selected, {P::Fill, P::EdgeHighlight, P::Opacity, P::SoftShadow}},
      {C::ListTabText, S::Selected, {P::Text, P::Opacity}},
      {C::UcsTreeBodyText, S::Selected, {P::Fill, P::Text, P::Opacity}},
      {C::ListRowText, S::Selected, {P::Fill, P::Text, P::Opacity}},
      {C::PlayerTransportIcon, S::Selected, {P::Fill, P::IconColor, P::EdgeHighlight, P::SoftShadow, P::Opacity}},
      {C::SettingsButton, S::Selected, {P::Fill, P::Text, P::EdgeHighlight, P::SoftShadow, P::Opacity}},
  };
  for (const RowsCase& c : cases) {
    // An EXPECT, so one wrong class does not keep the remaining cases from being checked. The
    // vectors are compared in order, as with the base rows.
    EXPECT_EQ(interaction_list(c.component, c.state), c.rows) << style::name_of(c.component);
  }
  // Labels depend on the state alone. Disabled is named here too, although none of the cases above
  // uses it.
  EXPECT_EQ(state_label(S::Hover), "鼠标悬停");
  EXPECT_EQ(state_label(S::Disabled), "禁用");
}

}  // namespace
}  // namespace quillmar::views::theme_editor::editor_tables_test
