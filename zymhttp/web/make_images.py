#!/usr/bin/env python3
"""Draw the images of the configuration web site into this folder.

The generated files are committed; the build does not run this script.
Needs Pillow (Debian: apt-get install python3-pil).

    python3 make_images.py
"""

import math
import os
import struct

from PIL import Image, ImageChops, ImageDraw, ImageFilter

OUT = os.path.dirname(os.path.abspath(__file__))

# Palette: light blue/grey.
LINE = (150, 160, 176)          # tree connector dots
BOX_EDGE = (122, 144, 174)
BOX_TOP, BOX_BOTTOM = (255, 255, 255), (214, 226, 240)
SIGN = (40, 68, 112)
FOLDER_EDGE = (66, 104, 152)
FOLDER_TOP, FOLDER_BOTTOM = (196, 220, 244), (132, 172, 218)
FOLDER_BACK = (120, 158, 204)
PAGE_EDGE = (108, 124, 146)
PAGE_TEXT = (150, 172, 204)
DARK = (70, 88, 116)
ACCENT = (92, 154, 194)         # same blue as the title text
WHITE = (255, 255, 255)


# ---------------------------------------------------------------- helpers

def canvas(w, h):
    return Image.new("RGBA", (w, h), (0, 0, 0, 0))


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def vgrad(w, h, top, bottom):
    """Opaque image with a vertical gradient."""
    im = Image.new("RGBA", (w, h))
    d = ImageDraw.Draw(im)
    for y in range(h):
        d.line([(0, y), (w - 1, y)], fill=mix(top, bottom, y / max(h - 1, 1)) + (255,))
    return im


def fill_grad(im, box, top, bottom):
    """Paint a vertical gradient into box (x0, y0, x1, y1 inclusive)."""
    x0, y0, x1, y1 = box
    im.paste(vgrad(x1 - x0 + 1, y1 - y0 + 1, top, bottom), (x0, y0))


def dots_v(d, x, y0, y1, color=LINE):
    for y in range(y0, y1 + 1):
        if y % 2 == 0:
            d.point((x, y), fill=color + (255,))


def dots_h(d, y, x0, x1, color=LINE):
    for x in range(x0, x1 + 1):
        if x % 2 == 0:
            d.point((x, y), fill=color + (255,))


