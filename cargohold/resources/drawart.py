#!/usr/bin/python3
"""Draws the client's artwork: the icon theme "opencrystal" (file icons and tools), the window icon and the
activity LEDs.

Every image is built from a few shapes on a 64x64 design grid, rendered with 4x4 supersampling and written
as an RGBA PNG with the standard library only. Run from this folder: /usr/bin/python3 drawart.py
"""
import math
import os
import struct
import zlib

SIZES = (16, 32, 48)


def write_png(path, width, height, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                  + chunk(b"IEND", b""))


class Canvas:
    """Shapes in 64x64 design units, composited over each other with straight alpha."""

    def __init__(self, size):
        self.size = size
        self.pixels = [0.0] * (size * size * 4)

    def _blend(self, x, y, colour, coverage):
        if coverage <= 0:
            return
        r, g, b, a = colour
        a = a / 255.0 * coverage
        i = (y * self.size + x) * 4
        dr, dg, db, da = self.pixels[i:i + 4]
        out = a + da * (1 - a)
        if out <= 0:
            return
        for k, (src, dst) in enumerate(((r, dr), (g, dg), (b, db))):
            self.pixels[i + k] = (src * a + dst * da * (1 - a)) / out
        self.pixels[i + 3] = out

    def fill(self, inside, colour, box=(0, 0, 64, 64)):
        scale = self.size / 64.0
        x0 = max(0, int(box[0] * scale) - 1)
        y0 = max(0, int(box[1] * scale) - 1)
        x1 = min(self.size, int(math.ceil(box[2] * scale)) + 1)
        y1 = min(self.size, int(math.ceil(box[3] * scale)) + 1)
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for sy in range(4):
                    for sx in range(4):
                        if inside((x + (sx + 0.5) / 4) / scale, (y + (sy + 0.5) / 4) / scale):
                            hits += 1
                self._blend(x, y, colour, hits / 16.0)

    def rect(self, x0, y0, x1, y1, colour):
        self.fill(lambda x, y: x0 <= x < x1 and y0 <= y < y1, colour, (x0, y0, x1, y1))

    def circle(self, cx, cy, r, colour):
        self.fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, colour, (cx - r, cy - r, cx + r, cy + r))

    def ring(self, cx, cy, r, width, colour):
        self.fill(lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r, colour,
                  (cx - r, cy - r, cx + r, cy + r))

    def polygon(self, points, colour):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]

        def inside(x, y):
            result = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    result = not result
                j = i
            return result

        self.fill(inside, colour, (min(xs), min(ys), max(xs), max(ys)))

    def line(self, x0, y0, x1, y1, width, colour):
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy)
        nx, ny = -dy / length * width / 2, dx / length * width / 2
        self.polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)], colour)

    def save(self, path):
        write_png(path, self.size, self.size, [max(0, min(255, int(round(v * (255 if k % 4 == 3 else 1)))))
                                               for k, v in enumerate(self.pixels)])


OUTLINE = (70, 80, 95, 255)
PAPER = (250, 250, 246, 255)
FOLDER = (236, 184, 64, 255)
FOLDER_DARK = (196, 140, 36, 255)
BLUE = (52, 110, 190, 255)
RED = (200, 50, 50, 255)


def page(c, body=PAPER):
    c.polygon([(12, 4), (40, 4), (52, 16), (52, 60), (12, 60)], OUTLINE)
    c.polygon([(15, 7), (38, 7), (49, 18), (49, 57), (15, 57)], body)
    c.polygon([(38, 4), (52, 18), (38, 18)], (200, 205, 212, 255))


def draw_file(c):
    page(c)


def draw_folderclosed(c):
    c.polygon([(4, 14), (24, 14), (29, 20), (60, 20), (60, 56), (4, 56)], FOLDER_DARK)
    c.rect(6, 24, 58, 54, FOLDER)


def draw_folder(c):
    c.polygon([(4, 14), (24, 14), (29, 20), (56, 20), (56, 56), (4, 56)], FOLDER_DARK)
    c.rect(8, 24, 52, 40, PAPER)
    c.polygon([(14, 30), (62, 30), (54, 56), (4, 56)], (246, 206, 100, 255))


