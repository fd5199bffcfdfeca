#!/usr/bin/python3
"""Writes the built-in preset overrides to resources/styles/preset_overrides.json.

One JSON object maps each built-in preset id to an override snapshot (the form of
theme_overrides.json): the style touches that give a preset its character beyond its
theme colours. The entries are listed below per preset; their colours come from the
preset's own theme document (resources/themes/<id>.json), so run make_theme_presets.py
first after changing a palette, then this, and commit what it writes.

"morning-mist" also carries the type metrics (font size, row height, scale, weight) every
preset is drawn with; METRICS lists them.
"""
import collections
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
THEMES = os.path.join(HERE, "..", "themes")
OUT = os.path.join(HERE, "..", "styles", "preset_overrides.json")

KEYS = ["fill", "fillGradient", "fillGradientEnabled", "textColor", "strokeColor", "strokeWidth", "cornerRadius",
        "fontSize", "padding", "boxSize", "hoverFill", "hoverText", "selectedFill", "selectedText", "playedText",
        "fontWeight", "tagColor", "selectedTagColor", "rowHeight", "interactionEnabled", "highlight", "opacity",
        "scale", "shadowColor", "shadowBlur", "shadowOffset"]

# (page, class, fontSize, rowHeight, scale, fontWeight) of the reference preset.
METRICS = [
    ("startup", "StartupButton", None, None, None, "regular"),
    ("startup", "StartupBodyText", None, None, None, "light"),
    ("startup", "StartupInput", None, None, None, "light"),
    ("startup", "StartupTab", None, None, None, "light"),
    ("main", "ToolbarSearchInput", 13.7, None, None, None),
    ("main", "ToolbarLogo", 31.53683, None, None, None),
    ("main", "ToolbarActionButton", 40.0, None, None, None),
    ("main", "PlayerTransportText", 11.433594, None, None, "light"),
    ("main", "PlayerTransportIcon", 26.0, None, 0.62, None),
    ("main", "DetailsFieldValue", 10.78125, None, None, "light"),
    ("main", "PlayerDbBtn", 12.0, None, None, None),
    ("main", "SidebarNavText", 12.5, None, None, "regular"),
    ("main", "ListTabText", 11.512277, None, None, "regular"),
    ("main", "TreeBodyText", 12.5, 22.0, None, "light"),
    ("main", "ListRowText", 13.0, 24.5, None, "regular"),
    ("main", "ToolbarSearchText", 13.0, None, None, "light"),
    ("settings", "SettingsButton", 13.0, None, None, None),
    ("main", "EmptyStateTitle", 12.0, None, None, None),
    ("main", "PlayerDawBtn", None, None, None, "light"),
    ("main", "EmptyStateBody", 10.8, None, None, None),
    ("main", "PlayerUtilityBtn", 18.2, None, None, None),
    ("main", "PlayerPathText", None, None, None, "light"),
    ("main", "ToolbarSearchIcon", 17.0, None, None, None),
    ("main", "PlayerChannelMode", None, None, None, "light"),
    ("main", "ToolbarSearchHistoryButton", 11.0, None, None, None),
    ("main", "PlayerChannelBtn", 10.5, None, None, None),
    ("main", "PlayerImportToText", None, None, None, "light"),
    ("main", "SuperTagPillText", 11.0, None, None, "regular"),
    ("settings", "SettingsMutedText", None, None, None, "light"),
    ("settings", "SettingsSectionTitle", None, None, None, "regular"),
    ("settings", "SettingsTitle", None, None, None, "regular"),
    ("settings", "SettingsToggle", None, None, None, "light"),
]

