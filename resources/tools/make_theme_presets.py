#!/usr/bin/python3
"""Writes the nine built-in theme documents to resources/themes/<id>.json.

Each preset is given by a small palette; every token, chrome colour and element style of
its document is derived from that palette, and the values the presets are known by
(mode, accent, gradient and the tokens listed in PINNED) are set exactly. Run it again
after changing a palette and commit the documents it writes.
"""
import collections
import json
import os
import sys


def hex_to_rgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def rgb_to_hex(rgb):
    return "#" + "".join(f"{max(0, min(255, round(c))):02x}" for c in rgb)


def mix(a, b, t):
    """The colour t of the way from a to b."""
    a, b = hex_to_rgb(a), hex_to_rgb(b)
    return rgb_to_hex(tuple(x + (y - x) * t for x, y in zip(a, b)))


def rgba(color, alpha):
    r, g, b = hex_to_rgb(color)
    return f"rgba({r}, {g}, {b}, {alpha})"


# id, display name, mode, accent, palette: bg (window), panel, text, muted, line, selected.
PRESETS = [
    ("morning-mist", "晨雾", "light", "#147d74",
     dict(bg="#d7dcdf", panel="#e2e7e9", text="#202c32", muted="#5f6d73", line="#c3cbcf", selected="#b9ddd7")),
    ("deep-ink", "石墨蓝", "dark", "#72d6c0",
     dict(bg="#121b24", panel="#1f2a34", text="#e8f1f0", muted="#8a9aa3", line="#2c3a45", selected="#285c66")),
    ("lime-blue", "石灰蓝", "dark", "#996600",
     dict(bg="#0e1b22", panel="#273238", text="#eeefef", muted="#8c979c", line="#2b3a42", selected="#3a4a52")),
    ("berry-candy", "莓果软糖", "light", "#b91f58",
     dict(bg="#d9bdc9", panel="#f2dce5", text="#302228", muted="#7a5a67", line="#e3c4d1", selected="#7f2347")),
    ("vibrant-orange", "活力橙", "light", "#e85d04",
     dict(bg="#f3e6de", panel="#fff7f1", text="#342116", muted="#85644f", line="#ecd6c7", selected="#f6b98e")),
    ("nuendo-mono", "极简灰白", "dark", "#b9bcbf",
     dict(bg="#202326", panel="#25282b", text="#e7e9ea", muted="#8d9296", line="#33373b", selected="#444a4e")),
    ("quiet-studio", "静谧蓝灰", "dark", "#79b9c9",
     dict(bg="#0f171f", panel="#20323d", text="#edf4f6", muted="#8ea3ad", line="#243845", selected="#315d70")),
    ("forest-green", "森林幽绿", "dark", "#8bd6a1",
     dict(bg="#09130d", panel="#183726", text="#eef8f0", muted="#8aa895", line="#1e3a2a", selected="#347b52")),
    ("red-white-blue", "红白蓝三色", "light", "#c41e3a",
     dict(bg="#c9d3e0", panel="#e8edf3", text="#1a2433", muted="#5a6677", line="#c5cfdb", selected="#2a4f8c")),
]

# Tokens the presets are known by, exactly as their documents set them.
PINNED = {
    "morning-mist": dict(advancedListBg="#eeeeee", advancedDetailsBg="#eef1f2"),
    "deep-ink": dict(advancedListBg="#18232d", advancedDetailsBg="#1b2c34"),
    "lime-blue": dict(advancedListBg="#162229", advancedDetailsBg="#162229",
                      listSelectedBg="rgba(255, 255, 255, 0.1)"),
    "berry-candy": dict(advancedListBg="#fff9fc", advancedDetailsBg="#f1dce5"),
    "vibrant-orange": dict(advancedListBg="#fffcfa", advancedDetailsBg="#fff3ea"),
    "nuendo-mono": dict(advancedListBg="#222528", advancedDetailsBg="#1f2326"),
    "quiet-studio": dict(advancedListBg="#121b24", advancedDetailsBg="#1f303b"),
    "forest-green": dict(advancedListBg="#0d1d14", advancedDetailsBg="#153322"),
    "red-white-blue": dict(advancedListBg="#f4f6f8", advancedDetailsBg="#e8eef5"),
}

