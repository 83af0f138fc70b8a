#!/usr/bin/python3
"""Makes the BMP variants the loader reads: files written by ImageMagick and Pillow, and
hand-made headers for the kinds those tools do not write.

Run: /usr/bin/python3 tests/data/formats/bmp/variants/make_variants.py
Needs python3-pil and imagemagick (convert-im6.q16). Not run by the build; the outputs are
committed. Pictures are crops of tests/data/images, palettised where needed, with odd widths
so that rows carry pad bytes.
"""
import io
import os
import random
import struct
import subprocess
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "..", "..", "..", "images")
MAGICK = "/usr/bin/convert-im6.q16"
rng = random.Random(17)


def photo(name, box):
    return Image.open(os.path.join(IMAGES, name)).convert("RGB").crop(box)


def out(name):
    return os.path.join(HERE, name)


def stride(width, bits):
    return (width * bits + 31) // 32 * 4


def pack_rows(rows, width, bits):
    """Rows of values (indices, or byte strings for 16 bits and up) packed at `bits`, padded."""
    out_rows = []
    for row in rows:
        if bits >= 8:
            data = bytes(row) if bits == 8 else b"".join(row)
        else:
            per = 8 // bits
            data = bytearray()
            for i in range(0, width, per):
                byte = 0
                for k in range(per):
                    v = row[i + k] if i + k < width else 0
                    byte |= v << (8 - bits * (k + 1))
                data.append(byte)
            data = bytes(data)
        out_rows.append(data + b"\0" * (stride(width, bits) - len(data)))
    return out_rows


def bmp(width, height, bits, pixels, *, header=40, compression=0, palette=(), entry=4, colors_used=None,
        masks=b"", gap=b"", top_down=False, extra=b"", tail=b"", image_size=None):
    """A BMP file. `pixels` is the pixel data as it lies in the file; `palette` (r, g, b) triples;
    `masks` bytes that follow a 40-byte header; `extra` the header's bytes past 40 (V2..V5)."""
    table = b"".join(bytes((b, g, r)) + (b"\0" if entry == 4 else b"") for r, g, b in palette)
    if header == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        used = len(palette) if colors_used is None else colors_used
        info = struct.pack("<IiiHHIIiiII", header, width, -height if top_down else height, 1, bits, compression,
                           len(pixels) if image_size is None else image_size, 2835, 2835, used, 0)
        info = (info + extra + bytes(header))[:header]
    offset = 14 + len(info) + len(masks) + len(table) + len(gap)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels) + len(tail), 0, 0, offset)
    return head + info + masks + table + gap + pixels + tail


def random_palette(n):
    return [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(n)]


def random_indices(width, height, n):
    """Rows bottom-up, every index used at least once where there is room."""
    values = [rng.randrange(n) for _ in range(width * height)]
    for i in range(min(n, width * height)):
        values[rng.randrange(width * height)] = i
    return [values[y * width:(y + 1) * width] for y in range(height)]


def bgr_rows(img):
    """Rows bottom-up of (b, g, r) byte triples."""
    w, h = img.size
    px = img.load()
    return [[bytes((px[x, y][2], px[x, y][1], px[x, y][0])) for x in range(w)] for y in reversed(range(h))]


def rle8(rows, width):
    """RLE8 data for rows (bottom-up): runs, literal runs, end of lines, end. No delta moves:
    Pillow 9.4 misreads them (it takes two more bytes than the code has)."""
    data = bytearray()
    for y, row in enumerate(rows):
        x = 0
        while x < width:
            run = 1
            while x + run < width and row[x + run] == row[x] and run < 255:
                run += 1
            if run >= 3 or width - x < 3:
                data += bytes((run, row[x]))
                x += run
            else:
                n = min(width - x, 5)
                data += bytes((0, n)) + bytes(row[x:x + n]) + (b"\0" if n & 1 else b"")
                x += n
        data += bytes((0, 0))
    return bytes(data[:-2]) + bytes((0, 1))


