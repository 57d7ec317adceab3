#!/usr/bin/python3
"""The benchmark report: runs every benchmark executable of a bench build, pairs each
measurement with its floor or peer from the same run, and writes one table (Markdown, on
stdout and in docs/benchmarks.md), a bar chart of the ratios with the goal lines
(docs/benchmarks.png, drawn by gnuplot) and the table in README.md's Performance section.

Standard library only. scripts/bench-report.sh builds the bench preset and calls this.

Every figure is the median real time of the repetitions of a benchmark; the ratio is the
median of the measurement over the median of its floor, both from the same executable and
the same run (repetitions interleaved in random order, so a change of load on a shared
machine touches a floor and its measurement alike).
"""

import argparse
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

# Which benchmark is measured against which, in one place. Each entry: the measurement's
# function name, the function name of its floor or peer in the same executable, the goal
# (the largest ratio that is acceptable; None where none is set), and what the two rows
# measure. A measurement may appear more than once (one floor and several peers).
# Benchmarks with arguments are paired argument by argument ("BM_InterpretPacket/4096"
# with "BM_Memcpy/4096"); a floor without arguments serves every argument.
#
# Not listed here, the naming convention of bench/README.md applies: "BM_XFloor" is the
# floor of "BM_X" in the same executable, without a goal. Benchmarks that are neither
# paired nor a floor are listed on their own, so a new one shows up before it is mapped.
PAIRS = [
    # system
    ("BM_NamedMutex", "BM_BareKernelLock", 1.5,
     "named Mutex acquire + release", "bare kernel lock + unlock of the same lock file"),
    # logging
    ("BM_Record", "BM_RecordFloor", 1.3,
     "one log record", "bare open + append + close of the file under the same named mutex"),
    ("BM_GateNoLogger", "BM_GateNoLoggerFloor", 2.0,
     "isLogging without a logger", "a pointer test"),
    ("BM_GateOff", "BM_GateOffFloor", 1.5,
     "isLogging with logging off", "one bare open + close of the module's Local key"),
    # config
    ("BM_RegistryKey64OpenClose", "BM_FloorKeyLookup", 2.0,
     "RegistryKey64 open + close", "bare prepared SQLite point lookup of the key"),
    ("BM_BasicSettings64GetDwordOrDefault", "BM_FloorValueLookup", 3.0,
     "BasicSettings64::getDwordOrDefault", "bare prepared SQLite point lookup of the value"),
    ("BM_SettingsGetDwordOrDefault", "BM_FloorValueLookup", 3.0,
     "Settings::getDwordOrDefault", "bare prepared SQLite point lookup of the value"),
    # elements
    ("BM_Summarize", "BM_ExpatFloor", 1.5,
     "summarizeMessage", "Expat: create, one XML_Parse without handlers, free"),
    ("BM_Summarize", "BM_Libxml2", None, "summarizeMessage", "libxml2 xmlReadMemory (peer)"),
    ("BM_Summarize", "BM_Pugixml", None, "summarizeMessage", "pugixml load_buffer (peer)"),
    # commands (64 KiB of bytes from 128 KiB of hexadecimal text)
    ("BM_DecodeHex", "BM_PlainHexDecode", None,
     "PropertyText::decodeHex", "plain hex decode of the same digits"),
    ("BM_GetByteArray", "BM_PlainHexDecode", None,
     "PropertyText::getByteArray (find + decode)", "plain hex decode of the same digits"),
    ("BM_CommandFromText", "BM_PlainHexDecode", None,
     "Command(text)", "plain hex decode of the same digits"),
    ("BM_CreateCommand", "BM_PlainHexDecode", 1.5,
     "createCommand through the command manager", "plain hex decode of the same digits"),
    # plugin
    ("BM_InterpretPacket", "BM_Memcpy", 3.0,
     "interpretPacket into the host's target", "memcpy of the same bytes"),
]

FLOOR_SUFFIX = "Floor"

