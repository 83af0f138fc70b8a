#!/usr/bin/python3
"""Pillow and ImageMagick as the oracles for BMP files that went through compression.

Usage: bmp_oracle.py KIND SOURCE RESULT [KIND SOURCE RESULT ...]
KIND is "indices" for palette sources: the result must hold the source's indices (as Pillow
reads them) under the grey table, so Pillow reads it as grey values equal to the indices and
ImageMagick as grey pixels of those values. KIND "rgb": both read the result as the source's
colours, the source read by Pillow (by ImageMagick where Pillow does not know its header).
Prints one line per mismatch; exit status 1 when there is any.
"""
import shutil
import subprocess
import sys

from PIL import Image

MAGICK = shutil.which("convert-im6.q16") or shutil.which("convert")


def magick_rgb(path):
    return subprocess.run([MAGICK, path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout


def source_pixels(kind, path):
    try:
        im = Image.open(path)
        im.load()
    except Exception:  # a header Pillow does not read
        if kind == "rgb":
            return magick_rgb(path)
        raise
    if kind == "indices":
        if im.mode != "P":
            raise ValueError(f"Pillow reads {path} as {im.mode}, not as palette indices")
        return im.tobytes()
    return im.convert("RGB").tobytes()


def check(kind, source, result):
    want = source_pixels(kind, source)
    im = Image.open(result)
    im.load()
    got_pillow = im.tobytes()
    got_magick = magick_rgb(result)
    problems = []
    if kind == "indices":
        if im.mode != "L":
            problems.append(f"Pillow reads the result as {im.mode}, not as grey values")
        if got_pillow != want:
            problems.append("Pillow: the result's grey values are not the source's indices")
        if got_magick != bytes(v for v in want for _ in range(3)):
            problems.append("ImageMagick: the result's pixels are not the source's indices in grey")
    else:
        if im.mode != "RGB" or got_pillow != want:
            problems.append(f"Pillow: the result ({im.mode}) differs from the source's colours")
        if got_magick != want:
            problems.append("ImageMagick: the result differs from the source's colours")
    return [f"{source}: {p}" for p in problems]


def main(args):
    if len(args) % 3 != 0 or not args:
        print(__doc__)
        return 2
    problems = []
    for i in range(0, len(args), 3):
        try:
            problems += check(*args[i:i + 3])
        except Exception as e:  # unreadable files are mismatches too
            problems.append(f"{args[i + 1]}: {e}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