# Element styles that answer before the "theme" entries.
IMPORT_BUTTON = {"morning-mist": "#77c6c1", "vibrant-orange": "#bf4700"}

SHARED_CHROME = [
    "surfaceRoot", "surfaceList", "surfaceElevated", "surfaceElevatedStrong", "borderSubtle", "borderDefault",
    "borderStrong", "textPrimary", "textSecondary", "textMuted", "muted", "muted2", "settingsCardTop",
    "settingsCardBottom", "settingsCardBorder", "settingsNavBg", "settingsNavBorder", "settingsTitle",
    "settingsLabel", "settingsMuted", "settingsButtonBg", "settingsActiveText", "settingsOverlay", "shellBgTop",
    "shellHighlight", "toolbarShadow", "chromeInsetHighlight", "chromeInsetHighlightStrong", "workspaceBorder",
    "splitterBg", "splitterBgHorizontal", "splitterHoverBg", "sidebarTabsBorder", "dropZoneBorder", "dropZoneText",
    "dropZoneBg", "dropZoneActiveBg", "emptyIconBorder", "emptyIconBg", "emptyTitleText", "assetTagBorder",
    "assetTagBg", "inputDialogOverlay", "inputDialogCardBorder", "inputDialogCardBg", "inputDialogShadow",
    "inputDialogTitleText", "inputDialogFieldBorder", "inputDialogFieldText", "inputDialogFieldBg",
    "treeFilterText", "treeFilterBgActive", "contextMenuBorder", "contextMenuBorderDark", "contextMenuDisabledText",
    "contextMenuSeparator", "contextMenuSeparatorSubtle", "contextMenuShadow", "contextMenuShadowDark",
    "transportBorder", "transportBorderSubtle", "transportMuted", "inputBgTop", "inputBgBottom", "inputBorderHover",
    "buttonBorderActive",
]


# The colours of a palette every part of a document is derived from.
Colours = collections.namedtuple(
    "Colours", "light bg panel text muted line selected deep raised list_bg")


def colours_of(pid, mode, p):
    light = mode == "light"
    bg, panel, text, muted, line, selected = (p[k] for k in ("bg", "panel", "text", "muted", "line", "selected"))
    deep = mix(bg, "#ffffff" if light else "#000000", 0.35)
    raised = mix(panel, "#ffffff" if light else text, 0.08)
    return Colours(light, bg, panel, text, muted, line, selected, deep, raised, PINNED[pid]["advancedListBg"])


def theme_entries(pid, accent, c):
    """The document's "theme" entries."""
    bg, panel, text, muted, line, selected, deep, raised, list_bg = (
        c.bg, c.panel, c.text, c.muted, c.line, c.selected, c.deep, c.raised, c.list_bg)
    pins = PINNED[pid]
    theme = {
        "accent": accent,
        "advancedDetailsBg": pins["advancedDetailsBg"],
        "toolbarSearchBg": mix(panel, text, 0.06),
        "sidebarNavBg": mix(bg, panel, 0.5),
        "listHeaderBg": mix(list_bg, line, 0.6),
        "listHeaderTextColor": mix(text, muted, 0.4),
        "listPlayedBg": mix(accent, text, 0.25),
        "waveformColor": mix(muted, text, 0.5),
        "waveformTimecodeBg": mix(bg, line, 0.5),
        "advancedToolbarBg": panel,
        "advancedSidebarBg": mix(bg, panel, 0.4),
        "advancedListBg": list_bg,
        "advancedPlayerBg": mix(bg, deep, 0.5),
        "listLineColor": line,
        "listSelectedBg": pins.get("listSelectedBg", selected),
        "advancedListText": text,
        "sidebarListTextColor": mix(text, muted, 0.3),
        "toolbarLogoTextColor": mix(text, accent, 0.2),
        "buttonFillColor": raised,
        "buttonBorderColor": mix(line, text, 0.15),
        "buttonTextColor": text,
        "dropdownBgColor": raised,
        "dropdownTextColor": text,
        "dropdownBorderColor": mix(line, muted, 0.5),
        "textBoxBg": mix(list_bg, bg, 0.2),
        "listTabBarBg": mix(bg, panel, 0.3),
        "listTabFillColor": raised,
        "toolbarButtonTextColor": mix(text, muted, 0.2),
        "filterStripBg": mix(panel, bg, 0.5),
        "detailsTitleTextColor": mix(accent, text, 0.3),
        "detailsBodyTextColor": text,
        "detailsFieldBg": mix(list_bg, bg, 0.3),
        "detailsFieldBorderColor": mix(line, muted, 0.3),
        "waveformBg": mix(list_bg, bg, 0.5),
        "waveformPlayheadColor": accent,
        "waveformTimecodeTextColor": mix(text, accent, 0.3),
        "transportBarBg": mix(panel, bg, 0.3),
        "listRowFontSize": 13,
        "listRowHeight": 32,
        "sidebarListFontSize": 11,
        "detailsBodyFontSize": 12,
        "listHeaderFontSize": 11,
    }
    if pid == "forest-green":
        theme["themeGradient"] = {"from": "#1b3b29", "to": "#0b1c13", "angle": 135}
    if pid == "quiet-studio":
        theme["themeGradient"] = "linear-gradient(135deg, #1e2d37, #17232d)"
    return theme