# Parts of a run name that Google Benchmark adds for options, not arguments.
OPTION_PART = re.compile(r"^(min_time|min_warmup_time|repeats|iterations):")

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def log(message):
    print(message, file=sys.stderr, flush=True)


def find_executables(build):
    """Every executable directly in a subfolder of <build>/bench, by folder then name."""
    found = []
    root = build / "bench"
    if not root.is_dir():
        return found
    for folder in sorted(p for p in root.iterdir() if p.is_dir() and p.name != "CMakeFiles"):
        for entry in sorted(folder.iterdir()):
            if entry.is_file() and os.access(entry, os.X_OK) and not entry.name.endswith((".so", ".dll")):
                found.append(entry)
    return found


def run_executable(exe, json_path, log_path, repetitions, min_time):
    args = [str(exe), f"--benchmark_repetitions={repetitions}",
            "--benchmark_enable_random_interleaving=true",
            f"--benchmark_out={json_path}", "--benchmark_out_format=json"]
    if min_time:
        args.append(f"--benchmark_min_time={min_time}")
    # A store, an all-users directory and a shared-memory directory of the run's own, for
    # any benchmark that does not make its own: none touches the machine's.
    with tempfile.TemporaryDirectory(prefix="objstore-bench-report-") as scratch:
        env = dict(os.environ)
        env["OBJSTORE_REGISTRY"] = os.path.join(scratch, "registry.db")
        env["ALLUSERSPROFILE"] = os.path.join(scratch, "allusers")
        env["OBJSTORE_SHM_DIR"] = os.path.join(scratch, "shm")
        os.makedirs(env["ALLUSERSPROFILE"])
        os.makedirs(env["OBJSTORE_SHM_DIR"])
        with open(log_path, "w") as out:
            return subprocess.run(args, stdout=out, stderr=subprocess.STDOUT, env=env, cwd=scratch).returncode


def split_name(run_name):
    """('BM_X', 'arg/arg') from a run name, without the option parts."""
    parts = [p for p in run_name.split("/") if not OPTION_PART.match(p)]
    return parts[0], "/".join(parts[1:])


def read_results(json_path):
    """{(function, args): result} in the order of first appearance; result holds the median
    time in ns, the number of repetitions, an error text and the 'bytes' counter."""
    with open(json_path) as f:
        document = json.load(f)
    runs = {}
    for b in document.get("benchmarks", []):
        key = split_name(b.get("run_name", b["name"]))
        r = runs.setdefault(key, {"times": [], "median": None, "error": None, "bytes": None, "count": 0})
        if b.get("error_occurred"):
            r["error"] = b.get("error_message") or "error"
            continue
        scale = UNIT_NS.get(b.get("time_unit", "ns"), 1.0)
        if "bytes" in b and r["bytes"] is None:
            r["bytes"] = b["bytes"]
        if b.get("run_type", "iteration") == "iteration":
            r["times"].append(b["real_time"] * scale)
        elif b.get("aggregate_name") == "median":
            r["median"] = b["real_time"] * scale
            r["count"] = b.get("repetitions", 0)
    for r in runs.values():
        # The median of the repetitions themselves where they were reported; the library's
        # median aggregate where only aggregates were.
        if r["times"]:
            r["median"] = statistics.median(r["times"])
            r["count"] = len(r["times"])
    return runs, document.get("context", {})


def natural(text):
    """Sort key that orders "2" before "10"."""
    return [(0, int(p), "") if p.isdigit() else (1, 0, p) for p in re.split(r"(\d+)", text)]


