#!/usr/bin/env python3
"""Side-by-side decoding time of vexlor's baseline JPEG decoder and libjpeg-turbo's
`djpeg -dct int` on one 2048 x 2048 4:2:0 photo mosaic (cjpeg -quality 90), in one run.

Prints the in-process times from jpeg_bench (ours and libjpeg-turbo's library with the same
integer IDCT) and the times of whole djpeg processes writing to /dev/null, each as median wall
time and median CPU time (the CPU time is the steadier one on a shared machine), with the
ratios ours / libjpeg-turbo.

usage: bench/jpeg_compare.py [--runs N] [--bench build/bin/jpeg_bench] [--keep DIR]
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--bench", default=os.path.join(ROOT, "build", "bin", "jpeg_bench"))
    ap.add_argument("--keep", help="folder to keep the mosaic in")
    args = ap.parse_args()
    for tool in ("cjpeg", "djpeg"):
        if not shutil.which(tool):
            sys.exit("missing %s: run scripts/install-deps.sh bench" % tool)
    if not os.path.exists(args.bench):
        sys.exit("missing %s: build the benchmarks first" % args.bench)

    work = args.keep or tempfile.mkdtemp(prefix="vexlor-jpeg-")
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_mosaic.py"),
                    os.path.join(ROOT, "tests", "data", "images"), work, "2048"], check=True)
    jpeg = os.path.join(work, "mosaic-2048-420.jpg")
    subprocess.run(["cjpeg", "-quality", "90", "-sample", "2x2", "-outfile", jpeg,
                    os.path.join(work, "colour.ppm")], check=True)
    print("input %s: 2048 x 2048, 4:2:0, quality 90, %d bytes\n" % (jpeg, os.path.getsize(jpeg)))

    env = dict(os.environ, VEXLOR_JPEG_BENCH_FILE=jpeg)
    r = subprocess.run([args.bench, "--benchmark_format=json", "--benchmark_repetitions=%d" % args.runs,
                        "--benchmark_report_aggregates_only=true"],
                       env=env, stdout=subprocess.PIPE, check=True, text=True)
    wall, cpu = {}, {}
    for b in json.loads(r.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
            wall[b["run_name"]] = b["real_time"] * scale
            cpu[b["run_name"]] = b["cpu_time"] * scale

    walls, cpus = [], []
    for _ in range(args.runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        subprocess.run(["djpeg", "-dct", "int", "-outfile", os.devnull, jpeg], check=True)
        walls.append((time.perf_counter() - t0) * 1000)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append((after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000)
    wall["djpeg"], cpu["djpeg"] = statistics.median(walls), statistics.median(cpus)

    rows = (("vexlor decodeJpegFile, in process", "BM_DecodeJpegFile"),
            ("libjpeg-turbo JDCT_ISLOW, in process", "BM_LibjpegTurboIslow"),
            ("djpeg -dct int, whole process", "djpeg"))
    print("%-40s %10s %10s" % ("decoder (median of %d)" % args.runs, "wall ms", "CPU ms"))
    for label, key in rows:
        print("%-40s %10.2f %10.2f" % (label, wall[key], cpu[key]))
    print()
    ours = "BM_DecodeJpegFile"
    for label, key in (("libjpeg-turbo in process", "BM_LibjpegTurboIslow"), ("djpeg -dct int process", "djpeg")):
        print("ratio vexlor / %-26s wall %.2f   CPU %.2f" % (label + ":", wall[ours] / wall[key], cpu[ours] / cpu[key]))
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