def designer_tokens(accent, c):
    light, bg, text, muted, line, raised = c.light, c.bg, c.text, c.muted, c.line, c.raised
    tokens = {
        "surface_root": bg,
        "accent_blue_seed": "#3f6fd8" if light else "#7396ff",
        "accent_teal_seed": "#1f9c84" if light else "#79f2d5",
        "text_primary": text,
        "text_secondary": mix(text, muted, 0.5),
        "text_muted": muted,
        "brand_gold": "#d1b171",
        "brand_gold_light": "#f2e5b7",
        "brand_gold_mid": "#aa834e",
        "brand_gold_deep": "#715236",
        "border_default": line,
        "surface_elevated": raised,
        "surface_elevated_strong": mix(raised, text, 0.06),
        "border_subtle": mix(line, bg, 0.4),
        "border_strong": mix(line, text, 0.2),
        "workspace_border": mix(line, text, 0.1),
        "settings_button_hover": mix(raised, accent, 0.25),
        "settings_button_hover_text": text,
        "toolbar_icon_default": mix(text, muted, 0.4),
        "toolbar_icon_hover": text,
        "toolbar_icon_active": accent,
    }
    return tokens


def chrome_colours(pid, accent, c, theme, tokens):
    """The shared chrome, the scroll bars and the range sliders."""
    light, bg, panel, text, muted, line, raised, list_bg = (
        c.light, c.bg, c.panel, c.text, c.muted, c.line, c.raised, c.list_bg)
    shadow = "rgba(0, 0, 0, 0.18)" if light else "rgba(0, 0, 0, 0.45)"
    derived = {
        "surfaceRoot": bg, "surfaceList": list_bg, "surfaceElevated": raised,
        "surfaceElevatedStrong": tokens["surface_elevated_strong"], "borderSubtle": tokens["border_subtle"],
        "borderDefault": line, "borderStrong": tokens["border_strong"], "textPrimary": text,
        "textSecondary": tokens["text_secondary"], "textMuted": muted, "muted": muted, "muted2": mix(muted, bg, 0.3),
        "settingsCardTop": raised, "settingsCardBottom": mix(raised, bg, 0.3), "settingsCardBorder": line,
        "settingsNavBg": mix(bg, panel, 0.5), "settingsNavBorder": line, "settingsTitle": text,
        "settingsLabel": tokens["text_secondary"], "settingsMuted": muted, "settingsButtonBg": raised,
        "settingsActiveText": accent, "settingsOverlay": rgba(text, 0.06), "shellBgTop": panel,
        "shellHighlight": rgba("#ffffff", 0.5 if light else 0.04), "toolbarShadow": shadow,
        "chromeInsetHighlight": rgba("#ffffff", 0.35 if light else 0.03),
        "chromeInsetHighlightStrong": rgba("#ffffff", 0.6 if light else 0.06),
        "workspaceBorder": tokens["workspace_border"], "splitterBg": line, "splitterBgHorizontal": line,
        "splitterHoverBg": accent, "sidebarTabsBorder": line, "dropZoneBorder": mix(line, accent, 0.5),
        "dropZoneText": muted, "dropZoneBg": rgba(accent, 0.04), "dropZoneActiveBg": rgba(accent, 0.12),
        "emptyIconBorder": line, "emptyIconBg": raised, "emptyTitleText": text, "assetTagBorder": line,
        "assetTagBg": raised, "inputDialogOverlay": rgba("#000000", 0.25 if light else 0.55),
        "inputDialogCardBorder": line, "inputDialogCardBg": raised, "inputDialogShadow": shadow,
        "inputDialogTitleText": text, "inputDialogFieldBorder": line, "inputDialogFieldText": text,
        "inputDialogFieldBg": theme["textBoxBg"], "treeFilterText": text, "treeFilterBgActive": rgba(accent, 0.16),
        "contextMenuBorder": line, "contextMenuBorderDark": mix(line, "#000000", 0.2),
        "contextMenuDisabledText": mix(muted, bg, 0.4), "contextMenuSeparator": line,
        "contextMenuSeparatorSubtle": tokens["border_subtle"], "contextMenuShadow": shadow,
        "contextMenuShadowDark": rgba("#000000", 0.5), "transportBorder": line,
        "transportBorderSubtle": tokens["border_subtle"], "transportMuted": muted, "inputBgTop": theme["textBoxBg"],
        "inputBgBottom": mix(theme["textBoxBg"], bg, 0.2), "inputBorderHover": mix(line, accent, 0.5),
        "buttonBorderActive": accent,
    }
    if pid == "morning-mist":
        derived["inputDialogShadow"] = "rgb(0 0 0 / 44%)"
    chrome = {
        "shared": {name: derived[name] for name in SHARED_CHROME},
        "scrollbar": {"track": rgba(text, 0.04), "thumb": mix(line, muted, 0.4), "thumbHover": mix(line, muted, 0.8)},
        "range": {"track": mix(line, bg, 0.3), "trackBorder": line},
    }
    return chrome