def pair_rows(folder, runs):
    """The table rows of one executable: explicit pairs, then the naming convention, then
    whatever is left on its own."""
    functions = {}
    for key in runs:
        functions.setdefault(key[0], []).append(key[1])
    rows = []
    used = set()

    def floor_key(floor, args):
        if (floor, args) in runs:
            return (floor, args)
        if (floor, "") in runs:
            return (floor, "")
        return None

    def add(measure, pairs):
        # Argument by argument, each with all its floors and peers in turn.
        for args in sorted(functions.get(measure, []), key=natural):
            for floor, goal, what, against in pairs:
                fkey = floor_key(floor, args)
                if fkey is None:
                    continue
                rows.append({"folder": folder, "measure": (measure, args), "floor": fkey, "goal": goal,
                             "what": what, "against": against})
                used.add((measure, args))
                used.add(fkey)

    listed = {}
    for measure, floor, goal, what, against in PAIRS:
        listed.setdefault(measure, []).append((floor, goal, what, against))
    for measure, pairs in listed.items():
        add(measure, pairs)
    for function in functions:
        if function in listed or function.endswith(FLOOR_SUFFIX):
            continue
        if function + FLOOR_SUFFIX in functions:
            add(function, [(function + FLOOR_SUFFIX, None, "", "")])
    for key in sorted(runs, key=lambda k: (k[0], natural(k[1]))):
        if key not in used:
            rows.append({"folder": folder, "measure": key, "floor": None, "goal": None, "what": "", "against": ""})
    for row in rows:
        row["m"] = runs[row["measure"]]
        row["f"] = runs[row["floor"]] if row["floor"] else None
        m, f = row["m"], row["f"]
        row["ratio"] = None
        if f and m["median"] and f["median"] and not m["error"] and not f["error"]:
            row["ratio"] = m["median"] / f["median"]
    return rows


def format_time(ns):
    if ns is None:
        return "—"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def display_name(key, result):
    function, args = key
    name = function + ("/" + args if args else "")
    if result and result.get("bytes"):
        name += f" ({int(result['bytes'])} B)"
    return name


def verdict(row):
    if row["goal"] is None:
        return ""
    if row["ratio"] is None:
        return "**no figure**"
    return "met" if row["ratio"] <= row["goal"] else "**not met**"


def cell(result):
    if result is None:
        return "—"
    if result["error"]:
        return "error: " + result["error"]
    return format_time(result["median"])


