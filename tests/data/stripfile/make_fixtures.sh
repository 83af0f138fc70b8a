#!/usr/bin/env bash
# Regenerates the strip-file fixtures with GDAL (python3-gdal, gdal-bin) and libtiff-tools.
# Not run by the build; the outputs are committed.
set -euo pipefail
cd "$(dirname "$0")"
rm -f -- *.tif *.bmp
/usr/bin/python3 - <<'PY'
import numpy as np
from osgeo import gdal
gdal.UseExceptions()
rng = np.random.default_rng(7)

def picture(h, w, levels):
    # Smooth ramps with runs (so PackBits and CCITT have work to do) and some noise.
    y, x = np.mgrid[0:h, 0:w]
    a = ((x * 3 + y * 2) // 7 + (y // 5) * (x // 9)) % levels
    noise = rng.integers(0, levels, size=(h, w))
    a = np.where(rng.random((h, w)) < 0.1, noise, a)
    return a.astype(np.uint8)

def save(name, arrays, options, colours=None, geo=None, gcps=None):
    h, w = arrays[0].shape
    ds = gdal.GetDriverByName('GTiff').Create(name, w, h, len(arrays), gdal.GDT_Byte, options)
    for i, a in enumerate(arrays):
        ds.GetRasterBand(i + 1).WriteArray(a)
    if colours:
        ct = gdal.ColorTable()
        for i, c in enumerate(colours):
            ct.SetColorEntry(i, c)
        ds.GetRasterBand(1).SetColorTable(ct)
    if geo:
        ds.SetGeoTransform(geo)
        ds.SetProjection(gdal.osr.SRS_WKT_WGS84_LAT_LONG)
    if gcps:
        ds.SetGCPs([gdal.GCP(*g) for g in gcps], gdal.osr.SRS_WKT_WGS84_LAT_LONG)
    ds = None

H = 530
g8 = picture(H, 33, 256)
for rps in (1, 16, 256, 512, H):
    save(f'g8_none_{rps}.tif', [g8], [f'BLOCKYSIZE={rps}'])
for rps in (16, 256, 512, H):
    save(f'g8_packbits_{rps}.tif', [g8], [f'BLOCKYSIZE={rps}', 'COMPRESS=PACKBITS'])
rgb = [picture(H, 21, 256) for _ in range(3)]
save('rgb_none_16.tif', rgb, ['BLOCKYSIZE=16', 'PHOTOMETRIC=RGB'])
save('rgb_packbits_256.tif', rgb, ['BLOCKYSIZE=256', 'COMPRESS=PACKBITS', 'PHOTOMETRIC=RGB'])
save(f'rgb_none_{H}.tif', rgb, [f'BLOCKYSIZE={H}', 'PHOTOMETRIC=RGB'])
b1 = (picture(H, 203, 256) > 110).astype(np.uint8)
save('bw_none_16.tif', [b1], ['NBITS=1', 'BLOCKYSIZE=16'])
save('bw_packbits_512.tif', [b1], ['NBITS=1', 'BLOCKYSIZE=512', 'COMPRESS=PACKBITS'])
for rps in (1, 16, 512, H):
    save(f'bw_ccitt_{rps}.tif', [b1], ['NBITS=1', f'BLOCKYSIZE={rps}', 'COMPRESS=CCITTRLE'])
save('bw_ccitt_miniswhite_16.tif', [b1], ['NBITS=1', 'BLOCKYSIZE=16', 'COMPRESS=CCITTRLE', 'PHOTOMETRIC=MINISWHITE'])
# Long runs: make-up and extended make-up codes.
wide = np.zeros((6, 2600), np.uint8)
wide[1, 3:2580] = 1; wide[2, 1800:] = 1; wide[3, ::2] = 1; wide[4, 64:1792 + 64] = 1; wide[5, :2560] = 1
save('bw_ccitt_wide.tif', [wide], ['NBITS=1', 'COMPRESS=CCITTRLE'])
g4 = picture(H, 35, 16)
save('g4_none_16.tif', [g4], ['NBITS=4', 'BLOCKYSIZE=16'])
save('g4_packbits_256.tif', [g4], ['NBITS=4', 'BLOCKYSIZE=256', 'COMPRESS=PACKBITS'])
save('g4_miniswhite.tif', [g4[:40]], ['NBITS=4', 'PHOTOMETRIC=MINISWHITE'])
save('g2_none.tif', [picture(40, 37, 4)], ['NBITS=2'])
save('g8_miniswhite.tif', [g8[:40]], ['PHOTOMETRIC=MINISWHITE'])
pal = [(i, 255 - i, (i * 7) % 256, 255) for i in range(256)]
save('p8_colourmap.tif', [g8[:40]], ['BLOCKYSIZE=7'], colours=pal)
save('p4_colourmap.tif', [g4[:40]], ['NBITS=4'], colours=pal[::16][:16])
save('bw_colourmap.tif', [b1[:40]], ['NBITS=1'], colours=[(200, 0, 0, 255), (0, 0, 90, 255)])
# Orientation: small images whose Orientation tag is set below.
for o in (2, 3, 4):
    save(f'g8_orient{o}.tif', [g8[:9, :13]], ['BLOCKYSIZE=4', 'COMPRESS=PACKBITS'])
    save(f'rgb_orient{o}.tif', [a[:9, :5] for a in rgb], ['BLOCKYSIZE=4', 'PHOTOMETRIC=RGB'])
    save(f'bw_orient{o}.tif', [b1[:9, :70]], ['NBITS=1', 'BLOCKYSIZE=4', 'COMPRESS=CCITTRLE'])
    save(f'g4_orient{o}.tif', [g4[:9, :21]], ['NBITS=4', 'BLOCKYSIZE=4'])
save('geo_orient3.tif', [g8[:40]], ['BLOCKYSIZE=16'], geo=(100.0, 0.5, 0, 40.0, 0, -0.25))
# Georeferencing: one tie point with a pixel scale (kind 129), two tie points (kind 42).
save('geo_one_tiepoint.tif', [a[:40] for a in rgb], ['BLOCKYSIZE=16', 'PHOTOMETRIC=RGB'],
     geo=(100.0, 0.5, 0, 40.0, 0, -0.25))
save('geo_g8_tiepoint.tif', [g8[:300]], ['BLOCKYSIZE=100'], geo=(-12.5, 0.125, 0, 51.0, 0, -0.0625))
save('be_geo_one_tiepoint.tif', [a[:40] for a in rgb], ['BLOCKYSIZE=16', 'PHOTOMETRIC=RGB', 'ENDIANNESS=BIG'],
     geo=(100.0, 0.5, 0, 40.0, 0, -0.25))
save('geo_two_tiepoints.tif', [g8[:40]], [], gcps=[(100.0, 40.0, 0, 0, 0), (110.0, 30.0, 0, 33, 40)])
# A rotated grid: GDAL writes a ModelTransformation and no tie point.
save('geo_rotated.tif', [g8[:40]], [], geo=(100.0, 0.5, 0.1, 40.0, 0.1, -0.25))
# Small files that only libtiff reads.
save('lzw_g8.tif', [g8[:20]], ['COMPRESS=LZW'])
save('tiled_g8.tif', [g8[:32, :32]], ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16'])
save('planar_rgb.tif', [a[:20] for a in rgb], ['INTERLEAVE=BAND', 'PHOTOMETRIC=RGB'])
save('deflate_predictor_g8.tif', [g8[:20]], ['COMPRESS=DEFLATE', 'PREDICTOR=2'])
save('g4_tiled_lzw.tif', [g4[:70]], ['NBITS=4', 'TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=32', 'COMPRESS=LZW'])
save('bw_group4.tif', [b1[:90]], ['NBITS=1', 'COMPRESS=CCITTFAX4'])
save('p8_lzw.tif', [g8[:40]], ['COMPRESS=LZW'], colours=pal)
save('rgba_deflate.tif', [a[:30] for a in rgb] + [g8[:30, :21]], ['COMPRESS=DEFLATE', 'PHOTOMETRIC=RGB', 'ALPHA=YES'])
save('bigtiff_g8.tif', [g8[:20]], ['BIGTIFF=YES', 'COMPRESS=LZW'])
save('be_bigtiff_tiled_g8.tif', [g8[:40]], ['BIGTIFF=YES', 'ENDIANNESS=BIG', 'TILED=YES', 'BLOCKXSIZE=16',
                                           'BLOCKYSIZE=16', 'COMPRESS=DEFLATE'])
save('geo_tiled_orient3.tif', [g8[:40]], ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16', 'COMPRESS=LZW'],
     geo=(100.0, 0.5, 0, 40.0, 0, -0.25))
# Refused files.
ds = gdal.GetDriverByName('GTiff').Create('refused_16bit.tif', 9, 5, 1, gdal.GDT_UInt16)
ds = None
ds = gdal.GetDriverByName('GTiff').Create('refused_float.tif', 9, 5, 1, gdal.GDT_Float32)
ds = None
ds = gdal.GetDriverByName('GTiff').Create('refused_cmyk.tif', 9, 5, 4, gdal.GDT_Byte, ['PHOTOMETRIC=CMYK'])
ds = None

# GeoTIFFs as GDAL writes them (geo_bigtiff.tif is small: BIGTIFF=YES is what GDAL writes past 4 GiB), from crops of two of the photos: a tie point, a pixel scale and
# an EPSG code, in the layouts and compressions people have.
def geo(name, src, window, options):
    gdal.Translate(name, src, srcWin=window, outputSRS='EPSG:32633',
                   outputBounds=[500000, 4650000, 500000 + window[2] * 2.5, 4650000 - window[3] * 2.5],
                   creationOptions=options)
coffee, camera = '../images/coffee.bmp', '../images/camera.bmp'
geo('geo_lzw.tif', coffee, [90, 40, 260, 200], ['COMPRESS=LZW'])
geo('geo_lzw_predictor.tif', coffee, [90, 40, 260, 200], ['COMPRESS=LZW', 'PREDICTOR=2'])
geo('geo_deflate.tif', camera, [100, 120, 280, 300], ['COMPRESS=DEFLATE'])
geo('geo_zstd.tif', coffee, [90, 40, 260, 200], ['COMPRESS=ZSTD'])
geo('geo_tiled.tif', camera, [40, 30, 300, 270], ['TILED=YES'])
geo('geo_tiled_deflate.tif', camera, [0, 0, 300, 512], ['TILED=YES', 'COMPRESS=DEFLATE', 'PREDICTOR=2'])
geo('geo_planar.tif', coffee, [90, 40, 260, 200], ['INTERLEAVE=BAND'])
geo('geo_bigtiff.tif', coffee, [90, 40, 260, 200], ['BIGTIFF=YES', 'COMPRESS=DEFLATE', 'TILED=YES'])
geo('geo_jpeg_ycbcr.tif', coffee, [90, 40, 260, 200], ['COMPRESS=JPEG', 'PHOTOMETRIC=YCBCR'])
# One-strip images whose RowsPerStrip tiffset turns into 4294967295 below.
save('g8_rps_infinite.tif', [g8[:150]], ['BLOCKYSIZE=150'])
save('rgb_packbits_rps_infinite.tif', rgb, [f'BLOCKYSIZE={H}', 'COMPRESS=PACKBITS', 'PHOTOMETRIC=RGB'])
save('g8_rps_infinite_chopped.tif', [g8], [f'BLOCKYSIZE={H}'])
PY
# RowsPerStrip "(infinite)". On a one-strip uncompressed image of more than 8 KiB, tiffset
# writes back the strips libtiff cut the strip into, with counts that cover only their share.
for f in g8_rps_infinite rgb_packbits_rps_infinite g8_rps_infinite_chopped; do tiffset -s 278 4294967295 $f.tif; done
for o in 2 3 4; do
  for k in g8 rgb bw g4; do tiffset -s 274 $o ${k}_orient$o.tif; done
done
tiffset -s 274 3 geo_orient3.tif
tiffset -s 274 3 geo_tiled_orient3.tif
# Big-endian copies, tags and data converted by libtiff (which drops the GeoTIFF tags, so GDAL
# writes the big-endian GeoTIFF itself).
tiffcp -B g8_packbits_16.tif be_g8_packbits_16.tif
tiffcp -B rgb_none_16.tif be_rgb_none_16.tif
tiffcp -B p8_colourmap.tif be_p8_colourmap.tif
tiffcp -B bw_ccitt_16.tif be_bw_ccitt_16.tif
# FillOrder 2 (bits filled from the least significant end), written by libtiff.
tiffcp -f lsb2msb bw_none_16.tif bw_fill2.tif
tiffcp -f lsb2msb bw_ccitt_16.tif bw_ccitt_fill2.tif
tiffcp -f lsb2msb g2_none.tif g2_fill2.tif
tiffcp -f lsb2msb g4_packbits_256.tif g4_packbits_fill2.tif
tiffcp -f lsb2msb -B g8_none_16.tif be_g8_fill2.tif
# BMP sources.
/usr/bin/python3 - <<'PY'
import numpy as np
from PIL import Image
rng = np.random.default_rng(3)
Image.fromarray(rng.integers(0, 256, (23, 3, 3), dtype=np.uint8), 'RGB').save('rgb_3wide.bmp')
img = Image.fromarray(rng.integers(0, 256, (19, 30), dtype=np.uint8), 'L')
img.save('grey_30wide.bmp')
img.crop((0, 0, 1, 5)).save('grey_1wide.bmp')
PY
ls -l | awk '{s+=$5} END {print s " bytes in " NR-1 " files"}'