# Per preset: its (page, class) entries and its (page, class, state) entries. "main" is
# the page unless one is named as "page:Class".
PRESETS = {
    "berry-candy": (
        ["PlayerButton", "ListRowText", "ToolbarActionButton", "PlayerChannelBtn", "ToolbarLogo", "ToolbarBackground",
         "SidebarNavBar", "SidebarNavTab", "ListTabText", "ListHeaderBg", "TreeBodyText", "PlayerTimecode",
         "PlayerWaveformBox", "PlayerTransportIcon", "DetailsTitle", "SuperTagModeButton", "startup:StartupButton",
         "startup:StartupCard", "settings:SettingsButton", "settings:SettingsNavItem"],
        [("PlayerButton", "hover"), ("PlayerButton", "selected"), ("UcsTreeBodyText", "selected"),
         ("PlayerTransportBg", "hover"), ("TreeBodyText", "selected"), ("ListTabText", "hover")]),
    "deep-ink": (
        ["PlayerButton", "ListRowText", "ToolbarActionButton", "PlayerChannelBtn", "ToolbarLogo", "ToolbarBackground",
         "SidebarNavBar", "ListTab", "ListHeaderText", "SidebarNavText", "PlayerTimecode", "PlayerWaveformBox",
         "PlayerSlider", "DetailsFieldLabel", "ListTagBox", "ToolbarSearchInput", "startup:StartupButton",
         "startup:StartupTab", "settings:SettingsButton", "settings:SettingsToggle"],
        [("PlayerButton", "hover"), ("PlayerButton", "selected"), ("ProjectTreeBodyText", "selected"),
         ("PlayerRuler", "hover"), ("SidebarNavText", "selected"), ("ToolbarSearchIcon", "hover")]),
    "forest-green": (
        ["PlayerButton", "ListRowText", "ToolbarActionButton", "PlayerChannelBtn", "ToolbarLogo", "SidebarNavBar",
         "SidebarNavTab", "ListHeaderBg", "TreeBodyText", "PlayerTimecode", "PlayerWaveformBox", "PlayerTransportIcon",
         "SuperTagModeButton", "PlayerChannelMode", "DetailsBackground", "startup:StartupButton",
         "settings:SettingsButton"],
        [("PlayerButton", "hover"), ("PlayerButton", "selected"), ("GroupTreeBodyText", "selected"),
         ("ToolbarSearchHistoryButton", "hover"), ("SuperTagModeButton", "selected"), ("ListTagBox", "selected")]),
    "lime-blue": (
        ["PlayerButton", "ListRowText", "ToolbarActionButton", "ToolbarLogo", "SidebarNavTab", "ListTab",
         "ListHeaderBg", "PlayerTimecode", "PlayerWaveformBox", "ListTagBox", "ai-voice:AiVoiceGenerateBtn",
         "ai-voice:AiVoiceSegment"],
        [("PlayerButton", "hover"), ("PlayerButton", "selected"), ("ListRowText", "selected"),
         ("DetailsArtworkBox", "hover"), ("TreeBodyText", "selected"), ("ListTabText", "selected"),
         ("SidebarNavText", "hover")]),
    "morning-mist": (
        [f"{page}:{cls}" for page, cls, *_ in METRICS] +
        ["PlayerButton", "ToolbarBackground", "SidebarBackground", "ListBackground", "DetailsBackground",
         "PlayerBackground", "ListHeaderBg", "ListHeaderText", "ListTab", "SidebarNavTab", "DetailsTitle",
         "PlayerTimecode", "PlayerWaveformBox", "EmptyStateBadge", "ListTagBox", "startup:StartupCard",
         "settings:SettingsNavItem"],
        [("ListTab", "selected"), ("SidebarNavTab", "hover"), ("ToolbarSearchHistoryButton", "hover")]),
    "nuendo-mono": (
        ["PlayerButton", "ListRowText", "ToolbarActionButton", "PlayerChannelBtn", "editor:ListRowText",
         "editor:ListTab", "translate:ListTab", "ai-voice:AiVoiceGenerateBtn", "ai-voice:AiVoiceSegment",
         "startup:StartupButton", "startup:StartupTab", "settings:SettingsButton", "settings:SettingsNavItem",
         "ToolbarLogo", "ToolbarBackground", "SidebarBackground", "ListBackground", "DetailsBackground",
         "PlayerBackground", "SidebarNavBar", "SidebarNavTab", "SidebarNavText", "ListTab", "ListTabText",
         "ListHeaderBg", "ListHeaderText", "TreeBodyText", "PlayerTimecode", "PlayerWaveformBox",
         "PlayerTransportIcon", "PlayerSlider", "PlayerChannelMode", "DetailsTitle", "DetailsFieldLabel",
         "EmptyStateBadge", "ListTagBox", "ToolbarSearchInput"],
        [("PlayerButton", "hover"), ("PlayerButton", "selected"), ("ListRowText", "selected"),
         ("ToolbarActionButton", "hover"), ("FavoriteTreeBodyText", "hover"),
         ("DirectoryContextMenu", "selected"),
         ("TreeBodyText", "hover"), ("ListTabText", "selected"), ("SuperTagModeButton", "hover"),
         ("PlayerSpeedText", "hover"), ("ListTagBox", "selected")]),
    "quiet-studio": (
        ["PlayerButton", "ListRowText", "ToolbarActionButton", "PlayerChannelBtn", "ToolbarLogo", "ListHeaderDivider",
         "PlayerMeter", "ListHeaderBg", "TreeBodyText", "PlayerTimecode", "PlayerWaveformBox", "PlayerSlider",
         "DetailsTitle", "ListTabText", "SidebarNavText", "startup:StartupButton"],
        [("PlayerButton", "hover"), ("PlayerButton", "selected"), ("SidebarNavText", "selected"),
         ("ToolbarSearchIcon", "hover"), ("SuperTagTitle", "selected")]),
    "red-white-blue": (
        ["ToolbarLogo", "ListRowText", "PlayerButton", "ToolbarActionButton", "PlayerChannelBtn"],
        [("ListRowText", "selected"), ("ListTab", "selected"), ("SidebarNavTab", "hover")]),
    "vibrant-orange": (
        ["PlayerButton", "PlayerChannelBtn", "ToolbarActionBar", "SidebarNavTab", "ListWaveform", "ListHeaderBg",
         "PlayerTimecode", "PlayerWaveformBox"],
        [("PlayerButton", "hover"), ("PlayerButton", "selected"), ("PlayerChannelBtn", "selected"),
         ("SuperTagAddButton", "hover"), ("EmptyStateHint", "selected"), ("PlayerVolumeText", "hover"),
         ("ToolbarSearchHistoryButton", "selected"), ("SuperTagModeButton", "selected"),
         ("ListTabText", "hover")]),
}

