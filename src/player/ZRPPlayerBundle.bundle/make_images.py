#!/usr/bin/env python3
"""Writes the player's icons and placeholder pictures as SVG into Images/.

Original artwork: plain geometric shapes in the product's colours. Run it again after a change
and commit the result with it.
"""
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Images")
WHITE = "#f2f2f2"
GREY = "#b4b8bd"
ACCENT = "#1fb5a8"
AD = "#f2c230"
DARK = "#101214"


def svg(w, h, body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">%s</svg>\n'
            % (w, h, w, h, body))


def icon(body):
    return svg(48, 48, body)


SPEAKER = '<path d="M8 19h7l9-8v26l-9-8H8z" fill="%s"/>' % WHITE

IMAGES = {
    "play": icon('<path d="M16 10l24 14-24 14z" fill="%s"/>' % WHITE),
    "pause": icon('<rect x="12" y="10" width="8" height="28" rx="2" fill="%s"/>'
                  '<rect x="28" y="10" width="8" height="28" rx="2" fill="%s"/>' % (WHITE, WHITE)),
    "done": icon('<path d="M14 14l20 20M34 14L14 34" stroke="%s" stroke-width="4" stroke-linecap="round"/>' % WHITE),
    "fullscreen_enter": icon(''.join(
        '<path d="%s" stroke="%s" stroke-width="4" fill="none" stroke-linecap="round"/>' % (d, WHITE)
        for d in ("M8 18V8h10", "M30 8h10v10", "M40 30v10H30", "M18 40H8V30"))),
    "fullscreen_exit": icon(''.join(
        '<path d="%s" stroke="%s" stroke-width="4" fill="none" stroke-linecap="round"/>' % (d, WHITE)
        for d in ("M18 8v10H8", "M30 8v10h10", "M40 30H30v10", "M8 30h10v10"))),
    "volume_zero": icon(SPEAKER + '<path d="M31 19l10 10M41 19L31 29" stroke="%s" stroke-width="3" '
                        'stroke-linecap="round"/>' % GREY),
    "volume_one": icon(SPEAKER + '<path d="M30 18a8 8 0 0 1 0 12" stroke="%s" stroke-width="3" fill="none" '
                       'stroke-linecap="round"/>' % WHITE),
    "volume_two": icon(SPEAKER + '<path d="M30 18a8 8 0 0 1 0 12M35 13a15 15 0 0 1 0 22" stroke="%s" '
                       'stroke-width="3" fill="none" stroke-linecap="round"/>' % WHITE),
    "cc_off": icon('<rect x="6" y="11" width="36" height="26" rx="5" stroke="%s" stroke-width="3" fill="none"/>'
                   '<text x="24" y="29" font-family="DejaVu Sans, sans-serif" font-size="13" font-weight="bold" '
                   'text-anchor="middle" fill="%s">CC</text>' % (GREY, GREY)),
    "cc_on": icon('<rect x="6" y="11" width="36" height="26" rx="5" fill="%s"/>'
                  '<text x="24" y="29" font-family="DejaVu Sans, sans-serif" font-size="13" font-weight="bold" '
                  'text-anchor="middle" fill="%s">CC</text>' % (ACCENT, DARK)),
    # A thin upright tick in the ad colour, drawn across the scrubber's track.
    "ad_spot_lines": svg(4, 20, '<rect x="0" y="0" width="4" height="20" rx="1" fill="%s"/>' % AD),
    "Close-Modal": icon('<circle cx="24" cy="24" r="20" fill="%s" stroke="%s" stroke-width="2"/>'
                        '<path d="M17 17l14 14M31 17L17 31" stroke="%s" stroke-width="4" stroke-linecap="round"/>'
                        % (DARK, WHITE, WHITE)),
    "cancel_video_loading_button": icon(
        '<circle cx="24" cy="24" r="21" fill="none" stroke="%s" stroke-width="3"/>'
        '<path d="M17 17l14 14M31 17L17 31" stroke="%s" stroke-width="4" stroke-linecap="round"/>' % (WHITE, WHITE)),
}


def placeholder(symbol):
    return svg(640, 360, '<rect width="640" height="360" fill="%s"/>' % DARK + symbol)


IMAGES["airplay-screen"] = placeholder(
    '<rect x="220" y="90" width="200" height="130" rx="10" stroke="%s" stroke-width="8" fill="none"/>'
    '<path d="M320 200l50 60H270z" fill="%s"/>' % (GREY, ACCENT))
IMAGES["tv-out-screen"] = placeholder(
    '<rect x="200" y="80" width="240" height="160" rx="10" stroke="%s" stroke-width="8" fill="none"/>'
    '<path d="M280 280h80M320 240v40" stroke="%s" stroke-width="8" stroke-linecap="round"/>' % (GREY, GREY)
    + '<path d="M300 130l45 30-45 30z" fill="%s"/>' % ACCENT)
IMAGES["audio-only-screen"] = placeholder(
    '<path d="M290 110v120a30 25 0 1 1-12-20V130l90-22v100a30 25 0 1 1-12-20V92z" fill="%s"/>' % ACCENT
    + '<path d="M290 110l78-19" stroke="%s" stroke-width="0"/>' % ACCENT)

os.makedirs(HERE, exist_ok=True)
for name, text in sorted(IMAGES.items()):
    with open(os.path.join(HERE, name + ".svg"), "w", encoding="utf-8") as f:
        f.write(text)