def draw_symlink(c):
    # Only the lower left corner: laid over other icons.
    c.rect(2, 34, 30, 62, (255, 255, 255, 230))
    c.rect(2, 34, 30, 36, OUTLINE)
    c.rect(2, 60, 30, 62, OUTLINE)
    c.rect(2, 34, 4, 62, OUTLINE)
    c.rect(28, 34, 30, 62, OUTLINE)
    c.line(9, 55, 21, 43, 4, BLUE)
    c.polygon([(14, 41), (24, 40), (23, 50)], BLUE)


def draw_server(c):
    for top in (6, 26, 46):
        c.rect(10, top, 54, top + 14, OUTLINE)
        c.rect(12, top + 2, 52, top + 12, (180, 188, 200, 255))
        c.circle(46, top + 7, 3, (80, 200, 90, 255))
        c.rect(16, top + 5, 36, top + 9, (110, 118, 130, 255))


def draw_bookmark(c):
    c.polygon([(18, 4), (46, 4), (46, 60), (32, 46), (18, 60)], RED)
    c.polygon([(22, 8), (42, 8), (42, 14), (22, 14)], (240, 120, 120, 255))


def draw_unknown(c):
    c.circle(32, 32, 28, OUTLINE)
    c.circle(32, 32, 25, (220, 224, 230, 255))
    c.ring(32, 24, 10, 5, BLUE)
    c.rect(22, 24, 32, 36, (220, 224, 230, 255))
    c.rect(30, 32, 35, 42, BLUE)
    c.circle(32.5, 50, 3.5, BLUE)


def draw_ascii(c):
    page(c)
    for y in (24, 32, 40, 48):
        c.rect(20, y, 44, y + 3, BLUE)


def draw_binary(c):
    page(c)
    for row, y in enumerate((24, 32, 40, 48)):
        for col, x in enumerate((20, 28, 36)):
            if (row + col) % 2:
                c.rect(x, y, x + 5, y + 5, (40, 140, 70, 255))
            else:
                c.ring(x + 2.5, y + 2.5, 3, 1.5, (40, 140, 70, 255))


def draw_auto(c):
    page(c)
    for y in (24, 32):
        c.rect(20, y, 44, y + 3, BLUE)
    for x in (20, 30, 40):
        c.rect(x, 42, x + 5, 47, (40, 140, 70, 255))


def draw_speedlimits(c):
    c.circle(32, 36, 26, OUTLINE)
    c.circle(32, 36, 23, PAPER)
    for angle in range(-60, 241, 30):
        a = math.radians(angle)
        c.line(32 + 17 * math.cos(a), 36 - 17 * math.sin(a), 32 + 22 * math.cos(a), 36 - 22 * math.sin(a), 2,
               OUTLINE)
    c.line(32, 36, 46, 24, 4, RED)
    c.circle(32, 36, 4, OUTLINE)


def draw_lock(c):
    c.ring(32, 24, 14, 5, OUTLINE)
    c.rect(12, 28, 52, 60, (210, 170, 50, 255))
    c.rect(12, 28, 52, 31, OUTLINE)
    c.circle(32, 40, 4, OUTLINE)
    c.rect(30, 40, 34, 52, OUTLINE)


def sort_arrow(up, colour):
    def draw(c):
        if up:
            c.polygon([(32, 16), (54, 48), (10, 48)], colour)
        else:
            c.polygon([(10, 16), (54, 16), (32, 48)], colour)
    return draw


def draw_wharfside(c):
    # A cargo crate on the quay: planks, bands and a wave below.
    c.rect(8, 10, 56, 46, (120, 76, 36, 255))
    c.rect(11, 13, 53, 43, (176, 118, 58, 255))
    for y in (21, 31):
        c.rect(11, y, 53, y + 2, (120, 76, 36, 255))
    c.line(12, 14, 52, 42, 4, (120, 76, 36, 255))
    c.fill(lambda x, y: y >= 50 + 4 * math.sin(x / 6.0), BLUE, (0, 44, 64, 64))
    c.fill(lambda x, y: y >= 55 + 3 * math.sin(x / 5.0 + 1), (120, 170, 230, 255), (0, 50, 64, 64))


