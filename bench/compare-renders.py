#!/usr/bin/env python3
"""Renders each unit alone on each demo loop at 44.1 and 48 kHz with two builds of
kolmrack-render and reports, per unit and loop, whether the outputs are bit-identical
or how far apart they are, in dB of the difference relative to the old output.

    bench/compare-renders.py OLD-RENDER NEW-RENDER [--units BRASKEN,QUISK] [--jobs 6]

OLD-RENDER and NEW-RENDER are kolmrack-render binaries (say, one built from main and
one from a work branch). The loops are the built demo loops in assets/demo-loops/;
the 48 kHz inputs are made from them with sox. Exits with 1 when any pair differs by
-100 dB or more. Run by hand: it is not a test.
"""

import argparse
import array
import concurrent.futures
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import wave

LIMIT_DB = -100.0
RATES = (44100, 48000)


def msgs(unit, *pairs):
    """--msg arguments for one unit: (index, value) pairs."""
    return [a for index, value in pairs for a in ("--msg", "%s:%d=%g" % (unit, index, value))]


# Each unit alone, with settings that switch on the paths its defaults leave idle.
# (name, --chain, extra arguments)
VARIANTS = [
    ("BRASKEN", "BRASKEN", []),
    ("BRASKEN hot", "BRASKEN", ["--set", "braskenHeat=0.8", "--set", "braskenAlloy=1", "--set", "braskenQuench=0.8"]),
    ("DOVREL", "DOVREL", []),
    ("DOVREL pings", "DOVREL", ["--set", "dovrelKick=1", "--set", "dovrelSnare=0.5", "--set", "dovrelHats=0"]),
    ("DOVREL deep", "DOVREL", ["--set", "dovrelDepth=0.8", "--set", "dovrelPressure=0.9", "--set", "dovrelHull=0.7"]),
    ("TAMSEL", "TAMSEL", []),
    ("TAMSEL wide", "TAMSEL", ["--set", "tamselTilt=1", "--set", "tamselBodyW=1", "--set", "tamselAirR=0",
                               "--set", "tamselSun=0.9", "--set", "tamselMix=0.7"]),
    ("QUISK", "QUISK", []),
    ("QUISK wide", "QUISK", ["--set", "quiskBrush=1", "--set", "quiskRings=0.9", "--set", "quiskTime=0"]),
    ("VARDLE", "VARDLE", []),
    ("VARDLE redshift", "VARDLE", ["--set", "vardleRedshift=0.6", "--set", "vardleTide=0.667", "--set", "vardleMass=0.9"]),
    ("VARDLE hold", "VARDLE", ["--set", "vardleHold=1", "--set", "vardleSmear=0.8"]),
    ("SELWICK", "SELWICK", []),
    ("SELWICK bands", "SELWICK", ["--set", "selwickHpOn=1", "--set", "selwickLowOn=1", "--set", "selwickLow=0.7",
                                  "--set", "selwickMidOn=1", "--set", "selwickMid=0.3", "--set", "selwickHighOn=1",
                                  "--set", "selwickHigh=0.65", "--set", "selwickOut=0.6"]),
    ("NETTICK", "NETTICK", []),
    ("NETTICK hard", "NETTICK", ["--set", "nettickThresh=0.2", "--set", "nettickRatio=0.8", "--set", "nettickKnee=0"]),
    ("FOSKER", "FOSKER", []),
    ("FOSKER hot", "FOSKER", ["--set", "foskerDrive=0.9", "--set", "foskerBias=0.7", "--set", "foskerCab=0.333"]),
    ("FOSKER bass", "FOSKER", ["--set", "foskerBass=0.8", "--set", "foskerTone=0.2"]),
    ("LUMBREL", "LUMBREL", []),
    ("HARRICK", "HARRICK", []),
    ("HARRICK wah", "HARRICK", ["--set", "harrickChatter=0.5", "--set", "harrickMix=0.6", "--set", "harrickGrowl=0.8"]),
    ("CABBON", "CABBON", []),
    ("TOSSEL EFX", "TOSSEL EFX", []),
    ("TOSSEL EFX pads", "TOSSEL EFX", [a for pad in ("Filter", "Echo", "Gate", "Wobble", "Space", "Crush", "Swirl")
                                       for a in ("--set", "tosselfx%sOn=1" % pad)]),
    ("HALVERN", "HALVERN", ["--msg", "HALVERN:5=60"]),
    ("ZEPHRIN", "ZEPHRIN", ["--msg", "ZEPHRIN:22=0.8"]),
    ("BRANNOW", "BRANNOW", ["--msg", "BRANNOW:23=0.6"]),
    ("SKERRIN", "SKERRIN", ["--msg", "SKERRIN:3=0.8"]),
    # The four units' heavy paths, as the benchmarks run them, and the modes beside them.
    ("HALVERN mp3", "HALVERN", msgs("HALVERN", (25, 4), (26, 1), (27, 0.5), (28, 0.5))),
    ("HALVERN mp3 throw", "HALVERN", msgs("HALVERN", (25, 4), (26, 1), (27, 0.3), (36, 1), (35, 0), (37, 0.6),
                                           (24, 40))),
    ("HALVERN sections", "HALVERN", msgs("HALVERN", (25, 4), (26, 1), (27, 0.5), (28, 0.5), (1, 4), (3, -3),
                                          (5, 40), (6, 1), (7, 12), (8, 30000), (11, 40), (9, 12000), (12, -18),
                                          (13, 4), (16, 50), (17, -30), (18, 60), (20, 90), (21, 12), (24, 50),
                                          (36, 1), (35, 1), (32, 0.7))),
    ("HALVERN vinyl", "HALVERN", msgs("HALVERN", (25, 1), (26, 1), (27, 0.7), (29, 1), (36, 1), (35, 0), (18, 30),
                                       (5, 70), (6, 0), (37, 0.6))),
    ("HALVERN disc", "HALVERN", msgs("HALVERN", (25, 3), (26, 1), (27, 0.9), (36, 1), (35, 3), (5, 80), (6, 3),
                                      (14, 2), (12, -24), (13, 8), (17, 60), (1010, 6), (1011, 4), (1015, 1))),
    ("HALVERN cassette", "HALVERN", msgs("HALVERN", (25, 2), (26, 1), (27, 0.8), (29, 1), (36, 1), (35, 2), (6, 2),
                                          (5, 55), (18, 80), (22, 20), (1000, 4))),
    ("HALVERN acetate", "HALVERN", msgs("HALVERN", (25, 0), (26, 0.8), (27, 0.6), (29, 0.5), (5, 30), (6, 1),
                                         (7, 6), (8, 11025), (1010, 6), (1011, 6))),
    ("HALVERN stream", "HALVERN", msgs("HALVERN", (25, 5), (26, 1), (0, 6), (18, 40), (23, -3))),
    ("ZEPHRIN echoes", "ZEPHRIN", msgs("ZEPHRIN", *[(b * 22 + k, v) for b in range(4)
                                                      for k, v in ((7, 0.5), (11, b % 2), (13, 0.3))])),
    ("ZEPHRIN colours", "ZEPHRIN", msgs("ZEPHRIN", (1, 1), (23, 2), (44, 0), (0, 0.6), (22, 0.8), (44 + 2, 0.9),
                                         (66 + 3, 0.1), (26, 0.8), (48, 0.2), (28, 0.7), (89, 0.6), (97, 0.7),
                                         (29, 1), (31, 0.4), (96, 0.2), (94, 0.9))),
    # All four bands Warm with their punch shaping (and a band delayed): the glow and the
    # followers apart; an echo with wow on every band.
    ("ZEPHRIN punch", "ZEPHRIN", msgs("ZEPHRIN", (2, 0.85), (22 + 3, 0.2), (66 + 2, 0.3), (89, 0.4), (93, 0.6),
                                       *[(b * 22 + 7, 0.4) for b in range(4)])),
    ("BRANNOW heavy", "BRANNOW", msgs("BRANNOW", (0, 0), (1, 0.6), (5, 0.8), (6, 0.8), (7, 0.6), (9, 2), (12, 0.5),
                                       (15, 2), (17, 0.6), (21, 0.7), (22, 1), (23, 0.5), (25, 0.8))),
    ("BRANNOW disc", "BRANNOW", msgs("BRANNOW", (0, 3), (1, 0.5), (6, 0.9), (24, 2), (23, 0.7), (15, 3), (13, 1),
                                      (17, 0.5), (18, 5), (4, 2))),
    ("BRANNOW super", "BRANNOW", msgs("BRANNOW", (0, 2), (6, 1), (5, 0.5), (24, 1), (23, 0.9), (15, 0), (8, 0),
                                       (9, 1), (25, 0.5))),
    ("SKERRIN split", "SKERRIN", msgs("SKERRIN", (20, 1), (7, 3), (0, 0.3), (1, 0.7), (2, 0.6), (3, 0.8), (6, 0.8))),
    ("SKERRIN kit", "SKERRIN", msgs("SKERRIN", (7, 4), (0, 0.1), (1, 0.9), (4, 0.2), (5, 0.9), (21, 0.6),
                                     (12, 0.1), (16, 0.9), (17, 0.1))),
    ("OMBRY", "OMBRY", ["--msg", "OMBRY:1000=1", "--msg", "OMBRY:12=1", "--msg", "OMBRY:8=0.7"]),
    ("OMBRY canyon", "OMBRY", ["--msg", "OMBRY:1000=1", "--msg", "OMBRY:4=2", "--msg", "OMBRY:8=0.7"]),
    ("OMBRY echo", "OMBRY", ["--msg", "OMBRY:1000=1", "--msg", "OMBRY:4=1", "--msg", "OMBRY:8=0.7", "--msg", "OMBRY:5=0.8"]),
    ("RAVELO", "RAVELO", [a for i, v in ((1, 0.6), (2, 0.5), (3, 0.6), (4, 0), (5, 0.7), (7, 4), (14, 0.3),
                                         (22, 1), (38, 0.8), (32, 1), (48, 0.8))
                          for a in ("--msg", "RAVELO:%d=%g" % (i, v))]),
    ("RAVELO plain", "RAVELO", []),
    ("RAVELO frozen", "RAVELO", msgs("RAVELO", (3, 0.9), (5, 0.3), (2, 0.8), (54, 1))),
    ("empty chain", "", []),
]