def rle4(width, height, colours):
    """RLE4 data at an odd width: runs alternating two indices, literal runs padded to 16 bits,
    end-of-line codes and the end code."""
    data = bytearray()
    for y in range(height):
        x = 0
        while x < width:
            n = min(rng.randrange(1, 8), width - x)
            # Literal runs of even length only: Pillow 9.4 drops the last pixel of odd ones.
            if n < 3 or n % 2 or rng.random() < 0.5:
                data += bytes((n, rng.randrange(colours) << 4 | rng.randrange(colours)))
            else:
                nibbles = [rng.randrange(colours) for _ in range(n)] + [0]
                literal = bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, n, 2))
                data += bytes((0, n)) + literal + (b"\0" if len(literal) & 1 else b"")
            x += n
        data += bytes((0, 0)) if y + 1 < height else bytes((0, 1))
    return bytes(data)


def magick(src_img, args, dst):
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "src.png")
        src_img.save(png)
        subprocess.run([MAGICK, png, *args, dst], check=True)


def main():
    colour = photo("coffee.bmp", (210, 120, 223, 129))  # 13 × 9
    colour_a = photo("chelsea.bmp", (150, 80, 167, 86))  # 17 × 6

    # ImageMagick: its default (V5 header), BMP3 (40 bytes) and BMP2 (OS/2 1.x).
    magick(colour, [], out("im-v5-rgb24.bmp"))
    magick(colour, [], "BMP3:" + out("im-bmp3-rgb24.bmp"))
    magick(colour, [], "BMP2:" + out("im-bmp2-rgb24.bmp"))
    magick(colour_a, ["-colors", "100", "-type", "Palette"], out("im-v5-pal8.bmp"))
    magick(colour_a, ["-colors", "100", "-type", "Palette"], "BMP2:" + out("im-bmp2-pal8.bmp"))
    rgba = colour.convert("RGBA")
    rgba.putalpha(Image.linear_gradient("L").resize(rgba.size))
    magick(rgba, [], out("im-v5-rgba32.bmp"))

    # Pillow: 8-bit with 2, 100 and 252 table entries.
    for n in (2, 100, 252):
        p = Image.new("P", (11, 7))
        p.putpalette([c for rgb in random_palette(n) for c in rgb], rawmode="RGB")
        p.putdata([v for row in reversed(random_indices(11, 7, n)) for v in row])
        p.save(out(f"pil-pal8-{n}.bmp"))

    # Hand-made headers and pixel kinds.
    w, h = 13, 9
    rows24 = bgr_rows(colour)
    px24 = b"".join(pack_rows(rows24, w, 24))
    open(out("hand-v4-rgb24.bmp"), "wb").write(bmp(w, h, 24, px24, header=108, extra=b"BGRs"[::-1]))
    open(out("hand-v3-rgb24.bmp"), "wb").write(bmp(w, h, 24, px24, header=56))
    open(out("hand-v2-rgb24.bmp"), "wb").write(bmp(w, h, 24, px24, header=52))
    open(out("hand-os2v2-short-rgb24.bmp"), "wb").write(bmp(w, h, 24, px24, header=16))
    open(out("hand-os2v2-rgb24.bmp"), "wb").write(bmp(w, h, 24, px24, header=64))
    open(out("hand-rgb24-gap.bmp"), "wb").write(bmp(w, h, 24, px24, gap=bytes(range(50))))
    open(out("hand-rgb24-palette.bmp"), "wb").write(bmp(w, h, 24, px24, palette=random_palette(16)))
    td = b"".join(reversed(pack_rows(rows24, w, 24)))
    open(out("hand-topdown-rgb24.bmp"), "wb").write(bmp(w, h, 24, td, top_down=True))

    for bits, n in ((1, 2), (4, 2), (4, 16), (8, 2), (8, 16), (8, 100), (8, 252), (8, 256)):
        rows = random_indices(w, h, n)
        pal = random_palette(n)
        px = b"".join(pack_rows(rows, w, bits))
        open(out(f"hand-pal{bits}-{n}.bmp"), "wb").write(bmp(w, h, bits, px, palette=pal))
    rows = random_indices(w, h, 256)
    pal = random_palette(256)
    open(out("hand-os2v1-pal8.bmp"), "wb").write(
        bmp(w, h, 8, b"".join(pack_rows(rows, w, 8)), header=12, palette=pal, entry=3))
    rows = random_indices(w, h, 16)
    open(out("hand-os2v1-pal4.bmp"), "wb").write(
        bmp(w, h, 4, b"".join(pack_rows(rows, w, 4)), header=12, palette=random_palette(16), entry=3))
    rows = random_indices(w, h, 16)
    open(out("hand-os2v2-pal8-16.bmp"), "wb").write(
        bmp(w, h, 8, b"".join(pack_rows(rows, w, 8)), header=64, palette=random_palette(16)))
    rows = random_indices(w, h, 256)
    open(out("hand-topdown-pal8.bmp"), "wb").write(
        bmp(w, h, 8, b"".join(reversed(pack_rows(rows, w, 8))), palette=random_palette(256), top_down=True))
    # A V5 header with an embedded colour profile between the table and the pixels.
    rows = random_indices(w, h, 252)
    profile = b"\0\0\0\x80" + b"not a real profile, only its bytes" + bytes(92)
    table_end = 124 + 4 * 252
    v5 = struct.pack("<IIIII", 0, 0, 0, 0, 0x4D424544) + bytes(36) + struct.pack("<IIIII", 0, 0, 0, 4, table_end + 6)
    v5 += struct.pack("<II", len(profile), 0)
    open(out("hand-v5-pal8-252-profile.bmp"), "wb").write(
        bmp(w, h, 8, b"".join(pack_rows(rows, w, 8)), header=124, palette=random_palette(252), extra=v5,
            gap=bytes(6) + profile))

    # Run-length coded: RLE8 with runs, literals and end-of-line codes; RLE4 at an odd width.
    rows = random_indices(w, h, 100)
    for r in rows:
        r[2:9] = [r[2]] * 7
    data = rle8([list(r) for r in rows], w)
    open(out("hand-rle8-100.bmp"), "wb").write(bmp(w, h, 8, data, compression=1, palette=random_palette(100)))
    data = rle4(w, h, 16)
    open(out("hand-rle4-16.bmp"), "wb").write(bmp(w, h, 4, data, compression=2, palette=random_palette(16)))

    # 16 and 32 bits: 5-5-5 plain, 5-6-5 bit fields, 32 plain, 32 bit fields with and without an
    # opaque alpha mask, top-down 32.
    def word16(r, g, b, six):
        return struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3) if six else \
            struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
    img = photo("astronaut.bmp", (200, 200, 215, 207))  # 15 × 7
    pxl = img.load()
    rows_of = lambda f: [[f(*pxl[x, y]) for x in range(15)] for y in reversed(range(7))]
    open(out("hand-rgb555.bmp"), "wb").write(
        bmp(15, 7, 16, b"".join(pack_rows(rows_of(lambda r, g, b: word16(r, g, b, False)), 15, 16))))
    open(out("hand-rgb565-bitfields.bmp"), "wb").write(
        bmp(15, 7, 16, b"".join(pack_rows(rows_of(lambda r, g, b: word16(r, g, b, True)), 15, 16)), compression=3,
            masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F)))
    bgrx = lambda r, g, b: bytes((b, g, r, 0x55))
    open(out("hand-rgb32.bmp"), "wb").write(bmp(15, 7, 32, b"".join(pack_rows(rows_of(bgrx), 15, 32))))
    open(out("hand-xrgb32-bitfields.bmp"), "wb").write(
        bmp(15, 7, 32, b"".join(pack_rows(rows_of(bgrx), 15, 32)), compression=3,
            masks=struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)))
    bgra = lambda r, g, b: bytes((b, g, r, 255))
    v4masks = struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    open(out("hand-v4-bgra32-opaque.bmp"), "wb").write(
        bmp(15, 7, 32, b"".join(pack_rows(rows_of(bgra), 15, 32)), header=108, compression=3, extra=v4masks))
    open(out("hand-topdown-rgb32.bmp"), "wb").write(
        bmp(15, 7, 32, b"".join(reversed(pack_rows(rows_of(bgrx), 15, 32))), top_down=True))


if __name__ == "__main__":
    main()
