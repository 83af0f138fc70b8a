#!/usr/bin/env python3
"""Makes the JPEG decoder's fixtures from the sample photographs with libjpeg-turbo's cjpeg.

Run from anywhere: python3 tests/data/formats/jpeg/make_fixtures.py (needs libjpeg-turbo-progs
and, for the CMYK file, imagemagick). Every fixture is a crop of a photograph in
tests/data/images, encoded by cjpeg with the options listed in FIXTURES; one is rewritten so that
all its tables sit in one DHT and one DQT segment. TWINS are the same crops coded progressive or
arithmetic with otherwise the same options: their coefficients are the baseline file's. The CMYK
file comes from ImageMagick (an Adobe YCCK file) with djpeg's RGB decoding of it beside it.
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "..", "..", "images")


def crop_bmp(src, left, top, width, height, dst):
    """Writes a width × height crop (top-left corner given top-down) of an uncompressed BMP."""
    data = open(src, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    src_w, src_h = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    bpp = bits // 8
    src_stride = (src_w * bits + 31) // 32 * 4
    stride = (width * bits + 31) // 32 * 4
    palette = data[54:offset] if bits == 8 else b""
    rows = []
    for y in range(height):  # bottom-up output rows
        src_row = src_h - 1 - (top + height - 1 - y)
        start = offset + src_row * src_stride + left * bpp
        row = data[start:start + width * bpp]
        rows.append(row + b"\0" * (stride - len(row)))
    pixels = b"".join(rows)
    header_size = 54 + len(palette)
    out = struct.pack("<2sIHHI", b"BM", header_size + len(pixels), 0, 0, header_size)
    out += struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835,
                       len(palette) // 4, 0)
    open(dst, "wb").write(out + palette + pixels)


def segments(jpeg):
    """Splits a JPEG into (marker, body) up to SOS, and the rest from SOS on."""
    out, pos = [], 2
    while True:
        marker = jpeg[pos + 1]
        length = struct.unpack_from(">H", jpeg, pos + 2)[0]
        if marker == 0xDA:
            return out, jpeg[pos:]
        out.append((marker, jpeg[pos + 4:pos + 2 + length]))
        pos += 2 + length


def merge_tables(jpeg, dht_group=lambda body: 0):
    """Rewrites a JPEG so that all quantisation tables share one DQT segment and the Huffman
    tables share DHT segments, one per value of dht_group(table) (by default one in all)."""
    segs, rest = segments(jpeg)
    dqt = b"".join(body for m, body in segs if m == 0xDB)
    groups = {}
    for m, body in segs:
        if m == 0xC4:
            groups.setdefault(dht_group(body), []).append(body)
    out = b"\xff\xd8"
    for m, body in segs:
        if m == 0xDB:
            if dqt is None:
                continue
            body, dqt = dqt, None
        elif m == 0xC4:
            key = dht_group(body)
            if key not in groups:
                continue
            body = b"".join(groups.pop(key))
        out += struct.pack(">BBH", 0xFF, m, len(body) + 2) + body
    return out + rest


# T.81 Annex K's example luminance and chrominance tables, and a coarser one for Cr.
K1 = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69,
      56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104,
      113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
K2 = [17, 18, 24, 47] + [99] * 4 + [18, 21, 26, 66] + [99] * 4 + [24, 26, 56] + [99] * 5 + \
     [47, 66] + [99] * 6 + [99] * 32
QTABLES = "\n".join(" ".join(str(v) for v in t) for t in (K1, K2, [min(255, 3 * v) for v in K2])) + "\n"


# name, photo, crop (left, top, width, height), cjpeg options
FIXTURES = [
    ("astronaut-64x48-444.jpg", "astronaut.bmp", (200, 60, 64, 48), ["-sample", "1x1", "-quality", "90"]),
    ("astronaut-61x45-422.jpg", "astronaut.bmp", (150, 180, 61, 45), ["-sample", "2x1"]),
    ("coffee-77x53-420.jpg", "coffee.bmp", (250, 120, 77, 53), ["-sample", "2x2"]),
    ("chelsea-17x17-420.jpg", "chelsea.bmp", (200, 100, 17, 17), ["-sample", "2x2"]),
    ("chelsea-45x37-411.jpg", "chelsea.bmp", (150, 80, 45, 37), ["-sample", "4x1"]),
    ("coffee-40x38-440.jpg", "coffee.bmp", (300, 200, 40, 38), ["-sample", "1x2"]),
    ("astronaut-50x41-mixed.jpg", "astronaut.bmp", (220, 240, 50, 41), ["-sample", "2x2,2x1,1x1"]),
    ("coffee-35x30-chroma-larger.jpg", "coffee.bmp", (100, 100, 35, 30), ["-sample", "1x1,2x2,1x1"]),
    ("chelsea-48x32-q100.jpg", "chelsea.bmp", (180, 140, 48, 32), ["-quality", "100", "-sample", "1x1"]),
    ("coffee-57x43-q8.jpg", "coffee.bmp", (200, 150, 57, 43), ["-quality", "8", "-baseline"]),
    ("coffee-57x43-q5-extended.jpg", "coffee.bmp", (200, 150, 57, 43), ["-quality", "5"]),
    ("astronaut-59x47-optimized.jpg", "astronaut.bmp", (260, 300, 59, 47), ["-optimize"]),
    ("camera-41x29-grey.jpg", "camera.bmp", (220, 100, 41, 29), ["-grayscale"]),
    ("camera-17x17-grey.jpg", "camera.bmp", (250, 150, 17, 17), ["-grayscale"]),
    ("camera-33x21-grey-2x2.jpg", "camera.bmp", (180, 200, 33, 21), ["-grayscale", "-sample", "2x2"]),
    ("coffee-70x50-restart-3mcu.jpg", "coffee.bmp", (320, 60, 70, 50), ["-restart", "3B"]),
    ("astronaut-60x44-restart-row.jpg", "astronaut.bmp", (120, 300, 60, 44), ["-restart", "1", "-sample", "1x1"]),
    ("coffee-64x48.jpg", "coffee.bmp", (260, 160, 64, 48), []),
    ("coffee-64x48-progressive.jpg", "coffee.bmp", (260, 160, 64, 48), ["-progressive"]),
    ("coffee-64x48-arithmetic.jpg", "coffee.bmp", (260, 160, 64, 48), ["-arithmetic"]),
]


# Baseline fixtures and the kinds of twin made of each: NAME-progressive.jpg, NAME-arithmetic.jpg.
TWINS = [
    ("astronaut-64x48-444.jpg", ["-progressive", "-arithmetic"]),
    ("astronaut-61x45-422.jpg", ["-progressive"]),
    ("coffee-77x53-420.jpg", ["-progressive", "-arithmetic"]),
    ("chelsea-17x17-420.jpg", ["-progressive"]),
    ("chelsea-45x37-411.jpg", ["-progressive"]),
    ("coffee-40x38-440.jpg", ["-progressive"]),
    ("astronaut-50x41-mixed.jpg", ["-progressive"]),
    ("coffee-35x30-chroma-larger.jpg", ["-progressive"]),
    ("camera-41x29-grey.jpg", ["-progressive", "-arithmetic"]),
    ("camera-33x21-grey-2x2.jpg", ["-progressive"]),
    ("coffee-70x50-restart-3mcu.jpg", ["-progressive"]),
]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for name, photo, (left, top, width, height), options in FIXTURES:
            bmp = os.path.join(tmp, name + ".bmp")
            crop_bmp(os.path.join(IMAGES, photo), left, top, width, height, bmp)
            subprocess.run(["cjpeg", *options, "-outfile", os.path.join(HERE, name), bmp], check=True)
            for twin_of, kinds in TWINS:
                if twin_of != name:
                    continue
                for kind in kinds:
                    twin = name[:-len(".jpg")] + kind + ".jpg"
                    subprocess.run(["cjpeg", *options, kind, "-outfile", os.path.join(HERE, twin), bmp], check=True)
        # CMYK from ImageMagick, and libjpeg's own tool's RGB decoding of it.
        png = os.path.join(tmp, "cmyk.png")
        crop_bmp(os.path.join(IMAGES, "coffee.bmp"), 300, 120, 37, 29, os.path.join(tmp, "cmyk.bmp"))
        subprocess.run(["/usr/bin/convert-im6.q16", os.path.join(tmp, "cmyk.bmp"), png], check=True)
        cmyk = os.path.join(HERE, "coffee-37x29-cmyk.jpg")
        subprocess.run(["/usr/bin/convert-im6.q16", png, "-colorspace", "CMYK", "-quality", "90", cmyk], check=True)
        subprocess.run(["djpeg", "-ppm", "-outfile", os.path.join(HERE, "coffee-37x29-cmyk.ppm"), cmyk], check=True)
        # Three quantisation tables (Cr has its own) in one DQT segment and all four Huffman
        # tables in one DHT segment; and the two DC tables in one short DHT segment.
        bmp = os.path.join(tmp, "tables.bmp")
        crop_bmp(os.path.join(IMAGES, "coffee.bmp"), 250, 120, 77, 53, bmp)
        three = os.path.join(tmp, "three-tables.jpg")
        qtables = os.path.join(tmp, "qtables.txt")
        open(qtables, "w").write(QTABLES)
        subprocess.run(["cjpeg", "-qtables", qtables, "-quality", "80", "-qslots", "0,1,2",
                        "-outfile", three, bmp], check=True)
        src = open(three, "rb").read()
        open(os.path.join(HERE, "coffee-77x53-420-one-dht-dqt.jpg"), "wb").write(merge_tables(src))
        open(os.path.join(HERE, "coffee-77x53-420-dc-tables-together.jpg"), "wb").write(
            merge_tables(src, dht_group=lambda body: body[0] >> 4))
        # Three non-interleaved scans, each baseline: one component per scan.
        scans = os.path.join(tmp, "scans.txt")
        open(scans, "w").write("0;\n1;\n2;\n")
        bmp = os.path.join(tmp, "scans.bmp")
        crop_bmp(os.path.join(IMAGES, "coffee.bmp"), 260, 160, 64, 48, bmp)
        subprocess.run(["cjpeg", "-scans", scans, "-outfile",
                        os.path.join(HERE, "coffee-64x48-three-scans.jpg"), bmp], check=True)


if __name__ == "__main__":
    main()
