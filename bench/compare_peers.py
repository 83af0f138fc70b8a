#!/usr/bin/env python3
"""Whole-process comparison of vexlor with OpenJPEG and Grok on the same 2048 x 2048 grey and
colour images, lossless and at ratio 10, on each thread count asked for (vexlor --threads N,
opj_* -threads N, grk_* -H N), runs interleaved. Prints the median
time of each tool, MB/s of source, compressed size and bits per pixel, peak memory, and at the
end the table of vexlor / peer time ratios (below 1: vexlor is faster).

Time is the process's CPU time (user + system) by default, which a machine shared with other
work disturbs far less than wall time; --wall measures wall time instead. With more than one
thread count, each tool's time on the largest count over its time on the smallest is printed
too: with --wall that is the speed-up threads give (CPU time stays about the same).

/usr/bin/time counts in hundredths of a second, too coarse for jobs of a fifth of a second:
--precise times each process itself (a monotonic clock for wall time, wait4's resource usage
for CPU time; /usr/bin/time still gives the peak memory, and its own start adds about a
millisecond to every run's wall time). --fresh removes each job's output before it runs (untimed), so
that no job pays for the file system dropping the previous run's output when it is replaced
(several milliseconds for a 12 MB file, the same for every thread count).

usage: bench/compare_peers.py [--runs N] [--size S] [--threads 1,2] [--wall] [--precise] [--fresh]
       (after a Release build)
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def output_of(cmd):
    """The file a job writes: the argument after -o, else its last argument."""
    return cmd[cmd.index("-o") + 1] if "-o" in cmd else cmd[-1]


def timed(cmd, wall, precise=False, fresh=False):
    """Runs cmd; returns (seconds, peak resident kB)."""
    if fresh and os.path.exists(output_of(cmd)):
        os.remove(output_of(cmd))
    if precise:
        # Still under /usr/bin/time for the peak memory: a process forked from this script
        # would report this script's own as its floor.
        with tempfile.TemporaryFile() as err:
            start = time.perf_counter()
            p = subprocess.Popen(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL, stderr=err)
            _, status, usage = os.wait4(p.pid, 0)
            elapsed = time.perf_counter() - start
            p.returncode = os.waitstatus_to_exitcode(status)
            err.seek(0)
            text = err.read().decode(errors="replace")
        if p.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(cmd), text))
        return (elapsed if wall else usage.ru_utime + usage.ru_stime), int(text.strip().splitlines()[-1])
    r = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr))
    elapsed, user, system, kb = r.stderr.strip().splitlines()[-1].split()
    return (float(elapsed) if wall else float(user) + float(system)), int(kb)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--size", type=int, default=2048)
    ap.add_argument("--vexlor", default=os.path.join(ROOT, "build", "bin", "vexlor"))
    ap.add_argument("--wall", action="store_true", help="wall time instead of CPU time")
    ap.add_argument("--threads", default="1,2", help="thread counts, comma-separated")
    ap.add_argument("--precise", action="store_true", help="time each process with a monotonic clock and wait4")
    ap.add_argument("--fresh", action="store_true", help="remove each job's output before it runs")
    args = ap.parse_args()
    counts = [int(n) for n in args.threads.split(",")]
    for tool in ("opj_compress", "opj_decompress", "grk_compress", "grk_decompress"):
        if not shutil.which(tool):
            sys.exit("missing %s: run scripts/install-deps.sh bench" % tool)

    work = tempfile.mkdtemp(prefix="vexlor-peers-")
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_mosaic.py"),
                    os.path.join(ROOT, "tests", "data", "images"), work, str(args.size)], check=True)
    S = args.size
    print("image %d x %d, %d runs each, median %s time%s%s, threads %s; load before: %s\n" % (
        S, S, args.runs, "wall" if args.wall else "CPU (user + system)", ", precise" if args.precise else "",
        ", outputs removed before each run" if args.fresh else "", args.threads,
        " ".join("%.2f" % x for x in os.getloadavg())))
    places = 4 if args.precise else 3
    ratios = {}
    tools = ("vexlor", "openjpeg", "grok")
    print("%-22s %-10s %7s %9s %9s %11s %7s %9s" % ("case", "tool", "threads", "time s", "MB/s", "bytes", "bpp",
                                                  "peak MB"))
    for kind, bands in (("grey", 1), ("colour", 3)):
        raw = os.path.join(work, kind + ".raw")
        pnm = os.path.join(work, kind + (".pgm" if bands == 1 else ".ppm"))
        src_bytes = S * S * bands
        for mode, vx_rate, j2k_rate in (("lossless", ["--quality", "10"], []), ("ratio 10", ["--ratio", "10"], ["-r", "10"])):
            geometry = ["--width", str(S), "--height", str(S), "--bands", str(bands)]
            out = lambda n: os.path.join(work, n)
            jobs = {}
            for n in counts:
                th = str(n)
                jobs.update({
                    ("vexlor", "encode", n): [args.vexlor, "mem-compress", "--threads", th] + geometry + vx_rate +
                                             [raw, out("v.vxs")],
                    ("vexlor", "decode", n): [args.vexlor, "mem-decompress", "--threads", th] + geometry +
                                             [out("v.vxs"), out("v.raw")],
                    ("openjpeg", "encode", n): ["opj_compress", "-i", pnm, "-o", out("o.j2k"), "-t", "256,256",
                                                "-threads", th] + j2k_rate,
                    ("openjpeg", "decode", n): ["opj_decompress", "-i", out("o.j2k"), "-o", out("o" + pnm[-4:]),
                                                "-threads", th],
                    ("grok", "encode", n): ["grk_compress", "-i", pnm, "-o", out("g.j2k"), "-t", "256,256",
                                            "-H", th] + j2k_rate,
                    ("grok", "decode", n): ["grk_decompress", "-i", out("g.j2k"), "-o", out("g" + pnm[-4:]),
                                            "-H", th],
                })
            times = {k: [] for k in jobs}
            peak = {k: 0 for k in jobs}
            for _ in range(args.runs):
                for n in counts:
                    for tool in tools:
                        for step in ("encode", "decode"):
                            t, kb = timed(jobs[(tool, step, n)], args.wall, args.precise, args.fresh)
                            times[(tool, step, n)].append(t)
                            peak[(tool, step, n)] = max(peak[(tool, step, n)], kb)
            sizes = {"vexlor": os.path.getsize(out("v.vxs")), "openjpeg": os.path.getsize(out("o.j2k")),
                     "grok": os.path.getsize(out("g.j2k"))}
            med = {k: statistics.median(v) for k, v in times.items()}
            for n in counts:
                for tool in tools:
                    for step in ("encode", "decode"):
                        t = med[(tool, step, n)]
                        print("%-22s %-10s %7d %9.*f %9.1f %11d %7.3f %9.1f" % (
                            "%s %s %s" % (kind, mode, step), tool, n, places, t, src_bytes / 1e6 / max(t, 1e-9),
                            sizes[tool],
                            8.0 * sizes[tool] / (S * S), peak[(tool, step, n)] / 1024.0))
            for step in ("encode", "decode"):
                for n in counts:
                    v = max(med[("vexlor", step, n)], 1e-9)
                    for peer in ("openjpeg", "grok"):
                        ratios[(mode, step, kind, peer, n)] = v / max(med[(peer, step, n)], 1e-9)
                    budget = (src_bytes + sizes["vexlor"]) / 2**20 + 8
                    print("  %s %s %s, %d threads: openjpeg/vexlor %.2fx, grok/vexlor %.2fx; vexlor peak %.1f MB "
                          "(budget %.1f MB)" % (kind, mode, step, n, med[("openjpeg", step, n)] / v,
                                                med[("grok", step, n)] / v, peak[("vexlor", step, n)] / 1024.0,
                                                budget))
                if len(counts) > 1:
                    lo, hi = counts[0], counts[-1]
                    print("  %s %s %s, time on %d threads / on %d: %s" % (
                        kind, mode, step, hi, lo, ", ".join("%s %.3f" % (tool, med[(tool, step, hi)] /
                                                                         max(med[(tool, step, lo)], 1e-9))
                                                            for tool in tools)))
            print()
    for n in counts:
        print("vexlor time / peer time on %d thread(s) (below 1: vexlor is faster), grey / colour" % n)
        print("%-18s %-13s %-13s" % ("", "OpenJPEG", "Grok"))
        for mode in ("lossless", "ratio 10"):
            for step in ("encode", "decode"):
                cells = ["%.2f / %.2f" % (ratios[(mode, step, "grey", peer, n)], ratios[(mode, step, "colour", peer, n)])
                         for peer in ("openjpeg", "grok")]
                print("%-18s %-13s %-13s" % ("%s %s" % (mode, step), cells[0], cells[1]))
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
