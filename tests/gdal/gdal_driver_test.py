#!/usr/bin/env python3
"""The GDAL driver through GDAL's Python bindings: compressed files made by the vexlor
program from GeoTIFF, palette, bilevel and BMP sources are opened, read whole and by windows
and compared with their sources; georeferencing, colour tables, the preview overview and
metadata; damaged files give GDAL errors.

Usage: gdal_driver_test.py VEXLOR_PROGRAM   (GDAL_DRIVER_PATH must name the plugin folder)
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import contextlib
import unittest
import zipfile

from osgeo import gdal, osr

VEXLOR = None


def pattern(width, height, seed, bands=1):
    """Bytes of a textured picture, band-sequential."""
    rng = random.Random(seed)
    noise = bytes(rng.getrandbits(4) for _ in range(width))
    out = bytearray()
    for b in range(bands):
        for y in range(height):
            out += bytes(((x // 3) * 5 + (y // 2) * 7 + b * 60 + noise[(x + y) % width]) & 0xFF
                         for x in range(width))
    return bytes(out)


def gradient(width, height):
    """A smooth picture: its low-pass bands are close to its local averages."""
    return bytes(x * 200 // width + y * 50 // height for y in range(height) for x in range(width))


def make_source(path, width, height, bands=1, driver="GTiff", epsg=None, transform=None,
                colours=None, nbits=None, seed=1, smooth=False):
    options = ["NBITS=%d" % nbits] if nbits else []
    ds = gdal.GetDriverByName(driver).Create(path, width, height, bands, gdal.GDT_Byte, options)
    data = gradient(width, height) if smooth else pattern(width, height, seed, bands)
    if nbits:
        data = bytes(v & ((1 << nbits) - 1) for v in data)
    ds.WriteRaster(0, 0, width, height, data)
    if epsg:
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(epsg)
        ds.SetProjection(srs.ExportToWkt())
        ds.SetGeoTransform(transform)
    if colours:
        table = gdal.ColorTable()
        for i, c in enumerate(colours):
            table.SetColorEntry(i, c)
        ds.GetRasterBand(1).SetRasterColorTable(table)
    ds = None


@contextlib.contextmanager
def quiet_errors():
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    try:
        yield
    finally:
        gdal.PopErrorHandler()


def compress(src, dst, *mode):
    mode = mode or ("--quality", "10")
    subprocess.run([VEXLOR, "compress", *mode, src, dst], check=True, capture_output=True)


class GdalDriverTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        gdal.DontUseExceptions()
        cls.dir = tempfile.mkdtemp(prefix="vexlor-gdal-")
        d = cls.dir
        cls.sources = {
            # name: (source, compressed)
            "utm": (os.path.join(d, "utm.tif"), os.path.join(d, "utm.vx")),
            "rgb": (os.path.join(d, "rgb.tif"), os.path.join(d, "rgb.vx")),
            "palette": (os.path.join(d, "pal.tif"), os.path.join(d, "pal.vx")),
            "bilevel": (os.path.join(d, "bw.tif"), os.path.join(d, "bw.vx")),
            "large": (os.path.join(d, "large.tif"), os.path.join(d, "large.vx")),
            "bmp": (os.path.join(d, "grey.bmp"), os.path.join(d, "grey.vx")),
            # Rows of 301 colour pixels are not a multiple of 4 pixels long: the coded rows are
            # cut from the bitmap's rows laid end to end.
            "bmp24": (os.path.join(d, "colour.bmp"), os.path.join(d, "colour.vx")),
        }
        s = cls.sources
        make_source(s["utm"][0], 700, 600, epsg=32633, transform=(500000.0, 10.0, 0.0, 4100000.0, 0.0, -10.0))
        make_source(s["rgb"][0], 530, 515, bands=3, epsg=4326, transform=(11.5, 0.001, 0.0, 48.25, 0.0, -0.001),
                    seed=2)
        make_source(s["palette"][0], 300, 280, colours=[(i, 255 - i, (i * 7) & 0xFF, 255) for i in range(256)],
                    seed=3)
        make_source(s["bilevel"][0], 2100, 300, nbits=1, seed=4)
        make_source(s["large"][0], 1100, 1000, epsg=32633, transform=(600000.0, 2.0, 0.0, 5000000.0, 0.0, -2.0),
                    smooth=True)
        make_source(s["bmp"][0], 600, 300, driver="BMP", seed=6)
        make_source(s["bmp24"][0], 301, 270, bands=3, driver="BMP", seed=7)
        for src, dst in s.values():
            compress(src, dst)
        cls.lossy = os.path.join(d, "lossy.vx")
        compress(s["utm"][0], cls.lossy, "--quality", "5")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def open_pair(self, name):
        src, dst = self.sources[name]
        a, b = gdal.Open(src), gdal.Open(dst)
        self.assertIsNotNone(b, gdal.GetLastErrorMsg())
        self.assertEqual(b.GetDriver().ShortName, "Vexlor")
        return a, b

    def test_lossless_files_read_like_their_sources_whole_and_by_windows(self):
        for name in self.sources:
            with self.subTest(name):
                a, b = self.open_pair(name)
                self.assertEqual((b.RasterXSize, b.RasterYSize, b.RasterCount),
                                 (a.RasterXSize, a.RasterYSize, a.RasterCount))
                self.assertEqual(b.GetRasterBand(1).DataType, gdal.GDT_Byte)
                self.assertEqual(b.GetMetadataItem("COMPRESSION_MODE"), "lossless")
                w, h = a.RasterXSize, a.RasterYSize
                windows = [(0, 0, w, h), (0, 0, 1, 1), (w - 1, h - 1, 1, 1), (255, 250, 3, 12),
                           (w // 2, h // 3, w - w // 2, 40), (7, h - 9, min(w - 7, 600), 9)]
                for x, y, ww, hh in windows:
                    self.assertEqual(b.ReadRaster(x, y, ww, hh), a.ReadRaster(x, y, ww, hh), (x, y, ww, hh))

    def test_blocks_are_the_tiles(self):
        _, b = self.open_pair("utm")
        self.assertEqual(b.GetRasterBand(1).GetBlockSize(), [256, 256])
        _, b = self.open_pair("bilevel")  # tiles run over 256 bytes of 8 pixels each
        self.assertEqual(b.GetRasterBand(1).GetBlockSize(), [2048, 256])
        self.assertEqual(b.GetRasterBand(1).GetMetadataItem("NBITS", "IMAGE_STRUCTURE"), "1")

    def test_georeferencing_is_what_gdal_reads_from_the_source(self):
        for name in ("utm", "rgb", "large"):
            with self.subTest(name):
                a, b = self.open_pair(name)
                ia, ib = gdal.Info(a, format="json"), gdal.Info(b, format="json")
                for key in ("size", "geoTransform", "coordinateSystem", "cornerCoordinates"):
                    self.assertEqual(ia[key], ib[key], key)
                self.assertTrue(b.GetSpatialRef().IsSame(a.GetSpatialRef()))
        _, b = self.open_pair("palette")  # a plain TIFF has none
        self.assertIsNone(b.GetSpatialRef())

    def test_palette_sources_keep_their_colour_table(self):
        a, b = self.open_pair("palette")
        ta, tb = a.GetRasterBand(1).GetColorTable(), b.GetRasterBand(1).GetColorTable()
        self.assertIsNotNone(tb)
        self.assertEqual(b.GetRasterBand(1).GetColorInterpretation(), gdal.GCI_PaletteIndex)
        self.assertEqual([tb.GetColorEntry(i) for i in range(256)], [ta.GetColorEntry(i) for i in range(256)])
        _, grey = self.open_pair("utm")
        self.assertIsNone(grey.GetRasterBand(1).GetColorTable())
        _, rgb = self.open_pair("rgb")
        self.assertEqual([rgb.GetRasterBand(i).GetColorInterpretation() for i in (1, 2, 3)],
                         [gdal.GCI_RedBand, gdal.GCI_GreenBand, gdal.GCI_BlueBand])

    def test_the_stored_preview_is_an_overview(self):
        a, b = self.open_pair("large")
        band = b.GetRasterBand(1)
        self.assertEqual(band.GetOverviewCount(), 1)
        ov = band.GetOverview(0)
        self.assertEqual((ov.XSize, ov.YSize), (35, 32))
        # The preview holds the tiles' low-pass bands: the picture shrunk about 32 times, the
        # right way up.
        small = a.GetRasterBand(1).ReadRaster(0, 0, 1100, 1000, 35, 32, resample_alg=gdal.GRIORA_Average)
        got = ov.ReadRaster()
        diff = sum(abs(p - q) for p, q in zip(small, got)) / len(got)
        self.assertLess(diff, 3)
        self.assertIn("Overviews: 35x32", gdal.Info(b))
        _, small_file = self.open_pair("utm")  # too small to have a preview
        self.assertEqual(small_file.GetRasterBand(1).GetOverviewCount(), 0)

    def test_metadata_names_mode_and_source(self):
        b = gdal.Open(self.lossy)
        self.assertEqual(b.GetMetadataItem("COMPRESSION_MODE"), "quality")
        self.assertEqual(b.GetMetadataItem("QUALITY"), "5")
        self.assertEqual(b.GetMetadataItem("SOURCE_FORMAT"), "GeoTIFF")
        self.assertEqual(gdal.Open(self.sources["bmp"][1]).GetMetadataItem("SOURCE_FORMAT"), "BMP")
        self.assertEqual(gdal.Open(self.sources["palette"][1]).GetMetadataItem("SOURCE_FORMAT"), "TIFF")
        # Lossy pixels stay close to the source's.
        a = gdal.Open(self.sources["utm"][0]).ReadRaster()
        got = b.ReadRaster()
        self.assertLess(sum(abs(p - q) for p, q in zip(a, got)) / len(a), 8)

    def test_translate_cuts_a_georeferenced_window(self):
        src, dst = self.sources["utm"]
        out = os.path.join(self.dir, "cut.tif")
        self.assertIsNotNone(gdal.Translate(out, dst, srcWin=[300, 200, 256, 300]))
        expect = os.path.join(self.dir, "cut-expected.tif")
        gdal.Translate(expect, src, srcWin=[300, 200, 256, 300])
        a, b = gdal.Open(expect), gdal.Open(out)
        self.assertEqual(b.ReadRaster(), a.ReadRaster())
        self.assertEqual(b.GetGeoTransform(), a.GetGeoTransform())
        self.assertEqual(b.GetGeoTransform()[0], 500000.0 + 300 * 10.0)

    def test_damaged_files_give_gdal_errors(self):
        with open(self.sources["utm"][1], "rb") as f:
            good = f.read()
        bad = os.path.join(self.dir, "bad.vx")

        def opened(data):
            with open(bad, "wb") as f:
                f.write(data)
            gdal.ErrorReset()
            with quiet_errors():
                return gdal.Open(bad)

        # Cut short, or a directory entry whose tile size breaks the tiling: refused on opening.
        directory = 24 + 112
        broken_dir = bytearray(good)
        broken_dir[directory + 16:directory + 20] = (999).to_bytes(4, "little")
        for data in (good[:30], good[:200], good[:len(good) // 2], bytes(broken_dir)):
            self.assertIsNone(opened(data))
            self.assertIn("Vexlor", gdal.GetLastErrorMsg())
        # Payload bytes overwritten: it opens, and reading the damaged tiles fails or gives
        # other pixels, without a crash.
        rng = random.Random(7)
        for _ in range(20):
            damaged = bytearray(good)
            start = directory + 52 * 6
            for i in range(rng.randrange(1, 40)):
                damaged[rng.randrange(start, len(good))] = rng.getrandbits(8)
            ds = opened(bytes(damaged))
            self.assertIsNotNone(ds)
            with quiet_errors():
                ds.ReadRaster()
        # Not a compressed file at all: not this driver's.
        self.assertIsNone(opened(b"\xaa\x00\x49\x49" + bytes(200)))

    def test_virtual_files_are_read_in_place(self):
        src, dst = self.sources["rgb"]
        with open(dst, "rb") as f:
            data = f.read()
        expected = gdal.Open(src).ReadRaster(100, 200, 300, 50)
        mem = "/vsimem/vexlor/rgb.vx"
        gdal.FileFromMemBuffer(mem, data)
        try:
            ds = gdal.Open(mem)
            self.assertIsNotNone(ds, gdal.GetLastErrorMsg())
            self.assertEqual(ds.GetDriver().ShortName, "Vexlor")
            self.assertEqual(ds.ReadRaster(100, 200, 300, 50), expected)
            self.assertEqual(gdal.Info(ds, format="json")["geoTransform"],
                             gdal.Info(gdal.Open(src), format="json")["geoTransform"])
            ds = None
        finally:
            gdal.Unlink(mem)
        archive = os.path.join(self.dir, "files.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(dst, "inside/rgb.vx")
        ds = gdal.Open("/vsizip/" + archive + "/inside/rgb.vx")
        self.assertIsNotNone(ds, gdal.GetLastErrorMsg())
        self.assertEqual(ds.ReadRaster(100, 200, 300, 50), expected)

    def test_identify_looks_at_the_bytes_not_the_name(self):
        src, dst = self.sources["bmp"]
        renamed = os.path.join(self.dir, "looks-like.tif")
        shutil.copy(dst, renamed)
        ds = gdal.Open(renamed)
        self.assertEqual(ds.GetDriver().ShortName, "Vexlor")
        self.assertNotEqual(gdal.Open(src).GetDriver().ShortName, "Vexlor")


if __name__ == "__main__":
    VEXLOR = sys.argv.pop(1)
    unittest.main()