GREEN = (40, 150, 70, 255)
GREY = (180, 188, 200, 255)


def tree_lines(c, top):
    # A trunk with three folders hanging off it, below a root drawn by the caller.
    c.rect(14, top, 18, 54, OUTLINE)
    for y in (top + 8, top + 20, 50):
        c.rect(14, y - 2, 30, y + 2, OUTLINE)
        c.polygon([(30, y - 9), (38, y - 9), (41, y - 6), (58, y - 6), (58, y + 8), (30, y + 8)], FOLDER_DARK)
        c.rect(31, y - 3, 57, y + 7, FOLDER)


def draw_localtreeview(c):
    # A screen as the root: the local side.
    c.rect(4, 2, 30, 20, OUTLINE)
    c.rect(7, 5, 27, 17, (120, 170, 230, 255))
    c.rect(13, 20, 21, 24, OUTLINE)
    tree_lines(c, 24)


def draw_remotetreeview(c):
    # A server box as the root: the remote side.
    for top in (2, 12):
        c.rect(4, top, 30, top + 9, OUTLINE)
        c.rect(6, top + 2, 28, top + 7, GREY)
        c.circle(24, top + 4.5, 2, (80, 200, 90, 255))
    tree_lines(c, 21)


def list_rows(c, x0, x1, rows):
    for y in rows:
        c.rect(x0, y, x1, y + 9, OUTLINE)
        c.rect(x0 + 2, y + 2, x1 - 2, y + 7, PAPER)


def draw_queueview(c):
    list_rows(c, 4, 60, (8, 22, 36, 50))
    for y in (8, 22, 36, 50):
        c.polygon([(8, y + 2), (16, y + 2), (12, y + 7)], BLUE)


def draw_processqueue(c):
    list_rows(c, 4, 44, (6, 20, 34, 48))
    c.polygon([(30, 22), (62, 41), (30, 60)], OUTLINE)
    c.polygon([(34, 29), (55, 41), (34, 53)], (80, 200, 90, 255))


def draw_logview(c):
    page(c)
    for y, colour in ((24, BLUE), (32, OUTLINE), (40, BLUE), (48, RED)):
        c.rect(20, y, 44, y + 3, colour)


def draw_cancel(c):
    c.circle(32, 32, 28, (150, 30, 30, 255))
    c.circle(32, 32, 25, RED)
    c.line(20, 20, 44, 44, 8, PAPER)
    c.line(44, 20, 20, 44, 8, PAPER)


def plug(c, x_shift, colour):
    c.rect(4 + x_shift, 26, 24 + x_shift, 38, colour)
    c.rect(24 + x_shift, 28, 30 + x_shift, 31, OUTLINE)
    c.rect(24 + x_shift, 33, 30 + x_shift, 36, OUTLINE)


def draw_disconnect(c):
    plug(c, 0, OUTLINE)
    c.rect(38, 26, 60, 38, OUTLINE)
    c.rect(0, 30, 6, 34, OUTLINE)
    c.line(30, 14, 38, 50, 4, RED)


def draw_reconnect(c):
    # A ring open at the upper right, where an arrow head closes it.
    def arc(x, y):
        d2 = (x - 32) ** 2 + (y - 32) ** 2
        angle = math.degrees(math.atan2(32 - y, x - 32))
        return 16 ** 2 <= d2 <= 24 ** 2 and not (10 < angle < 80)
    c.fill(arc, GREEN)
    c.polygon([(36, 2), (56, 8), (40, 24)], GREEN)


def draw_filter(c):
    c.polygon([(4, 6), (60, 6), (38, 32), (38, 56), (26, 50), (26, 32)], OUTLINE)
    c.polygon([(11, 9), (53, 9), (35, 30), (35, 51), (29, 48), (29, 30)], (120, 170, 230, 255))