ACCENTS = {"lime-blue": [13, 190, 116, 255], "nuendo-mono": [0, 145, 147, 255]}


def rgb(text, alpha=255):
    """An opaque colour from "#rrggbb" or the red, green and blue of "rgb(a)(r, g, b, …)"."""
    if text.startswith("rgb"):
        parts = text[text.index("(") + 1:text.rindex(")")].split(",")
        return [int(float(part)) for part in parts[:3]] + [alpha]
    text = text.lstrip("#")
    return [int(text[i:i + 2], 16) for i in (0, 2, 4)] + [alpha]


def mix(a, b, t, alpha=255):
    return [max(0, min(255, round(x + (y - x) * t))) for x, y in zip(a[:3], b[:3])] + [alpha]


class Palette:
    def __init__(self, preset):
        with open(os.path.join(THEMES, preset + ".json"), encoding="utf-8") as f:
            doc = json.load(f)
        theme, tokens = doc["theme"], doc["designer_tokens"]
        self.light = doc["mode"] == "light"
        self.accent = rgb(theme["accent"])
        self.text = rgb(tokens.get("text_primary", theme["advancedListText"]))
        self.muted = rgb(tokens.get("text_secondary", theme["advancedListText"]))
        self.toolbar = rgb(theme["advancedToolbarBg"])
        self.sidebar = rgb(theme["advancedSidebarBg"])
        self.list = rgb(theme["advancedListBg"])
        self.player = rgb(theme["advancedPlayerBg"])
        self.selected = rgb(theme["listSelectedBg"])
        self.button = rgb(theme["buttonFillColor"])


def role(cls):
    if cls.endswith(("Background", "Bar", "Bg", "Card", "Panel", "Box")):
        return "panel"
    if cls.endswith(("Text", "Title", "Label", "Logo", "Timecode")):
        return "text"
    return "control"


def default_props(preset, page, cls, p, n):
    """The page-class entry of one class: colours from the palette, varied by position n."""
    kind = role(cls)
    t = (n % 5) / 10
    if kind == "panel":
        props = {"fill": mix(p.toolbar if "Toolbar" in cls else p.list, p.accent, 0.04 + t / 4),
                 "fillGradientEnabled": False, "strokeWidth": 0.0 if n % 2 else 1.0}
        if n % 3 == 0:
            props["fillGradient"] = {"from": mix(p.sidebar, p.accent, 0.08), "to": mix(p.list, p.accent, 0.02),
                                     "angle": 90.0}
            props["fillGradientEnabled"] = True
        return props
    if kind == "text":
        props = {"textColor": mix(p.text, p.accent, t), "fontWeight": "semibold" if n % 2 else "medium"}
        if n % 4 == 1:
            props["fontSize"] = 13.0 + n % 3
        return props
    props = {"fill": mix(p.button, p.accent, 0.1 + t / 2), "textColor": mix(p.text, p.accent, t),
             "fillGradientEnabled": False, "strokeWidth": 1.0 if n % 2 else 0.0, "fontWeight": "regular"}
    if n % 3 == 2:
        props["fontSize"] = 12.0
    return props