def read_pcm(path):
    """The samples of a 24-bit PCM WAV as integers, and its rate."""
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 3:
            raise SystemExit("%s: expected 24-bit PCM" % path)
        data = w.readframes(w.getnframes())
        rate = w.getframerate()
    wide = bytearray(len(data) // 3 * 4)
    wide[1::4] = data[0::3]
    wide[2::4] = data[1::3]
    wide[3::4] = data[2::3]
    return array.array("i", bytes(wide)), rate  # each sample x 256, sign kept


def difference_db(old_path, new_path):
    """None when bit-identical, else the difference in dB relative to the old signal."""
    with open(old_path, "rb") as a, open(new_path, "rb") as b:
        if a.read() == b.read():
            return None
    old, _ = read_pcm(old_path)
    new, _ = read_pcm(new_path)
    if len(old) != len(new):
        return math.inf
    signal = math.fsum(float(x) * x for x in old)
    noise = math.fsum(float(x - y) * (x - y) for x, y in zip(old, new))
    if noise == 0.0:
        return None
    if signal == 0.0:
        return math.inf
    return 10.0 * math.log10(noise / signal)


def render(binary, source, bpm, chain, extra, out):
    command = [binary, source, "--chain", chain, "--bpm", str(bpm), "--out", out] + extra
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(command), result.stderr.strip()))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--loops", default=os.path.join(root, "assets", "demo-loops"))
    parser.add_argument("--units", help="comma-separated variant names (default: all)")
    parser.add_argument("--jobs", type=int, default=6)
    args = parser.parse_args()

    variants = VARIANTS
    if args.units:
        wanted = [u.strip().upper() for u in args.units.split(",")]
        variants = [v for v in VARIANTS if v[0].upper() in wanted or v[1].upper() in wanted]

    loops = sorted(f for f in os.listdir(args.loops) if f.endswith(".wav"))
    if not loops:
        raise SystemExit("no demo loops in %s (build first)" % args.loops)
    if shutil.which("sox") is None:
        raise SystemExit("sox is needed for the 48 kHz inputs (apt-get install sox)")

    work = tempfile.mkdtemp(prefix="kolm-compare-")
    try:
        inputs = []  # (loop name, rate, path, bpm)
        for name in loops:
            bpm = int(re.search(r"-(\d+)-", name).group(1))
            source = os.path.join(args.loops, name)
            for rate in RATES:
                path = source
                if rate != 44100:
                    path = os.path.join(work, "%d-%s" % (rate, name))
                    subprocess.run(["sox", "-D", source, "-b", "24", path, "rate", "-v", str(rate)], check=True)
                inputs.append((name.split("-")[0], rate, path, bpm))

        jobs = []
        for vi, (label, chain, extra) in enumerate(variants):
            for li, (loop, rate, path, bpm) in enumerate(inputs):
                pair = [os.path.join(work, "%d-%d-%s.wav" % (vi, li, side)) for side in ("old", "new")]
                jobs.append((label, loop, rate, path, bpm, chain, extra, pair))

        def run(job):
            label, loop, rate, path, bpm, chain, extra, pair = job
            render(args.old, path, bpm, chain, extra, pair[0])
            render(args.new, path, bpm, chain, extra, pair[1])
            result = difference_db(*pair)
            for p in pair:
                os.remove(p)
            return result

        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(run, jobs))

        worst = -math.inf
        rows = {}
        for job, result in zip(jobs, results):
            label, loop, rate = job[0], job[1], job[2]
            rows.setdefault(label, []).append((loop, rate, result))
        for label, cells in rows.items():
            identical = sum(1 for c in cells if c[2] is None)
            differing = [c for c in cells if c[2] is not None]
            line = "%-16s %2d/%d bit-identical" % (label, identical, len(cells))
            if differing:
                top = max(differing, key=lambda c: c[2])
                worst = max(worst, top[2])
                line += "; worst %.1f dB (%s, %d Hz)" % (top[2], top[0], top[1])
                line += "  " + " ".join("%s@%d:%.0f" % (c[0][:8], c[1] // 1000, c[2]) for c in differing)
            print(line)
        if worst == -math.inf:
            print("all %d renders bit-identical" % len(results))
        else:
            print("largest difference: %.1f dB relative to the signal (limit %.0f dB)" % (worst, LIMIT_DB))
        return 1 if worst >= LIMIT_DB else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