def element_styles(pid, c):
    text, muted = c.text, c.muted
    elements = {
        "transport-icon": {"selector": "span.transport-control-icon", "label": "Transport icon",
                           "states": {"default": {"color": mix(text, muted, 0.2)}}},
        "volume-label": {"selector": "#volume-label", "label": "Volume",
                         "states": {"default": {"color": muted, "font-size": "11px"}}},
        "current-file-path": {"selector": "#current-file-path", "label": "Current file path",
                              "states": {"default": {"color": muted, "font-size": "11px"}}},
    }
    if pid in IMPORT_BUTTON:
        elements["import-button"] = {"selector": "#protools-import-button", "label": "Import button",
                                     "states": {"default": {"background": IMPORT_BUTTON[pid], "color": text},
                                                "hover": {"background": mix(IMPORT_BUTTON[pid], text, 0.1)}}}
    return elements


def build(pid, display, mode, accent, p):
    c = colours_of(pid, mode, p)
    bg = c.bg
    theme = theme_entries(pid, accent, c)
    tokens = designer_tokens(accent, c)
    chrome = chrome_colours(pid, accent, c, theme, tokens)
    elements = element_styles(pid, c)

    return {
        "type": "quillmar-theme",
        "version": 2,
        "name": "Quillmar 内置 " + display,
        "mode": mode,
        "theme": theme,
        "chrome": chrome,
        "custom_gradients": {"accent": f"linear-gradient(135deg, {accent}, {mix(accent, bg, 0.4)})"},
        "designer_tokens": tokens,
        "designer_element_styles": elements,
    }


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "themes")
    for pid, display, mode, accent, palette in PRESETS:
        document = build(pid, display, mode, accent, palette)
        text = json.dumps(document, indent=2, ensure_ascii=False, sort_keys=True)
        assert len(text.encode()) <= 25_595, (pid, len(text.encode()))
        with open(os.path.join(out_dir, pid + ".json"), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
