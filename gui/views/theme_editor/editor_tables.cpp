/*
 * Answers what can be edited on each component class: its label, its properties, the semantic
 * object it belongs to and its interaction states. The class rows are joined into one table on
 * first use and then looked up by enum value, while the object table is searched by member.
 * allowed_props gives a row as written, base_list reshapes that row, and interaction_list builds
 * its lists mostly from the class and state alone. The spans and pointers handed out refer to
 * static storage, so they stay valid while the program runs.
 */
#include "gui/views/theme_editor/editor_tables.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace quillmar::views::theme_editor {
namespace {

using C = ComponentClass;
using P = EditableProp;

// row_of finds a row by its position in the joined table, not by `component`, so a row in the
// wrong place gives its label and properties to another class.
struct ClassRow {
  C component;
  std::string_view label;
  std::vector<EditableProp> allowed;
};

// These shared lists are built at start-up and copied into the rows on the first class_rows call,
// so that call must not come from another file's static initialiser. The order inside a list
// matters too, since base_list keeps it for the entries that survive.
const std::vector<EditableProp> kTree = {P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Selected, P::Hover, P::Secondary};
const std::vector<EditableProp> kMenu = {P::Fill, P::Text, P::FontSize, P::FontWeight, P::RowHeight, P::Hover, P::HoverBorder, P::Secondary,
                                         P::Line, P::Border, P::Radius};
const std::vector<EditableProp> kSuperTagButton = {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Border, P::Radius};
const std::vector<EditableProp> kDawButton = {P::Text, P::FontSize, P::Fill, P::Line, P::Border};
// Serves SettingsField as well as SettingsButton, so an edit here changes both.
const std::vector<EditableProp> kSettingsButton = {P::Fill, P::Text, P::FontSize, P::Selected, P::Hover, P::Border, P::Radius};
const std::vector<EditableProp> kTextSizeWeight = {P::Text, P::FontSize, P::FontWeight};
const std::vector<EditableProp> kTextSize = {P::Text, P::FontSize};
// Radius, here and in the lists below, reaches callers of allowed_props, but base_list filters it
// out.
const std::vector<EditableProp> kPanel = {P::Fill, P::Line, P::Border, P::Radius};
const std::vector<EditableProp> kCard = {P::Fill, P::Border, P::Radius};
// Classes that share this list can still differ in base_list: StartupDropdown is in kBorderClasses
// and ends with Border, while StartupInput is not and ends with Line.
const std::vector<EditableProp> kFieldLike = {P::Fill, P::Text, P::FontSize, P::Border, P::Radius};
// WorkflowLogPanel uses this list as well as the buttons, so a property added for buttons appears
// on that panel too.
const std::vector<EditableProp> kButtonLike = {P::Fill, P::Text, P::FontSize, P::Radius};
const std::vector<EditableProp> kSegment = {P::Fill, P::Selected, P::Text, P::FontSize, P::Radius};

// In declaration order of ComponentClass; a test checks the order and the count.
// The main window's panels' classes, then the player's and other windows', then the settings
// window's, in the vocabulary's order.
std::vector<ClassRow> main_window_class_rows() {
  // These rows take indices 0 to 3, so PlayerBackground, the first row of the next part, has to be
  // the enumerator with value 4.
  return {
      {C::ToolbarBackground, "顶部工具栏", {P::Fill}},
      {C::SidebarBackground, "左侧目录栏", kPanel},
      {C::ListBackground, "文件列表区", kPanel},
      {C::DetailsBackground, "右侧信息栏", kPanel},
  };
}

// The player's classes.
std::vector<ClassRow> player_class_rows() {
  // An empty list, as for DetailsTitle and PlayerTimecode, means that allowed_props offers nothing
  // for the class. The row must still be there, because leaving it out would shift every later
  // class by one.
  return {
      {C::PlayerBackground, "波形区背景", kPanel},
      {C::EmptyStateBadge, "空状态徽标", {P::Fill, P::Text, P::FontSize, P::FontWeight, P::Radius}},
      {C::EmptyStateTitle, "空状态标题", kTextSizeWeight},
      {C::EmptyStateBody, "空状态正文", kTextSizeWeight},
      {C::EmptyStateHint, "空状态提示", kTextSizeWeight},
      {C::ToolbarLogo, "Logo 文字", kTextSizeWeight},
      {C::ToolbarSearchInput, "搜索框", {P::Fill, P::Radius, P::SoftShadow}},
      {C::ToolbarSearchText, "搜索文字", kTextSizeWeight},
      {C::ToolbarSearchPlaceholderText, "默认搜索文字", {P::Text}},
      {C::ToolbarSearchHistoryButton, "搜索历史按钮", {P::Fill, P::IconColor, P::FontSize}},
      {C::ToolbarSearchIcon, "搜索框右侧筛选/翻译图标", {P::IconColor, P::FontSize}},
      {C::ToolbarActionBar, "按钮栏背景", {P::Fill, P::Radius}},
      {C::ToolbarActionButton, "工具栏按钮", {P::IconColor, P::FontSize, P::Radius}},
      {C::SidebarNavBar, "导航栏背景", {P::Fill}},
      {C::SidebarNavTab, "导航标签块", {P::Fill, P::Radius}},
      {C::SidebarNavText, "导航标签文字", {P::Text, P::FontSize, P::FontWeight, P::Indicator}},
      {C::TreeBodyText, "目录树文字", kTree},
      {C::GroupTreeBodyText, "群组树文字", kTree},
      {C::UcsTreeBodyText, "UCS 树文字", kTree},
      {C::FavoriteTreeBodyText, "收藏树文字", kTree},
      {C::ProjectTreeBodyText, "项目树文字", kTree},
      {C::DirectoryContextMenu, "目录右键菜单", kMenu},
      {C::GroupContextMenu, "群组右键菜单", kMenu},
      {C::UcsContextMenu, "UCS 右键菜单", kMenu},
      {C::FavoriteContextMenu, "收藏右键菜单", kMenu},
      {C::ProjectContextMenu, "项目右键菜单", kMenu},
      {C::ListTabBar, "标签栏背景", {P::Fill}},
      {C::ListTab, "标签块", {P::Fill}},
      {C::ListTabText, "标签文字", kTextSizeWeight},
      {C::ListHeaderBg, "标题行背景", {P::Fill}},
      {C::ListHeaderText, "标题文字", {P::Fill, P::Text, P::FontSize, P::FontWeight}},
      {C::ListHeaderDivider, "标题分割线", {P::Line}},
      {C::ListRowText, "正文文字", {P::Fill, P::Text, P::FontSize, P::FontWeight, P::PlayedText, P::RowHeight, P::Line, P::Selected, P::Hover}},
      {C::ListTagBox, "Tag 方块", {P::TagColor}},
      {C::ListWaveform, "波形", {P::Waveform, P::PlayheadColor, P::PlayheadWidth}},
      {C::DetailsTitle, "详情标题", {}},
      {C::DetailsFieldLabel, "标题文字", kTextSize},
      {C::DetailsFieldValue, "正文文字", kTextSize},
      {C::DetailsArtworkBox, "图片背景框", {P::Fill, P::Line, P::Border, P::Radius, P::SoftShadow}},
      {C::SuperTagTitle, "SuperTag 标题", kTextSizeWeight},
      {C::SuperTagPillText, "药丸文字", kTextSizeWeight},
      {C::SuperTagAddButton, "SuperTag 加号", kSuperTagButton},
      {C::SuperTagModeButton, "编辑/筛选按钮", kSuperTagButton},
      {C::PlayerWaveformBox, "波形", {P::Waveform, P::Fill, P::PlayheadColor, P::PlayheadWidth, P::Selected}},
      {C::PlayerTimecode, "时间码", {}},
      {C::PlayerButton, "播放/倒放按钮", {P::Fill, P::IconColor, P::Line, P::Border, P::Radius}},
      {C::PlayerTransportBg, "传输区背景", {P::Fill}},
      {C::PlayerRuler, "时间轴", {P::Fill, P::Text, P::FontSize}},
      {C::PlayerMeter, "电平表", {P::Fill, P::Text, P::FontSize, P::MeterUnlit}},
      {C::PlayerChannelBtn, "Channel 按钮", {P::Text, P::FontSize, P::Fill}},
      {C::PlayerChannelMode, "单/双声道钮", {P::Text, P::FontSize, P::Fill}},
      {C::PlayerTransportIcon, "传输图标", {P::IconColor}},
      {C::PlayerUtilityBtn, "播放辅助按钮", {P::Text, P::FontSize, P::Fill, P::Line, P::Border, P::Radius}},
      {C::PlayerSlider, "音量/速度滑块", {P::Line, P::Waveform}},
      {C::PlayerTransportText, "传输文字", kTextSizeWeight},
      {C::PlayerVolumeText, "音量文字", kTextSizeWeight},
      {C::PlayerSpeedText, "速度文字", kTextSizeWeight},
      {C::PlayerImportToText, "导入到文字", kTextSizeWeight},
      {C::PlayerDawBtn, "DAW 按钮", kDawButton},
      {C::PlayerDbBtn, "数据库按钮", kDawButton},
      {C::PlayerPathText, "路径文字", kTextSizeWeight},
  };
}

// The classes of the start page and the other windows.
std::vector<ClassRow> window_class_rows() {
  // Labels are not unique: AiVoiceWindowBg and WorkflowWindowBg share one, and so do several body
  // texts. They are for display and cannot identify a class; use the enumerator for that.
  return {
      {C::StartupBackdrop, "启动页背景", {P::Fill}},
      {C::StartupCard, "登录卡片", kCard},
      {C::StartupPanel, "面板底", kCard},
      {C::StartupHeading, "大标题", kTextSizeWeight},
      {C::StartupBodyText, "说明文字", kTextSize},
      {C::StartupInput, "输入框", kFieldLike},
      {C::StartupDropdown, "语言下拉框", kFieldLike},
      {C::StartupButton, "进入按钮", kButtonLike},
      {C::StartupTab, "标签分段", kSegment},
      {C::AiVoiceWindowBg, "窗口背景", {P::Fill}},
      {C::AiVoiceBrandTitle, "品牌标题", kTextSizeWeight},
      {C::AiVoiceModelDropdown, "模型下拉", kFieldLike},
      {C::AiVoiceSegment, "模式分段", kSegment},
      {C::AiVoiceSettingsBtn, "设置按钮/面板", kFieldLike},
      {C::AiVoiceItemCard, "条目卡片", kCard},
      {C::AiVoiceStageBadge, "阶段徽标", {P::FontSize, P::FontWeight, P::Radius}},
      {C::AiVoicePaneTitle, "窗格标题", kTextSizeWeight},
      {C::AiVoiceRefZone, "参考音频区", {P::Fill, P::Radius}},
      {C::AiVoiceTextInput, "文本框", kTextSize},
      {C::AiVoiceOutputBox, "输出框", kCard},
      {C::AiVoiceGenerateBtn, "生成按钮", kButtonLike},
      {C::AiVoiceProgressBar, "进度条", {P::Fill, P::Line}},
      {C::AiVoiceActionBtn, "动作按钮", {P::Fill, P::IconColor, P::FontSize, P::Border, P::Radius}},
      {C::AiVoiceBodyText, "说明文字", kTextSize},
      {C::ImportCard, "导入卡片", kCard},
      {C::ImportEyebrow, "眉标/进度色", {P::Text, P::FontSize, P::Selected}},
      {C::ImportTitle, "导入标题", kTextSizeWeight},
      {C::ImportCloseBtn, "关闭/取消钮", kButtonLike},
      {C::ImportPanel, "信息底块", kCard},
      {C::ImportBodyText, "说明文字", kTextSize},
      {C::WorkflowWindowBg, "窗口背景", {P::Fill}},
      {C::WorkflowHeaderBg, "顶栏背景", {P::Fill}},
      {C::WorkflowBrandTitle, "品牌标题", kTextSizeWeight},
      {C::WorkflowEyebrow, "眉标/主色", kTextSize},
      {C::WorkflowScopeChip, "范围文字", kTextSize},
      {C::WorkflowActionCard, "动作卡片", {P::Fill, P::Border, P::Selected, P::Radius}},
      {C::WorkflowFieldInput, "字段输入", kFieldLike},
      {C::WorkflowDetailPanel, "详情面板", kCard},
      {C::WorkflowPreviewPanel, "预览面板", kCard},
      {C::WorkflowPreviewRow, "预览行文字", kTextSize},
      {C::WorkflowLogPanel, "日志面板", kButtonLike},
      {C::WorkflowPrimaryBtn, "主按钮", kButtonLike},
      {C::WorkflowBodyText, "说明文字", kTextSize},
  };
}

// This part is joined last, so a class declared after SettingsToggle gets its row at the end of
// this list.
std::vector<ClassRow> settings_class_rows() {
  return {
      {C::SettingsHeaderBg, "顶栏/底栏背景", {P::Fill}},
      {C::SettingsNavBg, "设置导航背景", {P::Fill}},
      {C::SettingsContentBg, "设置内容背景", {P::Fill}},
      {C::SettingsTitle, "设置标题", kTextSizeWeight},
      {C::SettingsNavItem, "设置导航项", {P::Text, P::FontSize, P::FontWeight, P::Selected, P::Radius}},
      {C::SettingsSectionTitle, "设置分组标题", kTextSizeWeight},
      {C::SettingsBodyText, "设置正文", kTextSizeWeight},
      {C::SettingsMutedText, "设置说明文字", kTextSizeWeight},
      {C::SettingsButton, "设置按钮", kSettingsButton},
      {C::SettingsField, "设置字段/下拉框", kSettingsButton},
      {C::SettingsToggle, "设置勾选控件", {P::Text, P::FontSize, P::Selected, P::Hover}},
  };
}

// Joins the parts once, on the first call; later calls return the same table. The table is never
// changed afterwards, which is what lets allowed_props return spans into it.
const std::vector<ClassRow>& class_rows() {
  static const std::vector<ClassRow> rows = [] {
    std::vector<ClassRow> all = main_window_class_rows();
    // The order of the parts is part of the index: swapping two of them would give nearly every
    // class the wrong row. A new part has to go where its enumerators are declared.
    for (auto part : {player_class_rows(), window_class_rows(), settings_class_rows()}) all.insert(all.end(), part.begin(), part.end());
    return all;
  }();
  return rows;
}

// The index is not range-checked, so `component` must be an enumerator that has a row.
// ToolbarBackground reads index 0 and DetailsBackground index 3.
const ClassRow& row_of(C component) { return class_rows()[static_cast<std::size_t>(component)]; }


struct ObjectRow {
  std::string_view name;
  std::vector<C> members;
};

// Groups the classes under named objects, in the order semantic_objects reports them. A class need
// not appear: DetailsTitle, PlayerTimecode, AiVoiceSettingsBtn and WorkflowEyebrow are in no row.
// If a class were listed twice, semantic_object_of would return the earlier object.
const std::vector<ObjectRow>& object_rows() {
  static const std::vector<ObjectRow> rows = {
      {"工具栏背景", {C::ToolbarBackground}},
      {"Logo", {C::ToolbarLogo}},
      {"搜索框",
       {C::ToolbarSearchInput, C::ToolbarSearchText, C::ToolbarSearchPlaceholderText, C::ToolbarSearchHistoryButton,
        C::ToolbarSearchIcon}},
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
      {"传输栏",
       {C::PlayerTransportBg, C::PlayerButton, C::PlayerTransportIcon, C::PlayerUtilityBtn, C::PlayerSlider,
        C::PlayerTransportText, C::PlayerVolumeText, C::PlayerSpeedText, C::PlayerImportToText, C::PlayerDawBtn,
        C::PlayerDbBtn}},
      {"路径", {C::PlayerPathText}},
      {"启动背景", {C::StartupBackdrop}},
      {"登录卡片", {C::StartupCard, C::StartupHeading, C::StartupBodyText}},
      {"操作面板", {C::StartupPanel, C::StartupTab, C::StartupInput, C::StartupDropdown, C::StartupButton}},
      {"语音窗口底", {C::AiVoiceWindowBg}},
      {"语音顶栏", {C::AiVoiceBrandTitle, C::AiVoiceModelDropdown, C::AiVoiceSegment}},
      {"语音条目卡",
       {C::AiVoiceItemCard, C::AiVoiceStageBadge, C::AiVoicePaneTitle, C::AiVoiceRefZone, C::AiVoiceTextInput,
        C::AiVoiceOutputBox, C::AiVoiceBodyText}},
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
  return rows;
}

// Converts the rows to the public type once. The source rows are static as well, so their names
// and members last as long as this table, and the pointers semantic_object_of returns stay good
// because nothing is added later.
const std::vector<SemanticObject>& objects() {
  static const std::vector<SemanticObject> table = [] {
    std::vector<SemanticObject> out;
    for (const ObjectRow& row : object_rows()) out.push_back({row.name, row.members});
    return out;
  }();
  return table;
}

// interaction_states returns spans over these arrays, so they need static storage. Default is not
// listed in them; a caller that wants it has to add it.
constexpr std::array<InteractionState, 2> kHoverSelected{InteractionState::Hover, InteractionState::Selected};
constexpr std::array<InteractionState, 1> kSelectedOnly{InteractionState::Selected};
constexpr std::array<InteractionState, 1> kHoverOnly{InteractionState::Hover};

// The size is written out and must change with the list. One entry too many does not compile, but
// one too few compiles and fills the gap with value 0, which is ToolbarBackground by the row
// order, so that class would match as well. The same holds for the other sized lists below.
constexpr std::array<C, 32> kHoverSelectedClasses{
    C::ToolbarSearchIcon,  C::ToolbarActionButton, C::SidebarNavTab,       C::SidebarNavText,
    C::ListTab,            C::ListTabText,         C::ListRowText,         C::SuperTagAddButton,
    C::SuperTagModeButton, C::PlayerButton,        C::PlayerChannelBtn,    C::PlayerChannelMode,
    C::PlayerTransportIcon, C::PlayerUtilityBtn,   C::PlayerDawBtn,        C::PlayerDbBtn,
    C::StartupDropdown,    C::StartupButton,       C::StartupTab,          C::AiVoiceModelDropdown,
    C::AiVoiceSegment,     C::AiVoiceSettingsBtn,  C::AiVoiceGenerateBtn,  C::AiVoiceActionBtn,
    C::ImportCloseBtn,     C::WorkflowActionCard,  C::WorkflowFieldInput,  C::WorkflowPrimaryBtn,
    C::SettingsNavItem,    C::SettingsButton,      C::SettingsField,       C::SettingsToggle,
};
constexpr std::array<C, 5> kTreeTextClasses{C::TreeBodyText, C::GroupTreeBodyText, C::UcsTreeBodyText,
                                            C::FavoriteTreeBodyText, C::ProjectTreeBodyText};
constexpr std::array<C, 5> kContextMenuClasses{C::DirectoryContextMenu, C::GroupContextMenu, C::UcsContextMenu,
                                               C::FavoriteContextMenu, C::ProjectContextMenu};
// Membership decides the border entry in base_list, whatever the class's own row says.
// ToolbarSearchInput and PlayerChannelBtn have no Border in their rows and still get one, while
// the context menus have Border in theirs and end up with Line.
constexpr std::array<C, 38> kBorderClasses{
    C::SidebarBackground,  C::ListBackground,       C::DetailsBackground,   C::PlayerBackground,
    C::ToolbarSearchInput, C::ToolbarSearchHistoryButton, C::ToolbarActionBar, C::ToolbarActionButton,
    C::DetailsArtworkBox,  C::SuperTagAddButton,    C::SuperTagModeButton,  C::PlayerButton,
    C::PlayerChannelBtn,   C::PlayerChannelMode,    C::PlayerUtilityBtn,    C::PlayerDawBtn,
    C::PlayerDbBtn,        C::StartupCard,          C::StartupPanel,        C::StartupDropdown,
    C::StartupButton,      C::AiVoiceModelDropdown, C::AiVoiceSettingsBtn,  C::AiVoiceItemCard,
    C::AiVoiceOutputBox,   C::AiVoiceGenerateBtn,   C::AiVoiceActionBtn,    C::ImportCard,
    C::ImportCloseBtn,     C::ImportPanel,          C::WorkflowActionCard,  C::WorkflowFieldInput,
    C::WorkflowDetailPanel, C::WorkflowPreviewPanel, C::WorkflowLogPanel,   C::WorkflowPrimaryBtn,
    C::SettingsButton,     C::SettingsField,
};

// A linear search that takes arrays, vectors and spans alike; an empty range holds nothing.
template <typename Range, typename T>
bool holds(const Range& range, const T& value) {
  return std::find(std::begin(range), std::end(range), value) != std::end(range);
}

// Leaves an entry that is already present in its place, so a row's own order wins over the order
// of the calls.
void append_if_absent(PropList& list, EditableProp prop) {
  if (!holds(list, prop)) list.push_back(prop);
}

// The text-like property of a state list: the icon colour for icon classes.
EditableProp state_text_prop(C component) {
  // Either sign is enough. PlayerButton, for example, counts as an icon class because its row
  // allows IconColor.
  const bool icon = style::base_class_of(component) == style::BaseClass::Icon || holds(allowed_props(component), P::IconColor);
  return icon ? P::IconColor : P::Text;
}

}  // namespace

std::string_view class_label(ComponentClass component) { return row_of(component).label; }

std::span<const EditableProp> allowed_props(ComponentClass component) { return row_of(component).allowed; }

std::span<const SemanticObject> semantic_objects() { return objects(); }

// Returns the first object that lists the class, or null when none does, as for WorkflowEyebrow,
// so the caller has to check the result.
const SemanticObject* semantic_object_of(ComponentClass component) {
  for (const SemanticObject& object : objects()) {
    if (holds(object.members, component)) return &object;
  }
  return nullptr;
}

// The lists tested here do not overlap, so the order of the tests does not matter; a class added
// to two of them would take the first match. Classes in none, such as ToolbarBackground, get an
// empty span.
std::span<const InteractionState> interaction_states(ComponentClass component) {
  if (holds(kHoverSelectedClasses, component)) return kHoverSelected;
  if (holds(kTreeTextClasses, component)) return kSelectedOnly;
  if (holds(kContextMenuClasses, component) || component == C::PlayerSlider) return kHoverOnly;
  return {};
}

std::string_view state_label(InteractionState state) {
  // Indexed by the enum value, so the labels must follow the declaration order of
  // InteractionState. If the count grows without a new label here, the added state gets an empty
  // one.
  static constexpr std::array<std::string_view, style::kInteractionStateCount> kLabels{
      "默认", "鼠标悬停", "按下", "选中", "焦点", "禁用"};
  return kLabels[static_cast<std::size_t>(state)];
}

bool is_context_menu_class(ComponentClass component) { return holds(kContextMenuClasses, component); }
bool is_border_class(ComponentClass component) { return holds(kBorderClasses, component); }

// Turns the row into the base list in ordered steps: add font properties, let Line stand in for
// Border, filter, put back the exceptions, then settle the border entry. PlayerUtilityBtn starts
// as Text, FontSize, Fill, Line, Border, Radius; FontWeight is appended, the filter drops Border
// and Radius, and the border step replaces Line, leaving Text, FontSize, Fill, FontWeight, Border.
PropList base_list(ComponentClass component) {
  // Returned early because the text rule below would add FontSize and FontWeight to a class whose
  // row allows Text alone.
  if (component == C::ToolbarSearchPlaceholderText) return {P::Text};
  if (component == C::SidebarNavTab) return {P::Fill};
  const std::span<const EditableProp> allowed = allowed_props(component);
  PropList list(allowed.begin(), allowed.end());
  const style::BaseClass base = style::base_class_of(component);
  using style::BaseClass;
  // Text brings both size and weight, even where the row names only the size: StartupBodyText goes
  // from Text, FontSize to Text, FontSize, FontWeight. Icons get a size but no weight. The last
  // branch covers classes that are text-like by base class without having Text in their row.
  if (holds(list, P::Text)) {
    append_if_absent(list, P::FontSize);
    append_if_absent(list, P::FontWeight);
  } else if (base == BaseClass::Icon || holds(list, P::IconColor)) {
    append_if_absent(list, P::FontSize);
  } else if (base == BaseClass::Text || base == BaseClass::Button || base == BaseClass::Input ||
             base == BaseClass::ListRow) {
    append_if_absent(list, P::FontSize);
    append_if_absent(list, P::FontWeight);
  }
  // Has to run before the filter, which removes Border: afterwards there would be no sign that the
  // class had one. StartupInput gets its Line this way.
  if (holds(list, P::Border) && !holds(list, P::Line)) list.push_back(P::Line);
  static constexpr std::array<EditableProp, 15> kKept{P::Fill,     P::Text,          P::IconColor,     P::FontSize,  P::FontWeight,
                                                      P::TagColor, P::PlayedText,    P::Line,          P::RowHeight, P::Waveform,
                                                      P::PlayheadColor, P::PlayheadWidth, P::Indicator, P::Secondary, P::MeterUnlit};
  // Drops whatever is not in kKept, among them Border, Radius, Selected, Hover, HoverBorder and
  // SoftShadow. A new property stays out of every base list until it is added to kKept or put back
  // below.
  std::erase_if(list, [](EditableProp p) { return !holds(kKept, p); });
  // Selected was just filtered out and returns for these two classes only, at the end of the list.
  // ImportEyebrow becomes Text, FontSize, FontWeight, Selected.
  if ((component == C::PlayerWaveformBox || component == C::ImportEyebrow) && holds(allowed, P::Selected)) {
    list.push_back(P::Selected);
  }
  if (holds(allowed, P::SoftShadow)) list.push_back(P::SoftShadow);
  // Removing both entries first means that a border class ends with exactly one Border and no
  // Line, whether its row had both, one or neither.
  if (is_border_class(component)) {
    std::erase_if(list, [](EditableProp p) { return p == P::Border || p == P::Line; });
    list.push_back(P::Border);
  }
  // std::unique drops only neighbouring repeats. Repeats further apart are kept out by the steps
  // above, which check before appending or filter an entry before putting it back.
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// Hover has one shape for every class; any other state, Default included, falls through to the
// selected lists. Neither the class's states nor its allowed properties are checked: ListTab
// allows just Fill, yet its selected list also has EdgeHighlight, Opacity and SoftShadow. Ask
// interaction_states first which states apply.
PropList interaction_list(ComponentClass component, InteractionState state) {
  const EditableProp e = state_text_prop(component);
  // For PlayerButton this gives Fill, Border, IconColor.
  if (state == InteractionState::Hover) return {P::Fill, P::Border, e};
  switch (component) {
    case C::ToolbarSearchIcon:
      return {P::Fill, P::IconColor, P::Opacity};
    case C::SidebarNavTab:
    case C::ListTab:
      // No text colour here, because the label of each tab is a class of its own, handled by the
      // next case without a Fill.
      return {P::Fill, P::EdgeHighlight, P::Opacity, P::SoftShadow};
    case C::SidebarNavText:
    case C::ListTabText:
      return {P::Text, P::Opacity};
    default:
      break;
  }
  // Rows of text take a fill and a text colour but no edge highlight or shadow.
  if (holds(kTreeTextClasses, component) || component == C::ListRowText) return {P::Fill, P::Text, P::Opacity};
  // The general case: PlayerButton when selected gives Fill, IconColor, EdgeHighlight, SoftShadow,
  // Opacity.
  return {P::Fill, e, P::EdgeHighlight, P::SoftShadow, P::Opacity};
}

}  // namespace quillmar::views::theme_editor
