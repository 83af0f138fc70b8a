#!/usr/bin/env python3
"""Streaming compression of large GeoTIFFs, whole process, side by side with GDAL's JPEG 2000
path and opj_compress, and with vexlor's own in-memory path on the same pixels.

Builds (in a temporary folder, not committed) a 16384 x 16384 8-bit and a 12000 x 12000 24-bit
GeoTIFF from mosaics of the bundled photos, then for each thread count asked for reports wall
time, MB/s of source and peak resident memory of:
  vexlor compress --quality 10 (streamed, lossless) and vexlor decompress, with --threads N,
  vexlor mem-compress / mem-decompress on the same pixels as a raw file, with --threads N,
  gdal_translate --config GDAL_NUM_THREADS N -of JP2OpenJPEG -co REVERSIBLE=YES -co QUALITY=100, and
  the same JPEG 2000 file decoded back to a GeoTIFF by gdal_translate with GDAL_NUM_THREADS N,
  opj_compress -threads N (256 x 256 tiles, lossless) and opj_decompress -threads N;
and each job's time on the largest count over its time on the smallest. Each job's output is
removed before it runs (untimed): replacing a file drops the old one's pages on the way out,
about 0.2 s for a 120 MB streamed file and 0.25 s for a 268 MB TIFF here, which would fall on
every thread count but the first. --runs N runs every job N times, the thread counts taking
turns, and reports the median time (and the largest peak).

Then (or alone, with --tiled-only) the GeoTIFF most pipelines write: the grey mosaic as a tiled
(256 x 256) Deflate GeoTIFF, read through libtiff a row of tiles at a time; its streamed
compression must stay within 64 MB of peak resident memory.

usage: bench/compare_streaming.py [--grey-size N] [--colour-size N] [--threads 1,2] [--runs N]
                                 [--skip-peers] [--kinds grey,colour] [--tiled-only]
needs: scripts/install-deps.sh bench (gdal-bin, libopenjp2-tools, time)
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VEXLOR = os.path.join(ROOT, "build", "bin", "vexlor")


def output_of(cmd):
    """The file a job writes: the argument after -o, else its last argument."""
    return cmd[cmd.index("-o") + 1] if "-o" in cmd else cmd[-1]


def timed(cmd, env=None):
    if os.path.exists(output_of(cmd)):
        os.remove(output_of(cmd))
    r = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True, env=env)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr[-2000:]))
    secs, kb = r.stderr.strip().splitlines()[-1].split()
    return float(secs), int(kb) / 1024.0


def tiled_deflate(work, size):
    """A tiled Deflate GeoTIFF streams with a bounded peak memory, whatever its size."""
    d = os.path.join(work, "tiled")
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_mosaic.py"),
                    os.path.join(ROOT, "tests", "data", "images"), d, str(size)], check=True)
    tif = os.path.join(d, "tiled.tif")
    subprocess.run(["gdal_translate", "-q", "-of", "GTiff", "-a_srs", "EPSG:32633", "-a_ullr", "500000", "4650000",
                    str(500000 + size), str(4650000 - size), "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE",
                    os.path.join(d, "grey.pgm"), tif], check=True)
    for name in os.listdir(d):
        if name != "tiled.tif":
            os.remove(os.path.join(d, name))
    t, mb = timed([VEXLOR, "compress", "--quality", "10", tif, os.path.join(d, "t.vxl")])
    verdict = "within" if mb <= 64 else "OVER"
    print("grey    %6d  %-30s %8.2f s %8.1f MB/s %9.1f MB peak (%s the 64 MB bound)" % (
        size, "vexlor compress (tiled Deflate)", t, size * size / 1e6 / max(t, 1e-9), mb, verdict), flush=True)
    shutil.rmtree(d)
    if mb > 64:
        sys.exit(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--grey-size", type=int, default=16384)
    ap.add_argument("--colour-size", type=int, default=12000)
    ap.add_argument("--skip-peers", action="store_true")
    ap.add_argument("--threads", default="1,2", help="thread counts, comma-separated")
    ap.add_argument("--runs", type=int, default=1, help="runs of every job, thread counts taking turns")
    ap.add_argument("--tiled-only", action="store_true")
    ap.add_argument("--kinds", default="grey,colour", help="which mosaics, comma-separated")
    args = ap.parse_args()
    counts = [int(n) for n in args.threads.split(",")]
    print("load before: %s" % " ".join("%.2f" % x for x in os.getloadavg()), flush=True)
    work = tempfile.mkdtemp(prefix="vexlor-stream-bench-")
    try:
        rows = []
        wanted = args.kinds.split(",")
        kinds = () if args.tiled_only else tuple(k for k in (("grey", args.grey_size, 1),
                                                             ("colour", args.colour_size, 3)) if k[0] in wanted)
        for kind, size, bands in kinds:
            d = os.path.join(work, kind)
            subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_mosaic.py"),
                            os.path.join(ROOT, "tests", "data", "images"), d, str(size)], check=True)
            pnm = os.path.join(d, "grey.pgm" if bands == 1 else "colour.ppm")
            raw = os.path.join(d, kind + ".raw")
            tif = os.path.join(d, "source.tif")
            subprocess.run(["gdal_translate", "-q", "-of", "GTiff", "-a_srs", "EPSG:4326", "-a_ullr", "0", "10", "10",
                            "0", "-co", "TILED=NO", pnm, tif], check=True)
            src_mb = size * size * bands / 1e6
            out = lambda n: os.path.join(d, n)
            geometry = ["--width", str(size), "--height", str(size), "--bands", str(bands)]
            times, peaks = {}, {}

            def jobs_for(n):
                th = str(n)
                jobs = [
                    ("vexlor compress (streamed)", [VEXLOR, "compress", "--threads", th, "--quality", "10", tif,
                                                    out("s.vxl")]),
                    ("vexlor decompress (streamed)", [VEXLOR, "decompress", "--threads", th, out("s.vxl"),
                                                      out("back.tif")]),
                    ("vexlor mem-compress", [VEXLOR, "mem-compress", "--threads", th] + geometry +
                     ["--quality", "10", raw, out("m.vxs")]),
                    ("vexlor mem-decompress", [VEXLOR, "mem-decompress", "--threads", th] + geometry +
                     [out("m.vxs"), out("m.raw")]),
                ]
                if not args.skip_peers:
                    jobs += [
                        ("gdal JP2OpenJPEG", ["gdal_translate", "-q", "--config", "GDAL_NUM_THREADS", th, "-of",
                                              "JP2OpenJPEG", "-co", "REVERSIBLE=YES", "-co", "QUALITY=100", tif,
                                              out("g.jp2")]),
                        ("gdal JP2OpenJPEG cache 64", ["gdal_translate", "-q", "--config", "GDAL_NUM_THREADS", th,
                                                       "--config", "GDAL_CACHEMAX", "64", "-of", "JP2OpenJPEG", "-co",
                                                       "REVERSIBLE=YES", "-co", "QUALITY=100", tif, out("g2.jp2")]),
                        ("gdal JP2OpenJPEG decompress", ["gdal_translate", "-q", "--config", "GDAL_NUM_THREADS", th,
                                                         "-of", "GTiff", out("g.jp2"), out("gback.tif")]),
                        ("opj_compress", ["opj_compress", "-i", pnm, "-o", out("o.j2k"), "-t", "256,256", "-threads",
                                          th]),
                        ("opj_decompress", ["opj_decompress", "-i", out("o.j2k"), "-o", out("oback" + pnm[-4:]),
                                            "-threads", th]),
                    ]
                return jobs

            for run in range(args.runs):
                for n in counts:
                    for name, cmd in jobs_for(n):
                        t, mb = timed(cmd)
                        times.setdefault((name, n), []).append(t)
                        peaks[(name, n)] = max(peaks.get((name, n), 0.0), mb)
                        if args.runs > 1:
                            print("  run %d: %-30s %2d thr %8.2f s %9.1f MB peak" % (run + 1, name, n, t, mb),
                                  flush=True)
                    if run == 0 and os.path.exists(out("m.raw")):
                        same = subprocess.run(["cmp", "-s", raw, out("m.raw")]).returncode == 0
                        print("  in-memory round trip exact, %d threads: %s" % (n, same), flush=True)
            results = {k: (statistics.median(v), peaks[k]) for k, v in times.items()}
            for n in counts:
                for name, _ in jobs_for(n):
                    t, mb = results[(name, n)]
                    rows.append((kind, size, name, n, t, src_mb / max(t, 1e-9), mb))
                    print("%-7s %6d  %-30s %2d thr %8.2f s %8.1f MB/s %9.1f MB peak" % rows[-1], flush=True)
                vs, vm = results[("vexlor compress (streamed)", n)]
                ms, _ = results[("vexlor mem-compress", n)]
                print("  %d threads: streamed / in-memory compress time: %.2f" % (n, vs / max(ms, 1e-9)))
                if not args.skip_peers:
                    gs, gm = results[("gdal JP2OpenJPEG", n)]
                    print("  %d threads: gdal / vexlor: time %.2fx, peak memory %.2fx" % (
                        n, gs / max(vs, 1e-9), gm / max(vm, 1e-9)))
                    os_, om = results[("opj_compress", n)]
                    print("  %d threads: opj_compress / vexlor: time %.2fx, peak memory %.2fx" % (
                        n, os_ / max(vs, 1e-9), om / max(vm, 1e-9)))
            if len(counts) > 1:
                lo, hi = counts[0], counts[-1]
                for name in sorted({k[0] for k in results}):
                    print("  %s: time on %d threads / on %d: %.2f" % (
                        name, hi, lo, results[(name, hi)][0] / max(results[(name, lo)][0], 1e-9)))
            shutil.rmtree(d)
        tiled_deflate(work, args.grey_size)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
