#!/usr/bin/python3
"""Makes the whole-image fixtures (BMP, GIF, PCX, one JPEG) with Pillow, ImageMagick and cjpeg.

Run: /usr/bin/python3 tests/data/formats/make_image_fixtures.py
Needs python3-pil, imagemagick (convert-im6.q16) and libjpeg-turbo-progs. Not run by the
build; the outputs are committed. Pictures are crops of tests/data/images, palettised, plus
noise so that every index value occurs. Next to each palette fixture, NAME.idx holds the
indices as Pillow decodes them, top row first, width bytes per row.
"""
import os
import random
import subprocess
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "..", "images")
MAGICK = "/usr/bin/convert-im6.q16"
rng = random.Random(5)


def photo(name, box):
    return Image.open(os.path.join(IMAGES, name)).convert("RGB").crop(box)


def palettised(img, colours):
    """A P image with exactly `colours` table entries, some pixels set to every index."""
    p = img.quantize(colors=colours, dither=Image.Dither.NONE)
    pal = p.getpalette()[: 3 * colours]
    pal += [0] * (3 * colours - len(pal))
    px = p.load()
    w, h = p.size
    for i in range(colours):
        px[rng.randrange(w), rng.randrange(h)] = i
    out = Image.new("P", p.size)
    out.putpalette(pal, rawmode="RGB")
    out.putdata(list(p.getdata()))
    return out


def save_idx(path, source):
    im = Image.open(source)
    im.seek(0)
    assert im.mode == "P", (source, im.mode)
    with open(path, "wb") as f:
        f.write(im.tobytes())


def main():
    os.makedirs(os.path.join(HERE, "bmp"), exist_ok=True)
    os.makedirs(os.path.join(HERE, "gif"), exist_ok=True)
    os.makedirs(os.path.join(HERE, "pcx"), exist_ok=True)
    os.makedirs(os.path.join(HERE, "ratio"), exist_ok=True)
    b = lambda n: os.path.join(HERE, "bmp", n)
    g = lambda n: os.path.join(HERE, "gif", n)
    x = lambda n: os.path.join(HERE, "pcx", n)

    # BMP: 24-bit at widths 1..8 (rows padded differently), 8-bit palette and grey.
    for w in range(1, 9):
        photo("coffee.bmp", (200, 100, 200 + w, 105)).save(b(f"rgb24_w{w}.bmp"))
    palettised(photo("chelsea.bmp", (100, 50, 137, 79)), 256).save(b("pal8_256.bmp"))
    palettised(photo("chelsea.bmp", (150, 90, 173, 107)), 16).save(b("pal8_16.bmp"))
    # Variants the loader refuses, written by the tools themselves.
    src = photo("coffee.bmp", (250, 150, 266, 162))
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "src.png")
        src.save(png)
        subprocess.run([MAGICK, png, "-colors", "200", "-compress", "RLE", "BMP3:" + b("rle8.bmp")], check=True)
        # ImageMagick keeps a 16-entry palette at 4 bits when it is given one.
        pal16 = os.path.join(tmp, "pal16.png")
        palettised(src, 16).save(pal16)
        subprocess.run([MAGICK, pal16, "BMP3:" + b("bits4.bmp")], check=True)
        subprocess.run([MAGICK, png, "-define", "bmp:subtype=RGB565", b("bits16.bmp")], check=True)
    src.convert("RGBA").save(b("bits32.bmp"))
    src.convert("1").save(b("bits1.bmp"))

    # GIF: 256 colours plain and interlaced; 16 and 2 colours; extensions and several frames.
    pal256 = palettised(photo("astronaut.bmp", (200, 150, 237, 173)), 256)
    pal256.save(g("pal256.gif"), interlace=False, optimize=False)
    palettised(photo("chelsea.bmp", (200, 60, 241, 97)), 256).save(g("interlaced.gif"), interlace=True,
                                                                      optimize=False)
    palettised(photo("coffee.bmp", (300, 200, 319, 213)), 16).save(g("pal16.gif"), optimize=False)
    # Pillow writes at least a 4-entry table; ImageMagick writes the 2-entry (1-bit) one.
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "src.png")
        photo("camera.bmp", (100, 100, 125, 117)).save(png)
        subprocess.run([MAGICK, png, "-colors", "2", "-type", "Palette", g("pal2.gif")], check=True)
    frames = [palettised(photo("coffee.bmp", (50 + 7 * i, 60, 79 + 7 * i, 81)), 64) for i in range(3)]
    frames[0].save(g("frames.gif"), save_all=True, append_images=frames[1:], duration=[40, 50, 60], loop=0,
                   comment=b"three frames", transparency=3, optimize=False, interlace=False)
    # A plain text extension before the first image (Pillow writes none): label 0x01, a 12-byte
    # text header, one data sub-block, terminator. Inserted just before the first image's
    # graphic control extension.
    data = open(g("frames.gif"), "rb").read()
    at = data.index(b"\x21\xF9")
    plain = b"\x21\x01\x0C" + bytes(12) + b"\x05hello" + b"\x00"
    open(g("frames.gif"), "wb").write(data[:at] + plain + data[at:])
    for n in ("pal256", "interlaced", "pal16", "pal2", "frames"):
        save_idx(g(n + ".idx"), g(n + ".gif"))

    # PCX: even width (bytes per line = width), odd width (padded to an even count), runs of
    # 63 and more and values from 0xC0 up; variants the loader refuses.
    palettised(photo("chelsea.bmp", (20, 20, 60, 50)), 256).save(x("pal8_even.pcx"))
    palettised(photo("chelsea.bmp", (300, 120, 337, 143)), 256).save(x("pal8_odd.pcx"))
    runs = Image.new("P", (150, 6))
    runs.putpalette([v for i in range(256) for v in (i, 255 - i, i // 2)])
    rows = [[7] * 150, [0xC5] * 150, [0xC0] + [3] * 63 + [0xFF] * 64 + [1, 0xC1] * 11,
            [i % 256 for i in range(150)], [200] * 64 + [9] * 86, [5] * 63 + [6] * 87]
    runs.putdata([v for row in rows for v in row])
    runs.save(x("runs.pcx"))
    for n in ("pal8_even", "pal8_odd", "runs"):
        save_idx(x(n + ".idx"), x(n + ".pcx"))
    src.save(x("rgb24.pcx"))
    src.convert("1").save(x("bits1.pcx"))

    # A 300 × 200 JPEG for the ratio rescaling; the test pads it to 100000 bytes.
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "src.ppm")
        photo("coffee.bmp", (100, 100, 400, 300)).save(ppm)
        subprocess.run(["cjpeg", "-quality", "80", "-outfile", os.path.join(HERE, "ratio", "coffee-300x200.jpg"), ppm],
                       check=True)


if __name__ == "__main__":
    main()
