#!/usr/bin/env python3
"""A window through GDAL against decompressing the whole file.

Builds (in a temporary folder, not committed) a 16384 x 16384 8-bit GeoTIFF from a mosaic of the
bundled photos, compresses it losslessly with vexlor, then reports wall time and peak resident
memory of
  gdal_translate -srcwin 8000 8000 512 512 from the compressed file (the GDAL driver), and
  vexlor decompress of the whole compressed file,
their ratio, and whether the window equals the same window of the source.

usage: bench/gdal_window_bench.py [--size N] [--build DIR]
needs: scripts/install-deps.sh bench (gdal-bin, time) and a build with the GDAL driver
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from compare_streaming import timed

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=16384)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = ap.parse_args()
    vexlor = os.path.join(args.build, "bin", "vexlor")
    env = dict(os.environ, GDAL_DRIVER_PATH=os.path.join(args.build, "lib", "gdalplugins"))
    work = tempfile.mkdtemp(prefix="vexlor-window-bench-")
    try:
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_mosaic.py"),
                        os.path.join(ROOT, "tests", "data", "images"), work, str(args.size)], check=True)
        tif = os.path.join(work, "source.tif")
        subprocess.run(["gdal_translate", "-q", "-of", "GTiff", "-a_srs", "EPSG:32633", "-a_ullr", "500000",
                        "4200000", str(500000 + args.size), str(4200000 - args.size), "-co", "TILED=NO",
                        os.path.join(work, "grey.pgm"), tif], check=True)
        compressed = os.path.join(work, "source.vx")
        subprocess.run([vexlor, "compress", "--quality", "10", tif, compressed], check=True)
        x = y = min(8000, args.size - 512)
        window = ["-srcwin", str(x), str(y), "512", "512"]
        cut = os.path.join(work, "cut.tif")
        t_window, rss_window = timed(["gdal_translate", "-q"] + window + [compressed, cut], env)
        t_whole, rss_whole = timed([vexlor, "decompress", compressed, os.path.join(work, "whole.tif")], env)
        expected = os.path.join(work, "expected.tif")
        subprocess.run(["gdal_translate", "-q"] + window + [tif, expected], check=True)
        check = subprocess.run([sys.executable, "-c",
                                "import sys; from osgeo import gdal; "
                                "a, b = gdal.Open(sys.argv[1]), gdal.Open(sys.argv[2]); "
                                "print(a.ReadRaster() == b.ReadRaster() and a.GetGeoTransform() == b.GetGeoTransform())",
                                cut, expected], capture_output=True, text=True, env=env)
        print("%dx%d 8-bit GeoTIFF, compressed losslessly to %.1f MB" %
              (args.size, args.size, os.path.getsize(compressed) / 1e6))
        print("%-52s %8s %10s" % ("", "seconds", "peak MB"))
        print("%-52s %8.2f %10.1f" % ("gdal_translate -srcwin %d %d 512 512 (driver)" % (x, y), t_window, rss_window))
        print("%-52s %8.2f %10.1f" % ("vexlor decompress (whole file)", t_whole, rss_whole))
        print("window / whole: 1/%.0f of the time" % (t_whole / max(t_window, 0.01)))
        print("window equals the source's window, georeferencing included: %s" % check.stdout.strip())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
