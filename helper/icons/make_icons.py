#!/usr/bin/env python3
"""Draws the helper's tray and menu icons and writes them as .ico files
(16 x 16 and 32 x 32, 32-bit with alpha) next to this script.

    python3 make_icons.py

The tray icons are one picture in different states: the controller's jog
ring, green with the number of connected controllers while the engine
answers, a plain green ring with no controller, grey with a red cross while
the engine does not answer.  The menu's configuration item shows three
sliders.  Each picture is drawn at four times its size and averaged down, so
that the ring's edge is smooth.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# 3 x 5 digits, '+' and a cross, '#' a set pixel.
GLYPHS = {
    '1': [".#.", "##.", ".#.", ".#.", "###"],
    '2': ["##.", "..#", ".#.", "#..", "###"],
    '3': ["##.", "..#", ".#.", "..#", "##."],
    '4': ["#.#", "#.#", "###", "..#", "..#"],
    '5': ["###", "#..", "##.", "..#", "##."],
    '+': ["...", ".#.", "###", ".#.", "..."],
}

GREEN = (0x2E, 0x9E, 0x4F)
DARK_GREEN = (0x1B, 0x5E, 0x2F)
PALE_GREEN = (0xD8, 0xF0, 0xDE)
GREY = (0x9A, 0x9A, 0x9A)
DARK_GREY = (0x55, 0x55, 0x55)
RED = (0xD0, 0x20, 0x20)
WHITE = (0xFF, 0xFF, 0xFF)
BLUE = (0x2F, 0x6F, 0xC0)
DARK_BLUE = (0x1A, 0x3D, 0x6B)


def ring_picture(size, fill, edge, label=None, cross=False, hole=None):
    """RGBA rows (top first) of the ring picture at size x size."""
    scale = 4
    big = size * scale
    centre = (big - 1) / 2.0
    outer = big / 2.0 - 0.5 * scale
    edge_width = max(1.0, size / 16.0) * scale
    hole_radius = outer * 0.45
    samples = []
    for y in range(big):
        row = []
        for x in range(big):
            d = ((x - centre) ** 2 + (y - centre) ** 2) ** 0.5
            if d > outer:
                row.append(None)
            elif d > outer - edge_width:
                row.append(edge)
            elif hole and d < hole_radius:
                row.append(hole if d < hole_radius - edge_width else edge)
            else:
                row.append(fill)
        samples.append(row)
    pixels = downsample(samples, size, scale)

    if label:
        cell = max(1, size // 16)
        width = sum(len(GLYPHS[c][0]) for c in label) + (len(label) - 1)
        left = (size - width * cell) // 2
        top = (size - 5 * cell) // 2
        for c in label:
            glyph = GLYPHS[c]
            for gy, line in enumerate(glyph):
                for gx, mark in enumerate(line):
                    if mark == '#':
                        for dy in range(cell):
                            for dx in range(cell):
                                pixels[top + gy * cell + dy][left + (gx * cell) + dx] = WHITE + (255,)
            left += (len(glyph[0]) + 1) * cell
    if cross:
        width = max(2, size // 8)
        for i in range(size // 4, size - size // 4):
            for w in range(width):
                for (x, y) in ((i + w - width // 2, i), (size - 1 - i + w - width // 2, i)):
                    if 0 <= x < size:
                        pixels[y][x] = RED + (255,)
    return pixels


def sliders_picture(size):
    """Three horizontal sliders with their knobs on a blue square."""
    pixels = [[None] * size for _ in range(size)]
    margin = size // 16
    for y in range(margin, size - margin):
        for x in range(margin, size - margin):
            border = (x in (margin, size - margin - 1) or y in (margin, size - margin - 1))
            pixels[y][x] = (DARK_BLUE if border else BLUE) + (255,)
    unit = size / 16.0
    for k, knob in enumerate((0.65, 0.3, 0.55)):
        y = int(round((4 + 4 * k) * unit))
        for x in range(int(3 * unit), int(13 * unit)):
            for t in range(max(1, int(unit))):
                pixels[y + t][x] = WHITE + (255,)
        kx = int(round((3 + knob * 10) * unit))
        for dy in range(-int(unit * 1.5), int(unit * 1.5) + max(1, int(unit))):
            for dx in range(-int(unit), int(unit) + 1):
                if 0 <= y + dy < size and 0 <= kx + dx < size:
                    pixels[y + dy][kx + dx] = DARK_BLUE + (255,)
    return [[p if p is not None else (0, 0, 0, 0) for p in row] for row in pixels]


def downsample(samples, size, scale):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = a = 0
            for sy in range(scale):
                for sx in range(scale):
                    c = samples[y * scale + sy][x * scale + sx]
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((r // a, g // a, b // a, 255 * a // (scale * scale)))
        rows.append(row)
    return rows


def icon_image(pixels):
    """One image of an .ico file: BITMAPINFOHEADER, BGRA rows bottom first,
    then the AND mask (1 where the picture is transparent)."""
    size = len(pixels)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b''.join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(pixels) for p in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def write_icon(name, pictures):
    images = [icon_image(p) for p in pictures]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for p, image in zip(pictures, images):
        size = len(p)
        data += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    data += b''.join(images)
    with open(os.path.join(HERE, name), 'wb') as out:
        out.write(data)


def main():
    labels = {'tray_1.ico': '1', 'tray_2.ico': '2', 'tray_3.ico': '3', 'tray_4.ico': '4',
              'tray_5_or_more.ico': '5+'}
    for name, label in labels.items():
        write_icon(name, [ring_picture(s, GREEN, DARK_GREEN, label=label) for s in (16, 32)])
    write_icon('tray_no_controller.ico', [ring_picture(s, GREEN, DARK_GREEN, hole=PALE_GREEN) for s in (16, 32)])
    write_icon('tray_engine_missing.ico', [ring_picture(s, GREY, DARK_GREY, cross=True) for s in (16, 32)])
    write_icon('configure.ico', [sliders_picture(s) for s in (16, 32)])


if __name__ == '__main__':
    main()
