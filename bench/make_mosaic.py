#!/usr/bin/env python3
"""Builds 2048 x 2048 grey and colour test images from the bundled photos, as raw files for
vexlor (colour in blue-green-red order) and PGM/PPM files for other codecs."""
import os
import struct
import sys


def read_bmp(path):
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    bits, = struct.unpack_from("<H", data, 28)
    bpp = bits // 8
    stride = (width * bpp + 3) // 4 * 4
    rows = []
    for y in range(abs(height)):
        src = y if height < 0 else abs(height) - 1 - y
        start = offset + src * stride
        rows.append(data[start:start + width * bpp])
    return width, abs(height), bpp, rows


def grey_of(bgr_row):
    return bytes((bgr_row[i] + 2 * bgr_row[i + 1] + bgr_row[i + 2] + 2) >> 2 for i in range(0, len(bgr_row), 3))


def mosaic(photos, size, bpp):
    """Fills size x size with the photos laid in a grid, row by row, cycling through them."""
    out = bytearray(size * size * bpp)
    y = 0
    k = 0
    while y < size:
        x = 0
        row_height = 0
        while x < size:
            w, h, rows = photos[k % len(photos)]
            k += 1
            cw, ch = min(w, size - x), min(h, size - y)
            for r in range(ch):
                dst = ((y + r) * size + x) * bpp
                out[dst:dst + cw * bpp] = rows[r][:cw * bpp]
            x += cw
            row_height = max(row_height, ch)
        y += row_height
    return bytes(out)


def main():
    images, out_dir = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 2048
    os.makedirs(out_dir, exist_ok=True)
    colour, grey = [], []
    for name in ("astronaut.bmp", "coffee.bmp", "chelsea.bmp", "camera.bmp"):
        w, h, bpp, rows = read_bmp(os.path.join(images, name))
        if bpp == 3:
            colour.append((w, h, rows))
            grey.append((w, h, [grey_of(r) for r in rows]))
        else:
            grey.append((w, h, rows))
    g = mosaic(grey, size, 1)
    c = mosaic(colour, size, 3)
    open(os.path.join(out_dir, "grey.raw"), "wb").write(g)
    open(os.path.join(out_dir, "colour.raw"), "wb").write(c)
    with open(os.path.join(out_dir, "grey.pgm"), "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (size, size) + g)
    rgb = bytearray(c)
    rgb[0::3], rgb[2::3] = c[2::3], c[0::3]
    with open(os.path.join(out_dir, "colour.ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (size, size) + bytes(rgb))


if __name__ == "__main__":
    main()
