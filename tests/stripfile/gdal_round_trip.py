#!/usr/bin/env python3
"""GDAL as the judge of GeoTIFF round trips through the vexlor CLI.

For each GeoTIFF fixture: compress at quality 10 and decompress; the pixels GDAL reads from the
result (ReadRaster of every colour band) equal those it reads from the source, and gdalinfo -json
gives the same geotransform and coordinate system. Lossy modes (quality 5, ratio 20) must give a
file GDAL reads, of the same size and georeferencing, with its PSNR printed.

usage: gdal_round_trip.py VEXLOR DATA_DIR      exit 77 (skipped) when GDAL's Python bindings are missing
"""
import json
import math
import os
import subprocess
import sys
import tempfile

try:
    from osgeo import gdal
except ImportError:
    print("GDAL's Python bindings are not installed: skipped")
    sys.exit(77)

gdal.UseExceptions()

SOURCES = ["geo_lzw.tif", "geo_lzw_predictor.tif", "geo_deflate.tif", "geo_zstd.tif", "geo_tiled.tif",
           "geo_tiled_deflate.tif", "geo_planar.tif", "geo_bigtiff.tif", "geo_jpeg_ycbcr.tif", "geo_one_tiepoint.tif"]


def colour_bands(path):
    ds = gdal.Open(path)
    bands = [ds.GetRasterBand(i + 1) for i in range(ds.RasterCount)
             if ds.GetRasterBand(i + 1).GetColorInterpretation() != gdal.GCI_AlphaBand]
    return ds.RasterXSize, ds.RasterYSize, [b.ReadRaster() for b in bands]


def georeferencing(path):
    info = json.loads(subprocess.run(["gdalinfo", "-json", path], check=True, capture_output=True,
                                     text=True).stdout)
    return info.get("geoTransform"), info.get("coordinateSystem", {}).get("wkt")


def psnr(a, b):
    n = sum(len(x) for x in a)
    se = sum((p - q) ** 2 for x, y in zip(a, b) for p, q in zip(x, y))
    return float("inf") if se == 0 else 10 * math.log10(255 * 255 * n / se)


def main():
    vexlor, data = sys.argv[1], sys.argv[2]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="vexlor-gdal-") as work:
        for name in SOURCES:
            src = os.path.join(data, "stripfile", name)
            want_pixels, want_geo = colour_bands(src), georeferencing(src)
            if want_geo[0] is None or not want_geo[1]:
                print("%s: the source has no georeferencing" % name)
                failures += 1
            for mode in (["--quality", "10"], ["--quality", "5"], ["--ratio", "20"]):
                c, back = os.path.join(work, "c.vxl"), os.path.join(work, "back.tif")
                for cmd in ([vexlor, "compress"] + mode + [src, c], [vexlor, "decompress", c, back]):
                    r = subprocess.run(cmd, capture_output=True, text=True)
                    if r.returncode != 0:
                        print("%s %s: %s failed: %s" % (name, " ".join(mode), cmd[1], r.stderr.strip()))
                        failures += 1
                        break
                else:
                    got_pixels, got_geo = colour_bands(back), georeferencing(back)
                    exact = got_pixels == want_pixels
                    lossless = mode == ["--quality", "10"]
                    ok = got_geo == want_geo and got_pixels[:2] == want_pixels[:2] and (exact or not lossless)
                    print("%-24s %-13s pixels %s, PSNR %.1f dB, georeferencing %s" % (
                        name, " ".join(mode), "equal" if exact else "differ", psnr(want_pixels[2], got_pixels[2]),
                        "equal" if got_geo == want_geo else "DIFFERS"))
                    failures += 0 if ok else 1
    print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