def markdown_table(rows):
    lines = ["| Bench | Measurement | Time | Floor or peer | Floor time | Ratio | Goal | |",
             "| --- | --- | ---: | --- | ---: | ---: | ---: | --- |"]
    for row in rows:
        measure = f"`{display_name(row['measure'], row['m'])}`" + (f" {row['what']}" if row["what"] else "")
        if row["floor"]:
            floor = f"`{display_name(row['floor'], None)}`" + (f" {row['against']}" if row["against"] else "")
        else:
            floor = "— (no floor)"
        ratio = f"{row['ratio']:.2f}x" if row["ratio"] is not None else "—"
        goal = f"≤ {row['goal']:g}x" if row["goal"] is not None else ""
        lines.append(f"| {row['folder']} | {measure} | {cell(row['m'])} | {floor} | {cell(row['f'])} | "
                     f"{ratio} | {goal} | {verdict(row)} |")
    return "\n".join(lines) + "\n"


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    try:
        cpus = subprocess.run(["nproc"], capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        cpus = str(len(os.sched_getaffinity(0)))
    return f"{cpus} CPUs (nproc), {model} (/proc/cpuinfo), {platform.system()} {platform.release()}"


def chart_label(row):
    function, args = row["measure"]
    m = function.removeprefix("BM_")
    if row["m"].get("bytes"):
        m += f" {int(row['m']['bytes'])} B"
    elif args:
        m += "/" + args
    return f"{m} / {row['floor'][0].removeprefix('BM_')}"


def draw_chart(rows, png, title):
    """Bars of the ratios on a logarithmic axis, 1x marked, each goal as a red dash over its
    bar, the bench folders apart."""
    gnuplot = shutil.which("gnuplot")
    if not gnuplot:
        log("bench-report: gnuplot not found, no chart drawn")
        return False
    charted = [r for r in rows if r["ratio"] is not None]
    if not charted:
        return False
    values = [r["ratio"] for r in charted] + [r["goal"] for r in charted if r["goal"]]
    low = min(0.5, min(values) / 1.5)
    high = max(4.0, max(values) * 2.0)
    decorations = []
    first = 0
    for i in range(1, len(charted) + 1):
        if i == len(charted) or charted[i]["folder"] != charted[first]["folder"]:
            decorations.append(f'set label "{charted[first]["folder"]}" at {(first + i - 1) / 2},{high / 1.25} '
                               f'center font ",11"')
            if i < len(charted):
                decorations.append(f"set arrow from {i - 0.5},{low} to {i - 0.5},{high} nohead "
                                   f'dt 3 lc rgb "#888888"')
            first = i
    with tempfile.TemporaryDirectory(prefix="objstore-bench-chart-") as scratch:
        data = Path(scratch) / "ratios.dat"
        with open(data, "w") as f:
            for i, r in enumerate(charted):
                goal = r["goal"] if r["goal"] is not None else "NaN"
                # colour: met green, not met red, no goal grey
                colour = 0x999999 if r["goal"] is None else (0x4daf4a if r["ratio"] <= r["goal"] else 0xe41a1c)
                label = chart_label(r).replace('"', "'")
                # the figure just above its bar, or above the goal's dash when that is close
                top = r["ratio"] * 1.09
                if r["goal"] and r["ratio"] <= r["goal"] <= top * 1.1:
                    top = r["goal"] * 1.09
                f.write(f'{i} {r["ratio"]:.6g} {goal} {colour} "{label}" "{r["ratio"]:.2f}" {top:.6g}\n')
        script = Path(scratch) / "chart.gp"
        newline = "\n"
        script.write_text(f"""
set terminal pngcairo size {max(1100, 56 * len(charted) + 260)},880 font "DejaVu Sans,10"
set output "{png}"
set title "{title}"
set logscale y 2
set yrange [{low}:{high}]
set xrange [-0.7:{len(charted) - 0.3}]
set ylabel "time / time of the floor or peer (log scale)"
set ytics ("0.25x" 0.25, "0.5x" 0.5, "1x" 1, "1.3x" 1.3, "1.5x" 1.5, "2x" 2, "3x" 3, "4x" 4, "8x" 8, "16x" 16, "32x" 32, "64x" 64)
set grid ytics lc rgb "#e0e0e0"
set xtics rotate by 55 right font ",9" nomirror
set lmargin 16
set bmargin 20
set key tmargin center horizontal
set style fill solid 0.85 border lc rgb "#555555"
{newline.join(decorations)}
plot "{data}" using 1:2:($1-0.36):($1+0.36):({low}):2:4:xtic(5) with boxxyerror lc rgb variable notitle, \\
     "{data}" using 1:7:6 with labels font ",8" notitle, \\
     1 with lines lc rgb "#333333" dt 2 title "floor or peer (1x)", \\
     "{data}" using ($1-0.42):3:(0.84):(0) with vectors nohead lw 3 lc rgb "#e41a1c" title "goal"
""")
        result = subprocess.run([gnuplot, str(script)], capture_output=True, text=True)
        if result.returncode != 0:
            log("bench-report: gnuplot failed:\n" + result.stderr)
            return False
    return True


def replace_between(path, begin, end, text):
    """Replaces what lies between the marker lines begin and end of path; False without them."""
    content = path.read_text()
    start = content.find(begin)
    stop = content.find(end, start + len(begin)) if start >= 0 else -1
    if start < 0 or stop < 0:
        return False
    path.write_text(content[: start + len(begin)] + "\n" + text + content[stop:])
    return True


def main():
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(root / "build" / "bench"), help="the bench build directory")
    parser.add_argument("--repetitions", type=int, default=int(os.environ.get("BENCH_REPETITIONS", "11")),
                        help="repetitions of each benchmark (a benchmark that sets its own keeps it)")
    parser.add_argument("--min-time", default=os.environ.get("BENCH_MIN_TIME", ""),
                        help="--benchmark_min_time for every executable (default: the library's)")
    parser.add_argument("--reuse", action="store_true",
                        help="make the report from the JSON of the last run instead of running again")
    parser.add_argument("--docs", default=str(root / "docs"), help="where benchmarks.md and .png go")
    parser.add_argument("--readme", default=str(root / "README.md"), help="README whose Performance table is filled in")
    args = parser.parse_args()

    build = Path(args.build).resolve()
    results_dir = build / "bench-report"
    results_dir.mkdir(parents=True, exist_ok=True)
    executables = find_executables(build)
    if not executables:
        log(f"bench-report: no benchmark executables under {build}/bench")
        return 1

    failed = []
    rows = []
    context = {}
    loads = []  # the one-minute load average as each executable started
    for exe in executables:
        folder = exe.parent.name
        json_path = results_dir / f"{folder}-{exe.name}.json"
        log_path = results_dir / f"{folder}-{exe.name}.log"
        if not args.reuse:
            log(f"bench-report: running {exe.relative_to(build)}")
            rc = run_executable(exe, json_path, log_path, args.repetitions, args.min_time)
            if rc != 0:
                failed.append(f"{exe.relative_to(build)} exited with {rc} (see {log_path})")
        if not json_path.exists() or json_path.stat().st_size == 0:
            failed.append(f"{exe.relative_to(build)} wrote no results")
            continue
        try:
            runs, ctx = read_results(json_path)
        except (OSError, ValueError) as e:
            failed.append(f"{exe.relative_to(build)}: unreadable results ({e})")
            continue
        context = context or ctx
        if ctx.get("load_avg"):
            loads.append(ctx["load_avg"][0])
        rows.extend(pair_rows(folder, runs))

    counts = sorted({r["m"]["count"] for r in rows if r["m"]["count"]})
    reps = "/".join(str(c) for c in counts) or "?"
    when = datetime.datetime.now().strftime("%Y-%m-%d")
    table = markdown_table(rows)
    goals = [r for r in rows if r["goal"] is not None]
    met = sum(1 for r in goals if r["ratio"] is not None and r["ratio"] <= r["goal"])
    about = (f"Median real time of {reps} repetitions per benchmark (repetitions interleaved in random "
             f"order); ratio = median of the measurement / median of its floor or peer, from the same run. "
             f"Goals met: {met} of {len(goals)}.")
    load = f"; load average {min(loads):.1f} to {max(loads):.1f} during the run" if loads else ""
    where = f"Machine: {machine()}{load}; {when}."
    unpaired = [display_name(r["measure"], r["m"]) for r in rows if r["floor"] is None]

    print(table, end="")
    print()
    print(about)
    print(where)
    for line in failed:
        print("FAILED: " + line)
    if unpaired:
        print("Without a floor (map them in scripts/bench_report.py or name the floor BM_XFloor): "
              + ", ".join(unpaired))

    docs = Path(args.docs)
    docs.mkdir(parents=True, exist_ok=True)
    png = docs / "benchmarks.png"
    drawn = draw_chart(rows, png, f"objstore benchmarks: ratio to the floor or peer (median of {reps} repetitions)")
    notes = "".join(f"\n- FAILED: {line}" for line in failed)
    if unpaired:
        notes += "\n- Without a floor: " + ", ".join(f"`{u}`" for u in unpaired)
    md = (f"# Benchmarks\n\nMade by `scripts/bench-report.sh` (which builds the `bench` preset and runs "
          f"every benchmark executable of `bench/`). {where}\n\n{about}\n\n{table}{notes}\n\n"
          + ("![Ratios to the floor or peer, with the goals](benchmarks.png)\n\n" if drawn else "")
          + "Which row is the floor of which is set in `scripts/bench_report.py` (`PAIRS`) and by the "
          "naming convention in `bench/README.md`. Raw results: `build/bench/bench-report/*.json`.\n")
    (docs / "benchmarks.md").write_text(md)

    readme = Path(args.readme)
    section = f"{table}\n{about}\n\n{where}{notes}\n"
    if readme.exists() and not replace_between(readme, "<!-- benchmark-table:begin -->",
                                                "<!-- benchmark-table:end -->", section):
        log(f"bench-report: no benchmark-table markers in {readme}; left alone")
    log(f"bench-report: wrote {docs / 'benchmarks.md'}" + (f", {png}" if drawn else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