def shrink(im, s):
    """Scale an RGBA image drawn at s times the size down, weighting colour by alpha."""
    a = im.getchannel("A")
    pre = Image.merge("RGB", [ImageChops.multiply(c, a) for c in im.convert("RGB").split()])
    size = (im.size[0] // s, im.size[1] // s)
    pre, a = pre.resize(size, Image.BOX), a.resize(size, Image.BOX)
    out = Image.new("RGBA", size, (0, 0, 0, 0))
    src, alpha, dst = pre.load(), a.load(), out.load()
    for y in range(size[1]):
        for x in range(size[0]):
            al = alpha[x, y]
            if al:
                dst[x, y] = tuple(min(255, v * 255 // al) for v in src[x, y]) + (al,)
    return out


def mask_of(size, draw_fn):
    m = Image.new("L", size, 0)
    draw_fn(ImageDraw.Draw(m))
    return m


def erode(mask, px):
    """Shrink a mask by px; the area outside the image counts as empty."""
    w, h = mask.size
    big = Image.new("L", (w + 2 * px, h + 2 * px), 0)
    big.paste(mask, (px, px))
    return big.filter(ImageFilter.MinFilter(2 * px + 1)).crop((px, px, px + w, px + h))


def outlined(mask, border_px, edge, top, bottom, box=None):
    """Shape from mask: gradient inside, a border of border_px around it."""
    w, h = mask.size
    col = Image.new("RGBA", (w, h), edge + (255,))
    bx = box or mask.getbbox()
    inner = erode(mask, border_px)
    g = vgrad(bx[2] - bx[0], bx[3] - bx[1], top, bottom)
    col.paste(g, (bx[0], bx[1]), inner.crop(bx))
    col.putalpha(mask)
    return col


# --------------------------------------------------------------- writers

def gif(name, im, matte=WHITE, version=b"89a"):
    """Save an RGBA picture as a palette GIF. Half-transparent pixels are
    blended onto matte; the rest of the transparent area stays transparent
    (GIF89a only)."""
    im = im.convert("RGBA")
    w, h = im.size
    rgb = Image.new("RGB", (w, h), matte)
    clear = []
    src = im.load()
    dst = rgb.load()
    for y in range(h):
        for x in range(w):
            r, g, b, a = src[x, y]
            if a < 110 and version == b"89a":
                clear.append((x, y))
            else:
                dst[x, y] = mix(matte, (r, g, b), a / 255.0)
    colors = rgb.getcolors(256)
    if colors is None:
        q = rgb.quantize(255)
        pal = q.getpalette()[:255 * 3]
        idx = list(q.getdata())
    else:
        table = {c: i for i, (_, c) in enumerate(colors)}
        pal = [v for _, c in colors for v in c]
        idx = [table[c] for c in rgb.getdata()]
    extra = {}
    if clear:
        # index 0 is the transparent colour
        idx = [i + 1 for i in idx]
        for x, y in clear:
            idx[y * w + x] = 0
        pal = list(matte) + pal
        extra["transparency"] = 0
    p = Image.new("P", (w, h))
    p.putpalette(pal + [0] * (768 - len(pal)))
    p.putdata(idx)
    if version == b"89a":
        p.info["version"] = b"89a"
    path = os.path.join(OUT, name)
    p.save(path, **extra)
    data = bytearray(open(path, "rb").read())
    if version == b"89a" and data[3:6] == b"87a":
        data[3:6] = b"89a"     # a plain 87a stream is also valid 89a
        open(path, "wb").write(data)


def png(name, im):
    im.save(os.path.join(OUT, name), optimize=True)


def jpeg(name, im):
    im.convert("RGB").save(os.path.join(OUT, name), quality=90, progressive=False, optimize=False)


# ---------------------------------------------------------------- tree icons

def connector(bottom=False, box=None, lines=True):
    """18x18 tree joint; box is '+', '-' or None."""
    im = canvas(18, 18)
    d = ImageDraw.Draw(im)
    if lines:
        dots_v(d, 8, 0, 8 if bottom else 17)
        dots_h(d, 8, 8, 17)
    if box:
        d.rectangle([4, 4, 12, 12], fill=(0, 0, 0, 0))
        fill_grad(im, (5, 5, 11, 11), BOX_TOP, BOX_BOTTOM)
        d.rectangle([4, 4, 12, 12], outline=BOX_EDGE + (255,))
        for c in ((4, 4), (12, 4), (4, 12), (12, 12)):     # soften the corners
            d.point(c, fill=mix(BOX_EDGE, WHITE, 0.45) + (255,))
        d.line([(6, 8), (10, 8)], fill=SIGN + (255,))
        if box == "+":
            d.line([(8, 6), (8, 10)], fill=SIGN + (255,))
    return im


def line_icon():
    im = canvas(18, 18)
    dots_v(ImageDraw.Draw(im), 8, 0, 17)
    return im


def folder(open_=False):
    im = canvas(18, 18)
    d = ImageDraw.Draw(im)
    # tab and back
    d.rectangle([2, 3, 7, 5], fill=FOLDER_BACK + (255,), outline=FOLDER_EDGE + (255,))
    d.point((2, 3), fill=(0, 0, 0, 0))
    d.point((7, 3), fill=(0, 0, 0, 0))
    if not open_:
        d.rectangle([1, 5, 16, 15], outline=FOLDER_EDGE + (255,))
        fill_grad(im, (2, 6, 15, 14), FOLDER_TOP, FOLDER_BOTTOM)
        d.line([(2, 6), (15, 6)], fill=(226, 238, 250, 255))
    else:
        d.rectangle([1, 5, 14, 15], fill=FOLDER_BACK + (255,), outline=FOLDER_EDGE + (255,))
        front = mask_of((18, 18), lambda m: m.polygon([(1, 15), (4, 8), (17, 8), (14, 15)], fill=255))
        g = vgrad(18, 18, FOLDER_TOP, FOLDER_BOTTOM)
        im.paste(g, (0, 0), front)
        d.polygon([(1, 15), (4, 8), (17, 8), (14, 15)], outline=FOLDER_EDGE + (255,))
    return im


def page():
    im = canvas(18, 18)
    d = ImageDraw.Draw(im)
    body = [(4, 1), (10, 1), (13, 4), (13, 16), (4, 16)]
    d.polygon(body, fill=WHITE + (255,), outline=PAGE_EDGE + (255,))
    d.polygon([(10, 1), (10, 4), (13, 4)], fill=(214, 224, 238, 255), outline=PAGE_EDGE + (255,))
    d.line([(6, 4), (8, 4)], fill=PAGE_TEXT + (255,))
    for y in (7, 9, 11, 13):
        d.line([(6, y), (11 if y != 13 else 9, y)], fill=PAGE_TEXT + (255,))
    return im


def base():
    """Small computer for the tree root."""
    im = canvas(19, 18)
    d = ImageDraw.Draw(im)
    d.rectangle([1, 1, 17, 12], fill=(206, 214, 226, 255), outline=DARK + (255,))
    fill_grad(im, (3, 3, 15, 10), (120, 170, 226), (46, 96, 164))
    d.line([(4, 4), (8, 4)], fill=(176, 206, 240, 255))       # screen glare
    d.line([(4, 5), (5, 5)], fill=(176, 206, 240, 255))
    d.rectangle([8, 13, 10, 14], fill=(140, 152, 170, 255))
    d.rectangle([4, 15, 14, 16], fill=(190, 198, 210, 255), outline=DARK + (255,))
    d.point((16, 11), fill=(80, 200, 110, 255))               # power light
    return im


def with_badge(badge):
    im = folder()
    im.alpha_composite(badge)
    return im


def imgfolder():
    b = canvas(18, 18)
    d = ImageDraw.Draw(b)
    d.rectangle([8, 8, 16, 15], fill=WHITE + (255,), outline=DARK + (255,))
    fill_grad(b, (9, 9, 15, 14), (170, 204, 238), (214, 232, 248))
    d.polygon([(9, 14), (12, 10), (15, 14)], fill=(84, 120, 168, 255))
    d.rectangle([13, 9, 14, 10], fill=(246, 204, 90, 255))
    return with_badge(b)


def musicfolder():
    b = canvas(18, 18)
    d = ImageDraw.Draw(b)
    c = (32, 52, 92, 255)
    d.line([(12, 6), (12, 13)], fill=c)
    d.line([(13, 6), (14, 7)], fill=c)
    d.line([(13, 7), (15, 9)], fill=c)
    d.ellipse([8, 11, 12, 14], fill=c)
    return with_badge(b)


def question():
    s = 4
    m = mask_of((18 * s, 18 * s), lambda d: d.ellipse([s, s, 17 * s, 17 * s], fill=255))
    im = shrink(outlined(m, s, (36, 70, 124), (126, 176, 232), (40, 92, 164)), s)
    glyph = [".####.",
             "##..##",
             "....##",
             "...##.",
             "..##..",
             "..##..",
             "......",
             "..##..",
             "..##.."]
    for y, row in enumerate(glyph):
        for x, ch in enumerate(row):
            if ch == "#":
                im.putpixel((6 + x, 4 + y), WHITE + (255,))
    return im


def globe():
    s = 4
    big = canvas(19 * s, 18 * s)
    box = [1 * s, 1 * s, 18 * s, 17 * s]
    m = mask_of(big.size, lambda d: d.ellipse(box, fill=255))
    sphere = outlined(m, s, (36, 70, 124), (130, 184, 238), (44, 100, 170))
    grid = canvas(*big.size)
    d = ImageDraw.Draw(grid)
    c = (214, 234, 252, 200)
    cx, cy = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
    for rx in (0.0, 0.55):             # meridians
        hw = int((box[2] - box[0]) / 2 * rx)
        if hw:
            d.ellipse([cx - hw, box[1], cx + hw, box[3]], outline=c, width=s)
        else:
            d.line([(cx, box[1]), (cx, box[3])], fill=c, width=s)
    for fy in (-0.45, 0.0, 0.45):      # parallels
        y = cy + int((box[3] - box[1]) / 2 * fy)
        d.line([(box[0], y), (box[2], y)], fill=c, width=s)
    inside = erode(m, s)
    clipped = Image.new("L", big.size, 0)
    clipped.paste(grid.getchannel("A"), (0, 0), inside)
    grid.putalpha(clipped)
    sphere.alpha_composite(grid)
    return shrink(sphere, s)


def cd():
    s = 4
    big = canvas(19 * s, 17 * s)
    cx, cy, r = 9.5 * s, 8.5 * s, 8.0 * s

    def disc(d):
        d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=255)
        d.ellipse([cx - 1.6 * s, cy - 1.6 * s, cx + 1.6 * s, cy + 1.6 * s], fill=0)
    m = mask_of(big.size, disc)
    im = outlined(m, s, (104, 116, 136), (236, 240, 246), (184, 194, 210))
    d = ImageDraw.Draw(im)
    # sheen wedges and the hub ring
    d.pieslice([cx - r + s, cy - r + s, cx + r - s, cy + r - s], 200, 240, fill=(204, 222, 246, 255))
    d.pieslice([cx - r + s, cy - r + s, cx + r - s, cy + r - s], 20, 60, fill=(214, 232, 250, 255))
    d.ellipse([cx - 3.6 * s, cy - 3.6 * s, cx + 3.6 * s, cy + 3.6 * s], fill=(246, 248, 252, 255),
              outline=(150, 162, 182, 255), width=s)
    im.putalpha(m)
    return shrink(im, s)


def trash():
    im = canvas(18, 18)
    d = ImageDraw.Draw(im)
    d.rectangle([7, 1, 10, 2], outline=DARK + (255,))
    d.rectangle([3, 3, 14, 4], fill=(190, 200, 214, 255), outline=DARK + (255,))
    d.polygon([(4, 5), (13, 5), (12, 16), (5, 16)], outline=DARK + (255,))
    body = mask_of((18, 18), lambda m: m.polygon([(5, 6), (12, 6), (11, 15), (6, 15)], fill=255))
    im.paste(vgrad(18, 18, (226, 232, 240), (170, 182, 200)), (0, 0), body)
    for x in (7, 10):
        d.line([(x, 7), (x, 14)], fill=(120, 136, 160, 255))
    return im


# ---------------------------------------------------------------- small bits

def dot():
    im = canvas(6, 5)
    d = ImageDraw.Draw(im)
    for y, x1 in enumerate((2, 3, 4, 3, 2)):
        d.line([(1, y), (x1, y)], fill=(70, 104, 150, 255))
    return im


def arrow():
    im = canvas(5, 12)
    d = ImageDraw.Draw(im)
    for i, x1 in enumerate((0, 1, 2, 3, 2, 1, 0)):
        d.line([(0, 3 + i), (x1, 3 + i)], fill=ACCENT + (255,))
    return im


def last_node():
    im = canvas(16, 22)
    d = ImageDraw.Draw(im)
    dots_v(d, 8, 0, 11)
    dots_h(d, 10, 8, 15)
    return im


def header_strip():
    """One 40x24 rounded bar; the three header pieces are cut from it."""
    s = 4
    w, h = 40, 24
    m = mask_of((w * s, h * s), lambda d: d.rounded_rectangle([0, 0, w * s - 1, h * s - 1], 6 * s, fill=255))
    bar = outlined(m, s, (138, 164, 196), (250, 252, 255), (194, 212, 234), box=(0, 0, w * s, h * s))
    bar = shrink(bar, s)
    return bar.crop((0, 0, 7, 24)), bar.crop((18, 0, 22, 24)), bar.crop((32, 0, 40, 24))


# ---------------------------------------------------------------- larger art

def enclosure(img, x0, y0, w, h, s, bays):
    """Front of a disk enclosure, drawn into img at s times the size."""
    def X(v):
        return int(round(v * s))
    d = ImageDraw.Draw(img)
    m = mask_of(img.size, lambda md: md.rounded_rectangle(
        [X(x0), X(y0), X(x0 + w), X(y0 + h)], X(min(3, h / 8)), fill=255))
    body = outlined(m, max(1, X(1)), (86, 102, 128), (238, 242, 247), (170, 182, 200))
    img.alpha_composite(body)
    ear = min(8, w / 12)
    inner_x0, inner_x1 = x0 + ear + 2, x0 + w - ear - 2
    for ex in (x0 + 1, x0 + w - ear - 1):
        d.rectangle([X(ex), X(y0 + 2), X(ex + ear), X(y0 + h - 2)], fill=(196, 204, 216, 255))
        for ey in (y0 + h * 0.25, y0 + h * 0.75):
            rr = max(0.8, ear / 5)
            d.ellipse([X(ex + ear / 2 - rr), X(ey - rr), X(ex + ear / 2 + rr), X(ey + rr)],
                      fill=(120, 132, 150, 255))
    panel = w * 0.16 if bays > 4 else 0
    bw = (inner_x1 - inner_x0 - panel) / bays
    for k in range(bays):
        bx0 = inner_x0 + k * bw + bw * 0.06
        bx1 = inner_x0 + (k + 1) * bw - bw * 0.06
        by0, by1 = y0 + h * 0.14, y0 + h * 0.86
        d.rectangle([X(bx0), X(by0), X(bx1), X(by1)], fill=(78, 92, 114, 255))
        t = vgrad(X(bx1 - bx0) - 2 * X(0.8), X(by1 - by0) - 2 * X(0.8), (222, 228, 236), (184, 194, 208))
        img.paste(t, (X(bx0) + X(0.8), X(by0) + X(0.8)))
        # vents, handle and lights
        vx0, vx1 = bx0 + (bx1 - bx0) * 0.25, bx1 - (bx1 - bx0) * 0.25
        for i in range(3):
            vy = by0 + (by1 - by0) * (0.35 + i * 0.12)
            d.line([(X(vx0), X(vy)), (X(vx1), X(vy))], fill=(140, 152, 170, 255), width=max(1, X(0.6)))
        d.rectangle([X(bx0 + (bx1 - bx0) * 0.2), X(by1 - (by1 - by0) * 0.16),
                     X(bx1 - (bx1 - bx0) * 0.2), X(by1 - (by1 - by0) * 0.08)], fill=(112, 126, 148, 255))
        lr = max(0.7, (bx1 - bx0) * 0.08)
        ly = by0 + (by1 - by0) * 0.14
        for lx, c in ((bx0 + (bx1 - bx0) * 0.3, (70, 200, 110)), (bx0 + (bx1 - bx0) * 0.7, (80, 150, 236))):
            d.ellipse([X(lx - lr), X(ly - lr), X(lx + lr), X(ly + lr)], fill=c + (255,))
    if panel:
        px0, px1 = inner_x1 - panel + 3, inner_x1 - 1
        py0 = y0 + h * 0.16
        d.rectangle([X(px0), X(py0), X(px1), X(py0 + h * 0.26)], fill=(58, 78, 104, 255))
        fill_grad(img, (X(px0) + X(1), X(py0) + X(1), X(px1) - X(1), X(py0 + h * 0.26) - X(1)),
                  (150, 200, 232), (104, 160, 206))
        for i in range(2):
            ly = py0 + h * (0.08 + i * 0.09)
            d.line([(X(px0 + 2.5), X(ly)), (X(px1 - 4 - 4 * i), X(ly))], fill=(224, 242, 252, 255),
                   width=max(1, X(0.7)))
        for i in range(3):
            cx = px0 + (px1 - px0) * (0.2 + i * 0.3)
            cy = y0 + h * 0.68
            d.ellipse([X(cx - 2.2), X(cy - 2.2), X(cx + 2.2), X(cy + 2.2)], fill=(206, 214, 226, 255),
                      outline=(96, 110, 134, 255), width=max(1, X(0.6)))


def controller_icon():
    s = 4
    big = Image.new("RGBA", (45 * s, 31 * s), WHITE + (255,))
    d = ImageDraw.Draw(big)
    d.ellipse([3 * s, 26 * s, 42 * s, 30 * s], fill=(226, 230, 236, 255))   # floor shadow
    enclosure(big, 1, 4, 42, 23, s, 4)
    return big.convert("RGB").resize((45, 31), Image.BOX)


def banner():
    w, h = 1280, 60
    bg = (240, 240, 240)
    im = Image.new("RGB", (w, h), bg)
    px = im.load()
    left = (210, 224, 238)
    for x in range(w):
        t = min(1.0, x / 560.0)
        t = t * t * (3 - 2 * t)
        c = mix(left, bg, t)
        for y in range(h):
            px[x, y] = mix(c, (252, 252, 252), 0.25 * (1 - y / (h - 1)) * (1 - t))
    d = ImageDraw.Draw(im)
    for x in range(w):                              # bottom accent line
        t = min(1.0, x / 1000.0)
        d.point((x, h - 2), fill=mix(ACCENT, bg, t))
        d.point((x, h - 1), fill=mix(mix(ACCENT, WHITE, 0.45), bg, t))
    # disk enclosure on the left
    s = 4
    art = Image.new("RGBA", (250 * s, 60 * s), (0, 0, 0, 0))
    shadow = Image.new("RGBA", art.size, (0, 0, 0, 0))
    ImageDraw.Draw(shadow).rounded_rectangle([18 * s, 12 * s, 238 * s, 53 * s], 3 * s, fill=(40, 60, 90, 70))
    art.alpha_composite(shadow.filter(ImageFilter.GaussianBlur(3 * s)))
    enclosure(art, 14, 8, 222, 42, s, 8)
    art = shrink(art, s)
    base = im.convert("RGBA")
    base.alpha_composite(art, (0, 0))
    return base.convert("RGB")


def gear():
    s = 4
    size = 60 * s
    c = size / 2
    r_tip, r_root, teeth = 28.5 * s, 22 * s, 8
    pts = []
    for i in range(teeth):
        a0 = 2 * math.pi * i / teeth
        step = 2 * math.pi / teeth
        for da, r in ((-0.30, r_root), (-0.19, r_tip), (0.19, r_tip), (0.30, r_root)):
            a = a0 + da * step
            pts.append((c + r * math.cos(a), c + r * math.sin(a)))
        for k in range(1, 4):                       # root arc to the next tooth
            a = a0 + (0.30 + 0.40 * k / 4) * step
            pts.append((c + r_root * math.cos(a), c + r_root * math.sin(a)))
    hole = 7.5 * s
    hub = 14 * s

    def body(d):
        d.polygon(pts, fill=255)
        d.ellipse([c - hole, c - hole, c + hole, c + hole], fill=0)
    m = mask_of((size, size), body)
    im = outlined(m, int(1.5 * s), (46, 72, 110), (168, 194, 224), (78, 110, 154))
    ring = mask_of(im.size, lambda d: d.ellipse([c - hub, c - hub, c + hub, c + hub], fill=255))
    im.alpha_composite(outlined(ring, s, (56, 84, 124), (206, 222, 240), (128, 158, 196)))
    ImageDraw.Draw(im).ellipse([c - hole - s, c - hole - s, c + hole + s, c + hole + s],
                               outline=(46, 72, 110, 255), width=s)
    im.putalpha(m)
    return shrink(im, s)


# ---------------------------------------------------------------- checks

def gif_blocks(data):
    """Yield the block kinds of a GIF stream ('image', 'ext:XX')."""
    pos = 13
    flags = data[10]
    if flags & 0x80:
        pos += 3 * (2 << (flags & 7))
    while pos < len(data):
        b = data[pos]
        if b == 0x3B:
            yield "trailer"
            return
        if b == 0x21:
            yield "ext:%02X" % data[pos + 1]
            pos += 2
        elif b == 0x2C:
            yield "image"
            f = data[pos + 9]
            pos += 10
            if f & 0x80:
                pos += 3 * (2 << (f & 7))
            pos += 1                                # LZW minimum code size
        else:
            raise AssertionError("bad GIF block 0x%02X" % b)
        while data[pos]:                            # data sub-blocks
            pos += data[pos] + 1
        pos += 1
    raise AssertionError("GIF without trailer")


def jpeg_markers(data):
    pos = 2
    while pos < len(data):
        assert data[pos] == 0xFF, "bad JPEG marker"
        m = data[pos + 1]
        yield m
        if m == 0xDA:
            return
        pos += 2 + struct.unpack(">H", data[pos + 2:pos + 4])[0]


EXPECT = [
    ("dot.gif", "GIF89a", 6, 5),
    ("ftv2flastnode.gif", "GIF89a", 16, 22),
    ("ZYM-4400.JPG", "JPEG", 1280, 60),
    ("image1_1.gif", "GIF89a", 5, 12),
    ("image_1.gif", "GIF89a", 7, 24),
    ("image_2.gif", "GIF89a", 4, 24),
    ("image_3.gif", "GIF89a", 8, 24),
    ("base.gif", "GIF89a", 19, 18),
    ("cd.gif", "GIF89a", 19, 17),
    ("empty.gif", "GIF89a", 18, 18),
    ("folder.gif", "GIF89a", 18, 18),
    ("folderopen.gif", "GIF89a", 18, 18),
    ("globe.gif", "GIF89a", 19, 18),
    ("imgfolder.gif", "GIF89a", 18, 18),
    ("join.gif", "GIF89a", 18, 18),
    ("joinbottom.gif", "GIF89a", 18, 18),
    ("line.gif", "GIF89a", 18, 18),
    ("minus.gif", "GIF89a", 18, 18),
    ("minusbottom.gif", "GIF89a", 18, 18),
    ("musicfolder.gif", "GIF89a", 18, 18),
    ("nolines_minus.gif", "GIF89a", 18, 18),
    ("nolines_plus.gif", "GIF89a", 18, 18),
    ("page.gif", "GIF89a", 18, 18),
    ("plus.gif", "GIF89a", 18, 18),
    ("plusbottom.gif", "GIF89a", 18, 18),
    ("question.gif", "GIF89a", 18, 18),
    ("trash.gif", "GIF89a", 18, 18),
    ("zym-4400i.gif", "GIF87a", 45, 31),
    ("config.png", "PNG", 60, 60),
]


def verify():
    print("%-20s %-7s %7s  %s" % ("file", "type", "bytes", "size"))
    for name, kind, w, h in EXPECT:
        data = open(os.path.join(OUT, name), "rb").read()
        if kind.startswith("GIF"):
            assert data[:6] == kind.encode(), (name, data[:6])
            assert struct.unpack("<HH", data[6:10]) == (w, h), name
            blocks = list(gif_blocks(data))
            assert blocks.count("image") == 1, (name, blocks)
            if kind == "GIF87a":
                assert not [b for b in blocks if b.startswith("ext")], (name, blocks)
        elif kind == "JPEG":
            assert data[:2] == b"\xff\xd8", name
            marks = list(jpeg_markers(data))
            assert 0xC0 in marks and 0xC2 not in marks, (name, "not baseline")
        else:
            assert data[:8] == b"\x89PNG\r\n\x1a\n", name
            assert struct.unpack(">II", data[16:24]) == (w, h), name
        with Image.open(os.path.join(OUT, name)) as im:
            assert im.size == (w, h), (name, im.size)
        print("%-20s %-7s %7d  %dx%d" % (name, kind, len(data), w, h))


def main():
    gif("empty.gif", canvas(18, 18))
    gif("line.gif", line_icon())
    gif("join.gif", connector())
    gif("joinbottom.gif", connector(bottom=True))
    gif("plus.gif", connector(box="+"))
    gif("plusbottom.gif", connector(bottom=True, box="+"))
    gif("minus.gif", connector(box="-"))
    gif("minusbottom.gif", connector(bottom=True, box="-"))
    gif("nolines_plus.gif", connector(box="+", lines=False))
    gif("nolines_minus.gif", connector(box="-", lines=False))
    gif("folder.gif", folder())
    gif("folderopen.gif", folder(open_=True))
    gif("page.gif", page())
    gif("base.gif", base())
    gif("imgfolder.gif", imgfolder())
    gif("musicfolder.gif", musicfolder())
    gif("question.gif", question())
    gif("globe.gif", globe())
    gif("cd.gif", cd())
    gif("trash.gif", trash())
    gif("dot.gif", dot(), matte=(220, 220, 220))
    gif("image1_1.gif", arrow())
    gif("ftv2flastnode.gif", last_node())
    left, mid, right = header_strip()
    gif("image_1.gif", left)
    gif("image_2.gif", mid)
    gif("image_3.gif", right)
    gif("zym-4400i.gif", controller_icon(), version=b"87a")
    jpeg("ZYM-4400.JPG", banner())
    png("config.png", gear())
    verify()


if __name__ == "__main__":
    main()