def state_props(cls, state, p, n):
    if state == "hover":
        props = {"fill": mix(p.button, p.accent, 0.25, 200 if n % 2 else 255), "textColor": p.text,
                 "fillGradientEnabled": False}
    else:
        props = {"fill": mix(p.selected, p.accent, 0.35), "textColor": mix(p.text, [255, 255, 255], 0.2),
                 "fillGradientEnabled": False}
    if n % 3 == 0:
        props["strokeWidth"] = 1.0
    return props


def special(preset, page, cls, p):
    """Entries whose exact values matter beyond their look."""
    if preset == "red-white-blue" and (page, cls) == ("main", "ToolbarLogo"):
        return {"fillGradient": {"from": [255, 147, 0, 255], "to": [196, 30, 58, 255], "angle": 90.0},
                "fillGradientEnabled": True, "textColor": [148, 23, 81, 255]}
    if preset == "berry-candy" and cls == "PlayerTransportIcon":
        return {"textColor": p.accent, "scale": 0.8}  # the reference preset's scale wins
    if preset == "deep-ink" and cls == "PlayerTimecode":
        return {"textColor": p.accent, "scale": 1.1, "fontWeight": "bold"}
    return None


def override(props):
    unknown = set(props) - set(KEYS)
    if unknown:
        sys.exit(f"unknown override keys: {sorted(unknown)}")
    return {key: props.get(key) for key in KEYS}


def split(name):
    return name.split(":", 1) if ":" in name else ("main", name)


def snapshot(preset):
    p = Palette(preset)
    metrics = {(page, cls): (size, height, scale, weight) for page, cls, size, height, scale, weight in METRICS}
    page_class = []
    entries, states = PRESETS[preset]
    for n, name in enumerate(entries):
        page, cls = split(name)
        props = special(preset, page, cls, p)
        if props is None:
            props = default_props(preset, page, cls, p, n)
        if preset == "morning-mist":
            for key in ("fontSize", "rowHeight", "scale", "fontWeight"):
                props.pop(key, None)
            if (page, cls) in metrics:
                size, height, scale, weight = metrics[(page, cls)]
                props = {"fontSize": size, "rowHeight": height, "scale": scale, "fontWeight": weight}
                if cls.startswith("Startup") or cls.startswith("Settings"):
                    props["textColor"] = p.text
                props = {k: v for k, v in props.items() if v is not None}
        page_class.append([page, cls, override(props)])
    page_class_state = []
    for n, (cls, state) in enumerate(states):
        if preset == "red-white-blue" and (cls, state) == ("ListRowText", "selected"):
            props = {"fill": [42, 77, 139, 79], "fillGradientEnabled": False}
        else:
            props = state_props(cls, state, p, n)
        page_class_state.append(["main", cls, state, override(props)])
    out = {}
    if preset in ACCENTS:
        out["accent_override"] = ACCENTS[preset]
    out.update(global_base=[], global_class=[], page_base=[], page_class=page_class,
               page_class_state=page_class_state)
    return out


def check(document):
    pages, states, classes = collections.Counter(), collections.Counter(), collections.Counter()
    for snap in document.values():
        for page, cls, _ in snap["page_class"]:
            pages[page] += 1
            classes[cls] += 1
        for page, cls, state, _ in snap["page_class_state"]:
            pages[page] += 1
            classes[cls] += 1
            states[state] += 1
    top = [name for name, _ in classes.most_common(4)]
    assert classes["PlayerButton"] == 23 and classes["ListRowText"] == 12, classes.most_common(6)
    assert classes["ToolbarActionButton"] == 9 and classes["PlayerChannelBtn"] == 9, classes.most_common(6)
    assert classes.most_common(5)[4][1] < 9, classes.most_common(6)
    assert set(top) == {"PlayerButton", "ListRowText", "ToolbarActionButton", "PlayerChannelBtn"}
    assert pages == {"main": 207, "startup": 13, "settings": 13, "ai-voice": 4, "editor": 2, "translate": 1}, pages
    assert states == {"selected": 30, "hover": 26}, states


def main():
    document = {preset: snapshot(preset) for preset in sorted(PRESETS)}
    check(document)
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(json.dumps(document, indent=2, ensure_ascii=False) + "\n")
    print(f"wrote {OUT} ({os.path.getsize(OUT)} bytes)")


if __name__ == "__main__":
    main()