def draw_compare(c):
    for x in (2, 34):
        c.rect(x, 6, x + 28, 58, OUTLINE)
        c.rect(x + 3, 9, x + 25, 55, PAPER)
        for y, colour in ((16, BLUE), (26, RED), (36, BLUE), (46, BLUE)):
            c.rect(x + 7, y, x + 21, y + 4, colour if x == 2 or colour != RED else GREEN)


def draw_synchronize(c):
    c.rect(6, 18, 46, 26, BLUE)
    c.polygon([(44, 8), (60, 22), (44, 36)], BLUE)
    c.rect(18, 40, 58, 48, GREEN)
    c.polygon([(20, 30), (4, 44), (20, 58)], GREEN)


def draw_find(c):
    c.ring(26, 26, 20, 6, OUTLINE)
    c.circle(26, 26, 14, (200, 225, 250, 200))
    c.line(40, 40, 58, 58, 9, OUTLINE)


def draw_sitemanager(c):
    for top in (4, 24, 44):
        c.rect(20, top, 60, top + 16, OUTLINE)
        c.rect(22, top + 2, 58, top + 14, GREY)
        c.circle(52, top + 8, 3, (80, 200, 90, 255))
    c.rect(2, 10, 18, 56, OUTLINE)
    c.rect(4, 12, 16, 54, PAPER)
    for y in (16, 24, 32, 40, 48):
        c.rect(6, y, 14, y + 3, BLUE)


ICONS = {
    "file": draw_file,
    "folder": draw_folder,
    "folderclosed": draw_folderclosed,
    "symlink": draw_symlink,
    "server": draw_server,
    "bookmark": draw_bookmark,
    "unknown": draw_unknown,
    "ascii": draw_ascii,
    "binary": draw_binary,
    "auto": draw_auto,
    "speedlimits": draw_speedlimits,
    "lock": draw_lock,
    "sort_up_dark": sort_arrow(True, (60, 60, 60, 255)),
    "sort_up_light": sort_arrow(True, (200, 200, 200, 255)),
    "sort_down_dark": sort_arrow(False, (60, 60, 60, 255)),
    "sort_down_light": sort_arrow(False, (200, 200, 200, 255)),
    "wharfside": draw_wharfside,
    "sitemanager": draw_sitemanager,
    "logview": draw_logview,
    "localtreeview": draw_localtreeview,
    "remotetreeview": draw_remotetreeview,
    "queueview": draw_queueview,
    "processqueue": draw_processqueue,
    "cancel": draw_cancel,
    "disconnect": draw_disconnect,
    "reconnect": draw_reconnect,
    "filter": draw_filter,
    "compare": draw_compare,
    "synchronize": draw_synchronize,
    "find": draw_find,
}


def draw_leds(path):
    # 11-pixel cells: rows are the directions (0 sending, 1 receiving), column 0 lit, column 1 dark.
    pixels = [0] * (22 * 22 * 4)
    colours = {(0, 0): (255, 80, 60), (0, 1): (90, 30, 25), (1, 0): (60, 230, 80), (1, 1): (25, 80, 30)}
    for (row, column), (r, g, b) in colours.items():
        for y in range(11):
            for x in range(11):
                d = math.hypot(x - 5, y - 5)
                if d > 5.2:
                    continue
                shade = 1.0 - 0.35 * d / 5.2
                rim = d > 4.2
                i = ((row * 11 + y) * 22 + column * 11 + x) * 4
                pixels[i:i + 4] = ([40, 40, 40, 255] if rim else
                                   [int(r * shade), int(g * shade), int(b * shade), 255])
    write_png(path, 22, 22, pixels)


def main():
    for size in SIZES:
        for name, draw in ICONS.items():
            canvas = Canvas(size)
            draw(canvas)
            canvas.save("opencrystal/%dx%d/%s.png" % (size, size, name))
        canvas = Canvas(size)
        draw_wharfside(canvas)
        canvas.save("%dx%d/wharfside.png" % (size, size))
    draw_leds("leds.png")


if __name__ == "__main__":
    main()
