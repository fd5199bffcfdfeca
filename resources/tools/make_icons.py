#!/usr/bin/python3
"""Writes the interface's 42 pictograms into resources/icons/ as SVG files.

The glyphs are drawn here, for this program, on a 24-unit grid and scaled to each icon's
view box. How an icon colours its shapes (fill attributes, stroke attributes, the current
colour, or nothing at all) is part of what the icon loader must handle, so the set uses
all of these ways.

    make_icons.py <output folder>
"""
import os
import sys

INK = '#1f2328'
STROKE = f'stroke="{INK}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"'

# (file name, view box (w, h), painted by, body on the 24 grid)
# painted by: fill | bare (no colour given) | stroke | current | stroke-current
ICONS = [
    ('star-fall-minimalistic-2.svg', (24, 24), 'fill',
     f'<path fill="{INK}" d="M14 3l1.8 3.9 4.2.5-3.1 2.9.8 4.2-3.7-2.1-3.7 2.1.8-4.2-3.1-2.9 4.2-.5z"/>'
     f'<path fill="none" stroke="{INK}" stroke-width="1.6" stroke-linecap="round" d="M8 14l-5 5M10 17l-3 3M5 12l-2 2"/>'),
    ('fx-rounded.svg', (24, 24), 'stroke',
     '<rect x="3" y="4" width="18" height="16" rx="4"/>'
     '<path d="M11 8.5h-1.5a1.5 1.5 0 0 0-1.5 1.5v6M6.5 12h4M13 11l4 5M17 11l-4 5"/>'),
    ('list-check-solid.svg', (48, 48), 'bare',
     '<path d="M3.3 6.7l1.7 1.7 3.3-3.4 1.4 1.4-4.7 4.8-3.1-3.1z"/><rect x="11" y="6" width="10" height="2.5" rx="1.2"/>'
     '<path d="M3.3 14.7l1.7 1.7 3.3-3.4 1.4 1.4-4.7 4.8-3.1-3.1z"/><rect x="11" y="14" width="10" height="2.5" rx="1.2"/>'
     '<rect x="3" y="20" width="5" height="2.5" rx="1.2"/><rect x="11" y="20" width="10" height="2.5" rx="1.2"/>'),
    ('pic.svg', (24, 24), 'fill',
     f'<path fill="{INK}" fill-rule="evenodd" d="M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2zm0 2v10l4-4 4 4 2-2 4 4V5zm10 1.5a2 2 0 1 1 0 4 2 2 0 0 1 0-4z"/>'),
    ('audio-cable.svg', (15, 15), 'fill',
     f'<path fill="{INK}" d="M9 2h6v3h-1v4a3 3 0 0 1-3 3h-1v2.5a4.5 4.5 0 0 1-4.5 4.5H4v-2h1.5A2.5 2.5 0 0 0 8 14.5V12H7a3 3 0 0 1-3-3V5H3V2h6v3h1V2zM10 5v1h2V5z"/>'
     f'<rect fill="{INK}" x="9.5" y="0" width="1.5" height="2"/><rect fill="{INK}" x="13" y="0" width="1.5" height="2"/>'),
    ('electronic-organ.svg', (1024, 1024), 'fill',
     f'<rect fill="none" stroke="{INK}" stroke-width="2" x="2" y="6" width="20" height="12" rx="2"/>'
     f'<path fill="{INK}" d="M6 6h2v7H6zM10.5 6h2v7h-2zM15 6h2v7h-2z"/>'
     f'<path fill="none" stroke="{INK}" stroke-width="1.5" d="M7 13v5M11.5 13v5M16 13v5"/>'),
    ('editor-file.svg', (1069, 1024), 'bare',
     '<path fill-rule="evenodd" d="M6 2h8l5 5v6h-2V8h-4V4H6v16h6v2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2z"/>'
     '<path d="M20.3 13.3l1.4 1.4-6.3 6.3-2.4.9.9-2.4z"/>'),
    ('translation-metadata.svg', (1024, 1024), 'fill',
     f'<path fill="{INK}" d="M3 4h9v2H9.3c-.5 2.3-1.6 4.3-3.1 5.8 1 .7 2.1 1.2 3.3 1.6l-.6 1.9c-1.5-.5-2.9-1.2-4.1-2.2-1 .8-2.2 1.5-3.5 2l-.7-1.9c1.1-.4 2.1-1 2.9-1.7C2.5 10.3 1.9 9 1.5 7.6l1.9-.5c.3 1 .7 1.9 1.3 2.7 1-1 1.7-2.3 2.1-3.8H3z"/>'
     f'<path fill="{INK}" d="M16 9h2l4.5 12h-2.2l-1-3h-4.6l-1 3h-2.2zm-.6 7h3.2L17 11.5z"/>'),
    ('voice.svg', (24, 24), 'fill',
     f'<rect fill="{INK}" x="9" y="2" width="6" height="12" rx="3"/>'
     f'<path fill="none" stroke="{INK}" stroke-width="2" stroke-linecap="round" d="M5 11a7 7 0 0 0 14 0M12 18v4M8.5 22h7"/>'),
    ('layers-minimalistic.svg', (24, 24), 'fill',
     f'<path fill="{INK}" d="M12 2l10 5-10 5L2 7z"/>'
     f'<path fill="{INK}" d="M4.2 11.1L12 15l7.8-3.9L22 12.2 12 17.2 2 12.2z"/>'
     f'<path fill="{INK}" d="M4.2 16.1L12 20l7.8-3.9 2.2 1.1-10 5-10-5z"/>'),
    ('gear-fill.svg', (16, 16), 'current',
     '<path fill-rule="evenodd" d="M10.3 2l.5 2.3 1.6.9 2.2-.8 1.7 3-1.7 1.5v1.8l1.7 1.5-1.7 3-2.2-.8-1.6.9-.5 2.3H6.9l-.5-2.3-1.6-.9-2.2.8-1.7-3 1.7-1.5v-1.8L.9 7.4l1.7-3 2.2.8 1.6-.9L6.9 2zM12 8.5a3.5 3.5 0 1 0-7 0 3.5 3.5 0 0 0 7 0z" transform="translate(3.3 1.5)"/>'),
    ('history.svg', (24, 24), 'fill',
     f'<path fill="{INK}" d="M12 3a9 9 0 1 1-8.5 12h2.2A7 7 0 1 0 6 8.2L8.5 10.5H2V4l2.6 2.6A9 9 0 0 1 12 3z"/>'
     f'<path fill="{INK}" d="M11 7h2v5l3.5 2-1 1.7L11 13.2z"/>'),
    ('user-circle.svg', (24, 24), 'fill',
     f'<path fill="{INK}" fill-rule="evenodd" d="M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20zm0 2a8 8 0 0 0-6 13.3C7.4 15.5 9.6 14.5 12 14.5s4.6 1 6 2.8A8 8 0 0 0 12 4zm0 2.5a3.5 3.5 0 1 1 0 7 3.5 3.5 0 0 1 0-7z"/>'),
    ('eye-lucide.svg', (24, 24), 'stroke-current',
     '<path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>'),
    ('search.svg', (16, 16), 'current',
     '<path fill-rule="evenodd" d="M10 2.5a7.5 7.5 0 0 1 6 12l5.3 5.3-1.5 1.5-5.3-5.3A7.5 7.5 0 1 1 10 2.5zm0 2a5.5 5.5 0 1 0 0 11 5.5 5.5 0 0 0 0-11z"/>'),
    ('translate.svg', (16, 16), 'current',
     '<path d="M2 4h8V2h2v2h2v2h-2c-.4 2.4-1.4 4.4-2.9 6 .9.6 1.9 1.1 3 1.4l-.6 1.9a12 12 0 0 1-3.9-2A12 12 0 0 1 3.5 15.5l-.8-1.8c1.2-.5 2.3-1.1 3.2-1.8A11 11 0 0 1 4 8.5h2.1c.4.9.9 1.6 1.5 2.3 1.1-1.3 1.9-2.9 2.3-4.8H2z"/>'
     '<path fill-rule="evenodd" d="M17 11h2l4 11h-2.1l-.9-2.6h-4l-.9 2.6H13zm-.4 6.5h2.8L18 13.5z"/>'),
    ('filter-1.svg', (24, 24), 'fill',
     f'<path fill="{INK}" d="M3 4h18l-7 8.5V19l-4 2v-8.5z"/>'),
    ('check-done-02.svg', (24, 24), 'stroke',
     '<path d="M2 13l4.5 4.5L17 7M11 16l1.5 1.5L23 7"/>'),
    ('play-1000.svg', (13, 12), 'fill',
     f'<path fill="{INK}" d="M6 3.5c0-1.2 1.3-1.9 2.3-1.3l11.4 8.5c.8.6.8 1.9 0 2.5L8.3 21.7c-1 .7-2.3 0-2.3-1.2z"/>'),
    ('pause-alt.svg', (24, 24), 'fill',
     f'<rect fill="{INK}" x="5.5" y="3.5" width="4.5" height="17" rx="1.5"/><rect fill="{INK}" x="14" y="3.5" width="4.5" height="17" rx="1.5"/>'),
    ('reverse-left.svg', (24, 24), 'stroke',
     '<path d="M4 7h11a5 5 0 0 1 0 10H9M8 3L4 7l4 4"/>'),
    ('rec.svg', (335, 335), 'fill',
     f'<circle fill="none" stroke="{INK}" stroke-width="2" cx="12" cy="12" r="10"/><circle fill="{INK}" cx="12" cy="12" r="6"/>'),
    ('arrow-repeat.svg', (16, 16), 'fill',
     f'<path fill="{INK}" d="M12 4a8 8 0 0 1 7.5 5.3l1.9-.7L20 13.5l-4.1-2.4 1.7-.7A6 6 0 0 0 6.3 9.5l-1.9-.6A8 8 0 0 1 12 4z"/>'
     f'<path fill="{INK}" d="M12 20a8 8 0 0 1-7.5-5.3l-1.9.7L4 10.5l4.1 2.4-1.7.7a6 6 0 0 0 11.3-.1l1.9.6A8 8 0 0 1 12 20z"/>'),
    ('random.svg', (32, 32), 'fill',
     f'<path fill="none" stroke="{INK}" stroke-width="2" stroke-linecap="round" d="M3 7h3.5c4.5 0 6.5 10 11 10H20M3 17h3.5c1.8 0 3-1.5 4-3.3M13.5 10.3c1-1.8 2.2-3.3 4-3.3H20"/>'
     f'<path fill="{INK}" d="M19 3.5L23 7l-4 3.5zM19 13.5l4 3.5-4 3.5z"/>'),
    ('sound-mix.svg', (20, 20), 'fill',
     f'<path fill="{INK}" d="M5 3h2v18H5zM11 3h2v18h-2zM17 3h2v18h-2z"/>'
     f'<rect fill="{INK}" x="3" y="13" width="6" height="3.5" rx="1"/><rect fill="{INK}" x="9" y="6" width="6" height="3.5" rx="1"/><rect fill="{INK}" x="15" y="10" width="6" height="3.5" rx="1"/>'),
    ('volume-loud.svg', (24, 24), 'fill',
     f'<path fill="{INK}" d="M3 9h4l5-4.5v15L7 15H3z"/>'
     f'<path fill="none" stroke="{INK}" stroke-width="2" stroke-linecap="round" d="M15.5 8.5a5 5 0 0 1 0 7M18.5 5.5a9 9 0 0 1 0 13"/>'),
    ('speed-alt.svg', (24, 24), 'stroke',
     '<path d="M4.2 17.5A9 9 0 1 1 19.8 17.5M12 13l4-5"/><circle cx="12" cy="13" r="1.2"/>'),
    ('time.svg', (24, 24), 'stroke',
     '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3.5 2"/>'),
    ('import.svg', (18, 18), 'fill',
     f'<path fill="{INK}" d="M11 3h2v9.2l3.3-3.3 1.4 1.4L12 16l-5.7-5.7 1.4-1.4 3.3 3.3z"/>'
     f'<path fill="{INK}" d="M3 15h2v4h14v-4h2v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>'),
    ('music-library-2.svg', (24, 24), 'fill',
     f'<path fill="{INK}" d="M3 3h2v18H3zM7 3h2v18H7z"/>'
     f'<path fill="{INK}" d="M13 4l8 2v3l-6-1.5V17a3 3 0 1 1-2-2.8z"/>'),
    ('folder-open.svg', (24, 24), 'fill',
     f'<path fill="{INK}" d="M2 6a2 2 0 0 1 2-2h5l2 2h7a2 2 0 0 1 2 2v1H7.5a2 2 0 0 0-1.9 1.4L3.3 18H2z"/>'
     f'<path fill="{INK}" d="M7.5 11H22l-2.6 8.4A2 2 0 0 1 17.5 21H4z"/>'),
    ('album-2.svg', (24, 24), 'fill',
     f'<path fill="{INK}" fill-rule="evenodd" d="M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20zm0 7a3 3 0 1 0 0 6 3 3 0 0 0 0-6zm0 2a1 1 0 1 1 0 2 1 1 0 0 1 0-2z"/>'),
    ('folder-2.svg', (24, 24), 'fill',
     f'<path fill="{INK}" d="M2 6a2 2 0 0 1 2-2h5.2l2 2.5H20a2 2 0 0 1 2 2V18a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2z"/>'),
    ('collection.svg', (24, 24), 'fill',
     f'<rect fill="{INK}" x="3" y="9" width="18" height="12" rx="2"/>'
     f'<rect fill="{INK}" x="5" y="5.5" width="14" height="2" rx="1"/><rect fill="{INK}" x="7" y="2.5" width="10" height="2" rx="1"/>'),
    ('star.svg', (24, 24), 'fill',
     f'<path fill="{INK}" d="M12 2.5l2.9 6 6.6.8-4.9 4.5 1.3 6.5L12 17l-5.9 3.3 1.3-6.5-4.9-4.5 6.6-.8z"/>'),
    ('folder-check-2.svg', (24, 24), 'fill',
     f'<path fill="{INK}" fill-rule="evenodd" d="M2 6a2 2 0 0 1 2-2h5.2l2 2.5H20a2 2 0 0 1 2 2V18a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2zm13.8 4.3L11 15.1l-2.8-2.8-1.4 1.4 4.2 4.2 6.2-6.2z"/>'),
    ('list-task.svg', (16, 16), 'current',
     '<path fill-rule="evenodd" d="M2 4h5v5H2zm1.5 1.5v2h2v-2zM2 14h5v5H2zm1.5 1.5v2h2v-2z"/>'
     '<rect x="9" y="5.5" width="13" height="2" rx="1"/><rect x="9" y="15.5" width="13" height="2" rx="1"/>'),
    ('document-1.svg', (24, 24), 'fill',
     f'<path fill="{INK}" fill-rule="evenodd" d="M6 2h8l6 6v12a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2zm7 1.5V9h5.5zM8 12v2h8v-2zm0 4v2h6v-2z"/>'),
    ('refresh-square.svg', (24, 24), 'fill',
     f'<rect fill="none" stroke="{INK}" stroke-width="2" x="3" y="3" width="18" height="18" rx="4"/>'
     f'<path fill="{INK}" d="M12 7a5 5 0 0 1 4.6 3H18l-2.5 3-2.5-3h1.4A3 3 0 0 0 9.3 10.8L7.5 10A5 5 0 0 1 12 7zM12 17a5 5 0 0 1-4.6-3H6l2.5-3 2.5 3H9.6a3 3 0 0 0 5.1.2l1.8.8A5 5 0 0 1 12 17z"/>'),
    ('transfer-vertical.svg', (24, 24), 'fill',
     f'<path fill="{INK}" d="M7 3l5 5h-4v12H6V8H2zM17 21l-5-5h4V4h2v12h4z"/>'),
    ('close-circle.svg', (24, 24), 'fill',
     f'<path fill="{INK}" fill-rule="evenodd" d="M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20zM8.5 7.1L7.1 8.5 10.6 12l-3.5 3.5 1.4 1.4 3.5-3.5 3.5 3.5 1.4-1.4-3.5-3.5 3.5-3.5-1.4-1.4-3.5 3.5z"/>'),
    ('certificate.svg', (24, 24), 'fill',
     f'<path fill="{INK}" fill-rule="evenodd" d="M4 3h16a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2h-3v-2h3V5H4v10h4v2H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2zm2 4h12v2H6zm0 4h5v2H6z"/>'
     f'<path fill="{INK}" d="M13 14.5a3 3 0 1 1 0 .1zM11.3 17.3l-.8 4.7 2.5-1.3 2.5 1.3-.8-4.7a4 4 0 0 1-3.4 0z"/>'),
]


def root_attributes(painted_by):
    return {
        'fill': 'fill="none"',
        'bare': '',
        'stroke': f'fill="none" {STROKE}',
        'current': 'fill="currentColor"',
        'stroke-current': 'fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"',
    }[painted_by]


def document(view_box, painted_by, body):
    w, h = view_box
    scale = min(w, h) / 24
    dx = (w - 24 * scale) / 2
    attributes = root_attributes(painted_by)
    attributes = ' ' + attributes if attributes else ''
    inner = body if scale == 1 and dx == 0 else f'<g transform="translate({dx:g} 0) scale({scale:g})">{body}</g>'
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}"{attributes}>'
            f'{inner}</svg>\n')


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, view_box, painted_by, body in ICONS:
        with open(os.path.join(out, name), 'w', encoding='utf-8') as f:
            f.write(document(view_box, painted_by, body))
    assert len(ICONS) == 42, len(ICONS)


if __name__ == '__main__':
    main()
