#!/usr/bin/python3
"""The benchmark report: runs every benchmark executable of a bench build, pairs each
measurement with its floor or peer from the same run, and writes one table (Markdown, on
stdout and in docs/benchmarks.md), a bar chart of the ratios with the goal lines
(docs/benchmarks.png), the cost curves (docs/benchmarks-*.png: time per byte against message
size, records per second against writing processes, key-open time against keys in the
store), all drawn by gnuplot. README.md keeps the chart and three figures by hand.

Standard library only. scripts/bench-report.sh builds the bench preset and calls this.

Each measurement and its floor or peer are timed round by round: a round is one run of the
executable, pinned to one core, that times the two back to back (one repetition each, in an
order drawn at random; a measurement with several floors or peers, or measurements that
share one, are one run with all of them), so that a change of machine state between runs
(load, clock, where the process and its pages landed) touches both alike. The ratio judged is the median of the
per-round ratios; their lowest and highest are shown beside it. Benchmarks in no pair (the
curves' points) run once per executable with their repetitions interleaved. The windows rows
are those of WINDOWS_PAIRS, from the windows-bench build's executables run under Wine.
"""

import argparse
import atexit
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

# The main job's rows against their floors, natively (folder mainjob) and in the windows rows.
MAINJOB_ROUND_TRIP_GOAL = {"128": 1.2, "1024": 1.1, "4096": 1.1, "16384": 1.1, "65536": 1.1}
MAINJOB_PAIRS = [
    ("BM_RoundTrip", "BM_RoundTripFloor", MAINJOB_ROUND_TRIP_GOAL,
     "round trip: createCommand, interpretPacket, isResponse, releaseCommand",
     "fastest hex decode of the request on this processor + reused Expat parse of the answer"),
    ("BM_RoundTripEnvironment", "BM_RoundTripFloor", MAINJOB_ROUND_TRIP_GOAL,
     "round trip with this many more environment variables (second argument)",
     "fastest hex decode of the request on this processor + reused Expat parse of the answer"),
    ("BM_IsResponse", "BM_ReaderFloor", 1.1,
     "isResponse of the answer", "reused Expat parser, handlers that do nothing"),
    ("mainjob:BM_CreateCommand", "BM_CreateCommandFloor", {"128": 1.15, "65536": 1.2},
     "createCommand of the method call",
     "command and buffer allocated, fastest hex decode, request identifier found, both freed"),
]

# Which benchmark is measured against which, in one place. Each entry: the measurement's
# function name, the function name of its floor or peer in the same executable, the goal
# (the largest ratio that is acceptable; None where none is set), and what the two rows
# measure. A measurement may appear more than once (one floor and several peers).
# Benchmarks with arguments are paired argument by argument ("BM_InterpretPacket/4096"
# with "BM_Memcpy/4096"); a floor with fewer arguments serves every measurement whose
# arguments begin with its own ("BM_RoundTripFloor/128" for "BM_RoundTrip/128/0" and
# "BM_RoundTrip/128/1"), and one without arguments serves all. A goal may be a dict from the
# measurement's first argument to the goal at that argument (none where it is missing).
# A measurement named "folder:BM_X" is paired so in that bench folder only (two executables
# may have rows of one name that measure different things).
#
# Not listed here, the naming convention of bench/README.md applies: "BM_XFloor" is the
# floor of "BM_X" in the same executable, without a goal. Benchmarks that are neither
# paired nor a floor are listed on their own, so a new one shows up before it is mapped.
PAIRS = [
    # system: in the module's default lock directory (<allusers>/locks)
    ("BM_NamedMutex", "BM_KernelLockWithMark", 1.1,
     "named Mutex acquire + release",
     "its five kernel calls on the same lock file: lock, read the abandonment mark, set it, clear it, unlock"),
    ("BM_NamedMutex", "BM_BareKernelLock", None,
     "named Mutex acquire + release", "bare kernel lock + unlock of the same lock file"),
    # logging
    ("BM_Record", "BM_RecordFloor", 1.3,
     "one log record", "bare open + append + close of the file under the same named mutex"),
    # A host's pace with the log's mutex held by another process is at least 90 % of its pace
    # with the mutex free: a record may cost at most 1/0.9 of a record written.
    ("BM_RecordWhileHeld", "BM_Record", 1.11,
     "one log record while another process holds the log's mutex (after the one bounded wait)",
     "one log record, the mutex free"),
    ("BM_GateNoLogger", "BM_GateNoLoggerFloor", 2.0,
     "isLogging without a logger", "a pointer test"),
    ("BM_GateOff", "BM_GateOffFloor", 1.5,
     "isLogging with logging off", "one bare open + close of the module's Local key"),
    ("BM_RecordsByProcesses", None, None, "processes writing one log, 16000 records in all", ""),
    # config
    ("BM_RegistryKey64OpenClose", "BM_FloorKeyLookup", 0.3,
     "RegistryKey64 open + close",
     "bare prepared SQLite point lookup of the key, the file shared as a private store's is (locks and "
     "looks for a journal at every statement)"),
    ("BM_RegistryKey64OpenClose", "BM_FloorKeyLookupExclusive", None,
     "RegistryKey64 open + close", "the same lookup on a connection holding the file exclusively, cache warm"),
    ("BM_KeyOpenByKeys", "BM_KeyOpenByKeysFloor", None,
     "RegistryKey64 open + close, by keys in the store", "bare prepared SQLite lookup in the same store"),
    ("BM_BasicSettings64GetDwordOrDefault", "BM_FloorValueLookup", 3.0,
     "BasicSettings64::getDwordOrDefault", "bare prepared SQLite point lookup of the value, the file shared"),
    ("BM_SettingsGetDwordOrDefault", "BM_FloorValueLookup", 3.0,
     "Settings::getDwordOrDefault", "bare prepared SQLite point lookup of the value"),
    # config: enumeration by index on the POSIX store (a key of 1,000,001 values)
    ("BM_EnumValueAt", "BM_EnumValueNearFirst", {"999998": 10.0},
     "EnumValue at index N and N + 2 in turn (999,998: the last index, 1,000,000, every other call)",
     "the same at index 0 and 2"),
    ("BM_EnumValueNext", "BM_EnumValueNearFirst", None,
     "EnumValue walked in sequence, 1,000 indexes from N", "EnumValue at index 0 and 2 in turn"),
    ("BM_EnumValueAtChanged", "BM_EnumValueNearFirst", None,
     "EnumValue at index N and N + 2 in turn, the list changed through the same store before each",
     "EnumValue at index 0 and 2 in turn"),
    # config through the registry service (objstored on a private socket)
    ("BM_ServiceKeyOpenWarm", "BM_RegistryKey64OpenClose", 1.2,
     "RegistryKey64 open + close through the service, lookup remembered", "the same on the direct store"),
    ("BM_ServiceKeyOpenWarm", "BM_FloorKeyLookup", None,
     "RegistryKey64 open + close through the service, lookup remembered", "bare prepared SQLite point lookup of the key"),
    ("BM_ServiceKeyOpenMiss", "BM_KeyOpenMiss", None,
     "RegistryKey64 open + close through the service, not remembered (one round trip)",
     "the same on the direct store"),
    ("BM_ServiceValueReadWarm", "BM_ServiceKeyOpenWarm", 1.2,
     "a value read through a held key through the service, nothing changed (remembered)",
     "RegistryKey64 open + close through the service, lookup remembered"),
    ("BM_ServiceGetDwordOrDefault", "BM_ServiceKeyOpenWarm", None,
     "BasicSettings64::getDwordOrDefault through the service, nothing changed",
     "RegistryKey64 open + close through the service, lookup remembered"),
    ("BM_ServiceGetDwordOrDefault", "BM_BasicSettings64GetDwordOrDefault", None,
     "BasicSettings64::getDwordOrDefault through the service", "the same on the direct store"),
    ("BM_ServiceGetDwordOrDefault", "BM_FloorValueLookup", None,
     "BasicSettings64::getDwordOrDefault through the service", "bare prepared SQLite point lookup of the value"),
    # the service's floors: what a round trip and a durable commit cost at the least
    ("BM_ServiceValueRead", "BM_ServiceValueReadFloor", 1.5,
     "a value read through the service that the process does not remember (one round trip); /0: the service "
     "on the benchmark's core, /1: on another",
     "the same frames over a bare Unix socket pair to a peer process (/0 on the same core, /1 on another) that "
     "looks the value up first on a connection holding its copy of the store exclusively, cache warm"),
    ("BM_ServiceValueRead", "BM_SocketPingPong", None,
     "a value read through the service that the process does not remember (one round trip)",
     "bare Unix-socket ping-pong of the same frames (no lookup)"),
    ("BM_ServiceValueRead", "BM_FloorValueLookupExclusive", None,
     "a value read through the service that the process does not remember (one round trip)",
     "the value's lookup alone on a connection holding the file exclusively, cache warm"),
    ("BM_ServiceKeyOpenMiss", "BM_FloorKeyLookupExclusive", None,
     "RegistryKey64 open + close through the service, not remembered (one round trip)",
     "the key's lookup alone on a connection holding the file exclusively, cache warm"),
    ("BM_ServiceSetDword", "BM_DurableCommit", 1.5,
     "BasicSettings64::setDword through the service (after one turn of its write-ahead log)",
     "one durable 4 KiB commit: a block of a file beside the store written in place and fdatasync"),
    ("BM_BasicSettings64SetDword", "BM_DurableCommit", None,
     "BasicSettings64::setDword on a private store (rollback journal)",
     "one durable 4 KiB commit: a block of a file beside the store written in place and fdatasync"),
    # config: GetCommandManager as a host calls it, logging off and nothing changed (natively at
    # most 40 ns through the service: the table shows the times)
    ("BM_GetCommandManager", "BM_ServiceGetCommandManager", 2.0,
     "GetCommandManager on a private store", "the same through the service"),
    ("BM_ServiceGetCommandManager", "BM_GetCommandManagerFloor", None,
     "GetCommandManager through the service", "the command manager's singleton returned alone"),
    ("BM_ServiceSetDword", "BM_BasicSettings64SetDword", None,
     "BasicSettings64::setDword through the service", "the same on the direct store"),
    ("BM_ServiceSetDword", "BM_BasicSettings64SetDwordFloor", None,
     "BasicSettings64::setDword through the service", "bare prepared SQLite upsert of the value"),
    # elements
    ("BM_Summarize", "BM_ExpatFloor", 1.25,
     "summarizeMessage", "Expat: a reused parser, handlers that do nothing"),
    ("BM_Summarize", "BM_ExpatFresh", None,
     "summarizeMessage", "Expat: create, one XML_Parse with handlers that do nothing, free"),
    ("BM_Summarize", "BM_Libxml2", None, "summarizeMessage", "libxml2 xmlReadMemory (peer)"),
    ("BM_Summarize", "BM_Pugixml", None, "summarizeMessage", "pugixml load_buffer (peer)"),
    # commands: each decoder the processor runs, at 4 KiB and 64 KiB of decoded bytes
    ("BM_Decode_avx512vbmi", "BM_MemcpyDecoded", 3.0, "AVX-512 VBMI hex decoder", "memcpy of the decoded bytes"),
    ("BM_Decode_avx512bw", "BM_MemcpyDecoded", None, "AVX-512 BW hex decoder", "memcpy of the decoded bytes"),
    ("BM_Decode_avx2", "BM_Avx2_WholeLoadsPacked", 1.1,
     "the module's AVX2 hex decoder", "best other AVX2 form: whole loads, pack, qword permute (peer)"),
    ("BM_Decode_avx2", "BM_Avx2_HalfLoadsPacked", None,
     "the module's AVX2 hex decoder", "AVX2 form with quarter loads in the pack's order (peer, the previous module form)"),
    ("BM_Decode_avx2", "BM_Avx2_WholeLoadsShuffled", None,
     "the module's AVX2 hex decoder", "AVX2 form: whole loads, byte shuffle, 16-byte stores (peer)"),
    ("BM_Decode_avx2", "BM_Avx2_HalfLoadsUnchecked", None,
     "the module's AVX2 hex decoder", "AVX2 form without any check (not exact: what the check costs)"),
    ("BM_Decode_avx2", "BM_Avx2_PlainForAvx2", None,
     "the module's AVX2 hex decoder", "plain arithmetic decode vectorised for AVX2 by the compiler (no check)"),
    ("BM_Decode_avx2", "BM_MemcpyDecoded", None, "the module's AVX2 hex decoder", "memcpy of the decoded bytes"),
    ("BM_Decode_ssse3", "BM_MemcpyDecoded", None, "SSSE3 hex decoder", "memcpy of the decoded bytes"),
    ("BM_Decode_sse2", "BM_MemcpyDecoded", None, "SSE2 hex decoder", "memcpy of the decoded bytes"),
    ("BM_Decode_portable", "BM_MemcpyDecoded", None, "portable hex decoder", "memcpy of the decoded bytes"),
    # commands: 64 KiB of bytes from 128 KiB of hexadecimal text, over the module's fastest decoder
    ("commands:BM_DecodeHex", "BM_FastestDecoder", 1.1,
     "PropertyText::decodeHex", "the module's fastest decoder over the same digits"),
    ("BM_GetByteArray", "BM_FastestDecoder", None,
     "PropertyText::getByteArray (find + decode)", "the module's fastest decoder over the same digits"),
    ("BM_CommandFromText", "BM_FastestDecoder", None,
     "Command(text)", "the module's fastest decoder over the same digits"),
    ("commands:BM_CreateCommand", "BM_FastestDecoder", 1.5,
     "createCommand through the command manager", "the module's fastest decoder over the same digits"),
    ("commands:BM_PlainHexDecode", None, None, "plain scalar hex decode of the 64 KiB (reference, no floor)", ""),
    ("BM_SseLoopAfterDecode", "BM_SseLoopAfterClean", 1.1,
     "SSE2 loop right after the module's fastest decode", "the same loop after the decode and a vzeroupper"),
    ("BM_SseLoopAfterDirty", "BM_SseLoopAfterClean", None,
     "SSE2 loop after the decode and one dirty 256-bit instruction (what a missing vzeroupper costs)",
     "the same loop after the decode and a vzeroupper"),
    # plugin
    ("BM_InterpretPacket", "BM_Memcpy", 3.0,
     "interpretPacket into the host's target", "memcpy of the same bytes"),
    # mainjob: the module loaded and started, logging off; second argument 0: the Local key
    # missing, 1: present
    *MAINJOB_PAIRS,
    ("BM_IsResponse", "BM_ReaderFreshFloor", None,
     "isResponse of the answer", "Expat parser created, used and freed"),
    ("mainjob:BM_CreateCommand", "BM_FastestHexDecode", None,
     "createCommand of the method call", "fastest hex decode of the same digits alone (a reference, not a floor)"),
    ("mainjob:BM_CreateCommand", "BM_PlainHexDecode", None,
     "createCommand of the method call", "plain scalar hex decode of the same digits (a reference, not a floor)"),
    # capture: the module's own managers in the process, as root, capture on into a drop
    # directory of the run's own, beside the same with capture off
    ("BM_RoundTripCaptureOn", "BM_RoundTripCaptureOff", None,
     "round trip with capture on: each of its three calls written as one JSON line",
     "the same round trip with capture off"),
    ("BM_CaptureGateOff", "BM_CaptureGateOffFloor", None,
     "the capture hooks' test with capture off (cached switch, coarse clock)", "a relaxed atomic load"),
    ("BM_GetCommandManagerKeyMissing", "BM_GetCommandManagerKeyPresent", 1.0,
     "GetCommandManager, Local key missing", "the same with the Local key present"),
    ("BM_GetPacketManagerKeyMissing", "BM_GetPacketManagerKeyPresent", 1.0,
     "GetPacketManager, Local key missing", "the same with the Local key present"),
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


def bench_environment(scratch, exe=None):
    """A store, an all-users directory and a shared-memory directory of the run's own, for
    any benchmark that does not make its own: none touches the machine's. A windows
    executable gets its build's Wine prefix."""
    env = dict(os.environ)
    if exe is not None and is_windows(exe):
        env.update(wine_environment(exe.parents[2]))  # <build>/bench/<folder>/<exe>
    env["OBJSTORE_REGISTRY"] = os.path.join(scratch, "registry.db")
    env["ALLUSERSPROFILE"] = os.path.join(scratch, "allusers")
    env["OBJSTORE_SHM_DIR"] = os.path.join(scratch, "shm")
    os.makedirs(env["ALLUSERSPROFILE"])
    os.makedirs(env["OBJSTORE_SHM_DIR"])
    return env


def pinned(cpu, args):
    return ["taskset", "-c", str(cpu)] + args if cpu is not None else args


# The windows bench (the windows-bench preset's build): its executables run under Wine, in a
# prefix of that build's own (<build>/wineprefix, as scripts/test-windows.sh makes one for
# the tests), each for these rows only, under the Bench name "windows".
WINDOWS_FOLDER = "windows"
WINDOWS_PAIRS = [
    # The same goal as natively: a host's pace with the mutex held is at least 90 % of its
    # pace with the mutex free.
    ("BM_RecordWhileHeld", "BM_Record", 1.11,
     "one log record while another process holds the log's mutex (after the one bounded wait), 32-bit under Wine",
     "one log record, the mutex free"),
    # The main job in the DLL against the same floors built for Windows.
    *[(measure.rpartition(":")[2], floor, goal, what + ", the DLL under Wine", against + ", built for Windows")
      for measure, floor, goal, what, against in MAINJOB_PAIRS],
]

# The windows rows against the native build's: a windows measurement's time in each round
# over the native measurement's of the same arguments in the same round of the same report
# (two processes, one after the other, on the same core). Each entry: the windows function,
# the native folder and function, the goal per size, what the two rows measure.
CROSS_BUILD_PAIRS = [
    ("BM_RoundTrip", "mainjob", "BM_RoundTrip", {"128": 1.4, "1024": 1.2},
     "round trip, the DLL under Wine", "the same round trip by the native module"),
    ("BM_RoundTripEnvironment", "mainjob", "BM_RoundTripEnvironment", {"128": 1.4, "1024": 1.2},
     "round trip with this many more environment variables, the DLL under Wine",
     "the same natively"),
    # How much of that is the floor's own: the same decode and Expat parse built for Windows
    # (the DLL's Expat) against the native build's; no goal, it shows what the build can reach.
    ("BM_RoundTripFloor", "mainjob", "BM_RoundTripFloor", None,
     "fastest hex decode + reused Expat parse, built for Windows, under Wine", "the same floor natively"),
]


def cross_build_rows(rows):
    """The rows of CROSS_BUILD_PAIRS from finished rows: the ratio of each round's windows
    time to the same round's native time, the median of those judged."""
    # Each benchmark's figures, the first row that has them, as a measurement or as a floor.
    first = {}
    for row in rows:
        first.setdefault((row["folder"], row["measure"]), row["m"])
    for row in rows:
        if row.get("floor") is not None and row.get("f"):
            first.setdefault((row["folder"], tuple(row["floor"])), row["f"])
    made = []
    for measure, folder, native, goal, what, against in CROSS_BUILD_PAIRS:
        for (row_folder, key), windows in first.items():
            if row_folder != WINDOWS_FOLDER or key[0] != measure:
                continue
            other = first.get((folder, (native, key[1])))
            if other is None:
                continue
            size = key[1].split("/")[0]
            cross = {"folder": WINDOWS_FOLDER, "measure": key, "floor": (f"{folder}: {native}", key[1]),
                     "goal": goal.get(size) if isinstance(goal, dict) else goal, "what": what, "against": against,
                     "m": windows, "f": other, "ratio": None, "spread": None, "ratios": []}
            cross["ratios"] = [w / n for w, n in zip(windows["times"], other["times"]) if w and n]
            if cross["ratios"] and not windows["error"] and not other["error"]:
                cross["ratio"] = statistics.median(cross["ratios"])
                cross["spread"] = (min(cross["ratios"]), max(cross["ratios"]))
            made.append(cross)
    return made
WINE_ENVIRONMENT = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=", "WINEARCH": "win64"}


def is_windows(exe):
    return exe.suffix == ".exe"


def launcher(exe):
    return ["wine", str(exe)] if is_windows(exe) else [str(exe)]


def wine_environment(build):
    return dict(WINE_ENVIRONMENT, WINEPREFIX=str(build / "wineprefix"))


def start_wine(build, cpu):
    """Starts the wineserver of the windows bench's prefix, making the prefix on first use;
    answers an error text, or None. Its background processes get no pipe of ours. Every call
    of a program under Wine goes through the wineserver: it shares the runs' core, as any
    process a run starts does (unpinned, a record's time varied tenfold from run to run)."""
    if not shutil.which("wine") or not shutil.which("wineserver"):
        return "wine not found"
    env = dict(os.environ, **wine_environment(build))
    os.makedirs(env["WINEPREFIX"], exist_ok=True)
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": env}
    subprocess.run(pinned(cpu, ["wineserver", "-p"]), **quiet)
    if subprocess.run(pinned(cpu, ["wine", "wineboot", "-i"]), **quiet).returncode != 0:
        return f"wineboot failed in {env['WINEPREFIX']}"
    return None


def stop_wine(build):
    subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=dict(os.environ, **wine_environment(build)))


def wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip() or "Wine"
    except OSError:
        return "Wine"


def named_in(keys, pairs):
    """The keys of the benchmarks that pairs name (measurement, floor or peer); all of them
    where pairs is None."""
    if pairs is None:
        return list(keys)
    names = {n.rpartition(":")[2] for m, f, *_ in pairs for n in (m, f) if n}
    return [k for k in keys if k[0] in names]


def list_benchmarks(exe, cpu):
    """The full names of the benchmarks of exe, in their order of registration."""
    with tempfile.TemporaryDirectory(prefix="objstore-bench-report-") as scratch:
        result = subprocess.run(pinned(cpu, launcher(exe) + ["--benchmark_list_tests=true"]), capture_output=True,
                                text=True, env=bench_environment(scratch, exe), cwd=scratch)
    if result.returncode != 0:
        return None
    return [line.strip() for line in result.stdout.splitlines() if line.strip()]


def name_filter(names):
    """A --benchmark_filter that selects exactly these full names (no name that merely begins
    with one: BM_X/128 is not BM_X/1280)."""
    return "^(" + "|".join(re.sub(r"([.^$|()\[\]{}*+?\\])", r"\\\1", n) for n in names) + ")$"


def run_executable(exe, names, json_path, log_file, repetitions, min_time, cpu):
    """Runs the benchmarks of exe named in names, each repetitions times (interleaved in
    random order, which is also what decides which of two runs first), pinned to cpu.
    Answers the exit code; the console output is appended to log_file."""
    args = pinned(cpu, launcher(exe) + [f"--benchmark_repetitions={repetitions}",
                        "--benchmark_enable_random_interleaving=true",
                        f"--benchmark_filter={name_filter(names)}",
                        f"--benchmark_out={json_path}", "--benchmark_out_format=json"])
    if min_time:
        args.append(f"--benchmark_min_time={min_time}")
    # Under Wine the Unix path of the JSON is read on the current drive, Z: (the root), as the
    # run's directory is a Unix one.
    with tempfile.TemporaryDirectory(prefix="objstore-bench-report-") as scratch:
        env = bench_environment(scratch, exe)
        log_file.write("$ " + " ".join(args) + "\n")
        log_file.flush()
        return subprocess.run(args, stdout=log_file, stderr=subprocess.STDOUT, env=env, cwd=scratch).returncode


def split_name(run_name):
    """('BM_X', 'arg/arg') from a run name, without the option parts."""
    parts = [p for p in run_name.split("/") if not OPTION_PART.match(p)]
    return parts[0], "/".join(parts[1:])


def parse_benchmarks(entries):
    """{(function, args): result} in the order of first appearance, from the "benchmarks"
    of Google Benchmark's JSON; result holds the median time in ns of the repetitions, their
    number, an error text, the 'bytes' counter and the curves' counters."""
    runs = {}
    for b in entries:
        key = split_name(b.get("run_name", b["name"]))
        r = runs.setdefault(key, {"times": [], "median": None, "error": None, "bytes": None, "count": 0,
                                  "counters": {}})
        if b.get("error_occurred"):
            r["error"] = b.get("error_message") or "error"
            continue
        scale = UNIT_NS.get(b.get("time_unit", "ns"), 1.0)
        if "bytes" in b and r["bytes"] is None:
            r["bytes"] = b["bytes"]
        for name in ("records", "keys", "processes"):
            if name in b and name not in r["counters"]:
                r["counters"][name] = b[name]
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
    return runs


def natural(text):
    """Sort key that orders "2" before "10"."""
    return [(0, int(p), "") if p.isdigit() else (1, 0, p) for p in re.split(r"(\d+)", text)]


def plan_rows(folder, keys, pairs=None):
    """The table rows of one executable from the (function, args) keys of its benchmarks:
    explicit pairs, then the naming convention, then whatever is left on its own. A row
    holds its measurement's key, its floor's key (None: on its own), the goal and the two
    descriptions; the figures come later (finish_row)."""
    pairs = PAIRS if pairs is None else pairs
    keys = list(dict.fromkeys(keys))
    present = set(keys)
    functions = {}
    for key in keys:
        functions.setdefault(key[0], []).append(key[1])
    rows = []
    used = set()

    def floor_key(floor, args):
        # The same arguments, else the longest leading part of them the floor was run with.
        parts = args.split("/") if args else []
        for n in range(len(parts), -1, -1):
            candidate = (floor, "/".join(parts[:n]))
            if candidate in present:
                return candidate
        return None

    def goal_at(goal, args):
        if isinstance(goal, dict):
            return goal.get(args.split("/")[0])
        return goal

    def add(measure, against):
        # Argument by argument, each with all its floors and peers in turn.
        for args in sorted(functions.get(measure, []), key=natural):
            for floor, goal, what, peer in against:
                fkey = floor_key(floor, args) if floor else None
                if fkey is None:
                    continue
                rows.append({"folder": folder, "measure": (measure, args), "floor": fkey,
                             "goal": goal_at(goal, args), "what": what, "against": peer})
                used.add((measure, args))
                used.add(fkey)

    listed = {}
    for measure, floor, goal, what, peer in pairs:
        scope, _, name = measure.rpartition(":")
        if scope and scope != folder:
            continue
        listed.setdefault(name, []).append((floor, goal, what, peer))
    for measure, against in listed.items():
        add(measure, against)
    for function in functions:
        if function in listed or function.endswith(FLOOR_SUFFIX):
            continue
        if function + FLOOR_SUFFIX in functions:
            add(function, [(function + FLOOR_SUFFIX, None, "", "")])
    for key in sorted(keys, key=lambda k: (k[0], natural(k[1]))):
        if key not in used:
            # Listed without a floor: a figure of its own (a curve's point), described.
            alone = [what for floor, _, what, _ in listed.get(key[0], []) if floor is None]
            rows.append({"folder": folder, "measure": key, "floor": None, "goal": None,
                         "what": alone[0] if alone else "", "against": "", "alone": bool(alone)})
    return rows


def summarize(results):
    """One result from the per-round results of one benchmark: the median of the rounds'
    times, the first error of any round."""
    times = [r["median"] for r in results if r["median"] is not None and not r["error"]]
    errors = [r["error"] for r in results if r["error"]]
    first = results[0] if results else {}
    return {"median": statistics.median(times) if times else None, "times": times,
            "error": errors[0] if errors else None, "bytes": first.get("bytes"),
            "counters": first.get("counters", {}), "count": len(results)}


def finish_row(row, rounds=None, runs=None):
    """Fills in a row's figures. A paired row gets rounds: one {key: result} per round, the
    measurement and its floor timed in one run of the executable; its ratio is
    the median of the per-round ratios, its spread their lowest and highest, its times the
    medians of the rounds. A row on its own takes its result from runs."""
    row["ratio"], row["spread"], row["ratios"] = None, None, []
    if row["floor"] is None:
        row["m"] = (runs or {}).get(row["measure"]) or summarize([])
        row["f"] = None
        return row
    rounds = rounds or []
    m_key, f_key = row["measure"], row["floor"]
    row["m"] = summarize([r[m_key] for r in rounds if m_key in r])
    row["f"] = summarize([r[f_key] for r in rounds if f_key in r])
    for r in rounds:
        m, f = r.get(m_key), r.get(f_key)
        if m and f and m["median"] and f["median"] and not m["error"] and not f["error"]:
            row["ratios"].append(m["median"] / f["median"])
    if row["ratios"] and not row["m"]["error"] and not row["f"]["error"]:
        row["ratio"] = statistics.median(row["ratios"])
        row["spread"] = (min(row["ratios"]), max(row["ratios"]))
    return row


def linked_groups(pairs):
    """The pairs [(measurement, floor)] joined into groups: the benchmarks linked by a pair
    (a measurement with all its floors and peers, measurements that share a floor) go
    together, each group a list of keys in their first order."""
    parent = {}

    def root(key):
        while parent[key] != key:
            parent[key] = parent[parent[key]]
            key = parent[key]
        return key

    for m, f in pairs:
        for key in (m, f):
            parent.setdefault(key, key)
        parent[root(f)] = root(m)
    groups = {}
    for key in parent:
        groups.setdefault(root(key), []).append(key)
    return list(groups.values())


def measure_executable(exe, folder, results_dir, repetitions, min_time, cpu, failed, pairs=None):
    """Lists the benchmarks of exe, runs those in no pair once (repetitions interleaved) and
    each group of paired benchmarks once per round; writes what it got to results_dir and
    answers it. With pairs, only the benchmarks they name, paired by them alone."""
    name = exe.name
    json_path = results_dir / f"{folder}-{name}.json"
    log_path = results_dir / f"{folder}-{name}.log"
    names = list_benchmarks(exe, cpu)
    if names is None:
        failed.append(f"{folder}/{name} cannot list its benchmarks")
        return None
    wanted = set(named_in([split_name(n) for n in names], pairs))
    names = [n for n in names if split_name(n) in wanted]
    full = {}
    for n in names:
        full.setdefault(split_name(n), []).append(n)
    rows = plan_rows(folder, list(full), pairs)
    groups = linked_groups([(r["measure"], r["floor"]) for r in rows if r["floor"]])
    paired = {k for g in groups for k in g}
    alone = [k for k in full if k not in paired]
    record = {"names": names, "cpu": cpu, "repetitions": repetitions, "unpaired": [], "groups": [],
              "context": {}}
    scratch_json = results_dir / f"{folder}-{name}.run.json"
    with open(log_path, "w") as log_file:
        def once(selected, reps, what, pin=cpu):
            scratch_json.unlink(missing_ok=True)
            rc = run_executable(exe, selected, scratch_json, log_file, reps, min_time, pin)
            if rc != 0:
                failed.append(f"{folder}/{name} {what} exited with {rc} (see {log_path})")
            try:
                with open(scratch_json) as f:
                    document = json.load(f)
            except (OSError, ValueError):
                failed.append(f"{folder}/{name} {what} wrote no results")
                return []
            record["context"] = record["context"] or document.get("context", {})
            return document.get("benchmarks", [])

        if alone:
            log(f"bench-report: running {folder}/{name}: {len(alone)} benchmarks in no pair")
            # Not pinned: a curve may be of several processes (the log's writers), whose
            # figures mean nothing on one core.
            record["unpaired"] = once([n for k in alone for n in full[k]], repetitions, "(benchmarks in no pair)",
                                      None)
        record["groups"] = [{"keys": [list(k) for k in g], "rounds": []} for g in groups]
        for rnd in range(repetitions if groups else 0):
            log(f"bench-report: running {folder}/{name}: round {rnd + 1} of {repetitions}, {len(groups)} groups")
            for group, stored in zip(groups, record["groups"]):
                stored["rounds"].append(once([n for k in group for n in full[k]], 1,
                                             f"round {rnd + 1} of {group[0][0]}/{group[0][1]}"))
    scratch_json.unlink(missing_ok=True)
    json_path.write_text(json.dumps(record))
    return record


def rows_of_record(folder, record, pairs=None):
    """The finished rows of one executable from what measure_executable wrote (with pairs:
    those it named); and every benchmark's result for the curves (a paired one: the median
    of all its rounds)."""
    keys = named_in([split_name(n) for n in record["names"]], pairs)
    runs = parse_benchmarks(record["unpaired"])
    rounds_of = {}
    for group in record["groups"]:
        rounds = [parse_benchmarks(r) for r in group["rounds"]]
        for key in group["keys"]:
            rounds_of[tuple(key)] = rounds
    rows = []
    for row in plan_rows(folder, keys, pairs):
        if row["floor"]:
            finish_row(row, rounds=rounds_of.get(row["measure"], []))
        else:
            finish_row(row, runs=runs)
        rows.append(row)
    curves = dict(runs)
    for key, rounds in rounds_of.items():
        curves[key] = summarize([r[key] for r in rounds if key in r])
    return rows, curves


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
    lines = ["| Bench | Measurement | Time | Floor or peer | Floor time | Ratio | Spread | Goal | |",
             "| --- | --- | ---: | --- | ---: | ---: | ---: | ---: | --- |"]
    for row in rows:
        measure = f"`{display_name(row['measure'], row['m'])}`" + (f" {row['what']}" if row["what"] else "")
        if row["floor"]:
            floor = f"`{display_name(row['floor'], None)}`" + (f" {row['against']}" if row["against"] else "")
        elif row.get("alone"):
            floor = "— (a point of a cost curve)"
        else:
            floor = "— (no floor)"
        ratio = f"{row['ratio']:.2f}x" if row["ratio"] is not None else "—"
        spread = f"{row['spread'][0]:.2f}–{row['spread'][1]:.2f}" if row.get("spread") else ""
        goal = f"≤ {row['goal']:g}x" if row["goal"] is not None else ""
        lines.append(f"| {row['folder']} | {measure} | {cell(row['m'])} | {floor} | {cell(row['f'])} | "
                     f"{ratio} | {spread} | {goal} | {verdict(row)} |")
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
    values = ([r["ratio"] for r in charted] + [r["goal"] for r in charted if r["goal"]]
              + [x for r in charted if r.get("spread") for x in r["spread"]])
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
                lowest, highest = r.get("spread") or (r["ratio"], r["ratio"])
                top = highest * 1.09
                if r["goal"] and highest <= r["goal"] <= top * 1.1:
                    top = r["goal"] * 1.09
                f.write(f'{i} {r["ratio"]:.6g} {goal} {colour} "{label}" "{r["ratio"]:.2f}" {top:.6g} '
                        f'{lowest:.6g} {highest:.6g}\n')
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
     "{data}" using 1:2:8:9 with yerrorbars ps 0 lw 1.2 lc rgb "#222222" title "lowest to highest ratio of the rounds", \\
     "{data}" using 1:7:6 with labels font ",8" notitle, \\
     1 with lines lc rgb "#333333" dt 2 title "floor or peer (1x)", \\
     "{data}" using ($1-0.42):3:(0.84):(0) with vectors nohead lw 3 lc rgb "#e41a1c" title "goal"
""")
        result = subprocess.run([gnuplot, str(script)], capture_output=True, text=True)
        if result.returncode != 0:
            log("bench-report: gnuplot failed:\n" + result.stderr)
            return False
    return True


def draw_curves(png, title, xlabel, ylabel, series, logx=2, logy=10):
    """Lines with points, one per series [(label, [(x, y), ...])], on logarithmic axes."""
    gnuplot = shutil.which("gnuplot")
    series = [(label, sorted(points)) for label, points in series if points]
    if not gnuplot or not series:
        return False
    with tempfile.TemporaryDirectory(prefix="objstore-bench-curve-") as scratch:
        plots = []
        for i, (label, points) in enumerate(series):
            data = Path(scratch) / f"series{i}.dat"
            data.write_text("".join(f"{x:.6g} {y:.6g}\n" for x, y in points))
            plots.append(f'"{data}" using 1:2 with linespoints lw 2 pt 7 ps 0.8 title "{label}"')
        script = Path(scratch) / "curve.gp"
        script.write_text(f"""
set terminal pngcairo size 1000,720 font "DejaVu Sans,10" noenhanced
set output "{png}"
set title "{title}"
set xlabel "{xlabel}"
set ylabel "{ylabel}"
{"set logscale x " + str(logx) if logx else ""}
{"set logscale y " + str(logy) if logy else ""}
set grid xtics ytics mxtics mytics lc rgb "#e0e0e0"
set key below
plot {", ".join(plots)}
""")
        result = subprocess.run([gnuplot, str(script)], capture_output=True, text=True)
        if result.returncode != 0:
            log("bench-report: gnuplot failed:\n" + result.stderr)
            return False
    return True


def curve_points(runs, folder, function, x, y, args_suffix=None):
    """[(x, y)] of one function's runs in one executable; x and y take the result and its
    arguments. args_suffix keeps only the runs whose arguments end with it."""
    points = []
    for (f, fn, args), r in runs.items():
        if f != folder or fn != function or r["error"] or not r["median"]:
            continue
        if args_suffix is not None and not args.endswith(args_suffix):
            continue
        try:
            points.append((x(r, args), y(r, args)))
        except (KeyError, TypeError, ValueError, ZeroDivisionError):
            continue
    return points


def draw_all_curves(runs, docs):
    """The cost curves; answers [(file name, caption)] of those drawn."""
    drawn = []
    per_byte = lambda r, a: r["median"] / r["bytes"]  # noqa: E731
    size = lambda r, a: r["bytes"]  # noqa: E731
    series = [
        ("round trip through the module (mainjob)", curve_points(runs, "mainjob", "BM_RoundTrip", size, per_byte, "/0")),
        ("its floor: plain hex decode + reused Expat parse",
         curve_points(runs, "mainjob", "BM_RoundTripFloor", size, per_byte)),
        ("isResponse (mainjob)", curve_points(runs, "mainjob", "BM_IsResponse", size, per_byte, "/0")),
        ("reused Expat parser, no-op handlers (mainjob)", curve_points(runs, "mainjob", "BM_ReaderFloor", size, per_byte)),
        ("summarizeMessage (elements)", curve_points(runs, "elements", "BM_Summarize", size, per_byte)),
        ("reused Expat parser, no-op handlers (elements)",
         curve_points(runs, "elements", "BM_ExpatFloor", size, per_byte)),
        ("libxml2 xmlReadMemory (elements)", curve_points(runs, "elements", "BM_Libxml2", size, per_byte)),
        ("pugixml load_buffer (elements)", curve_points(runs, "elements", "BM_Pugixml", size, per_byte)),
    ]
    if draw_curves(docs / "benchmarks-per-byte.png", "Time per byte against message size", "message size (bytes)",
                   "ns per byte", series):
        drawn.append(("benchmarks-per-byte.png", "Time per byte against message size (128 B to 64 KiB)"))
    rate = lambda r, a: r["counters"]["records"] / (r["median"] / 1e9)  # noqa: E731
    processes = lambda r, a: int(a.split("/")[0])  # noqa: E731
    if draw_curves(docs / "benchmarks-log-processes.png", "One log written by several processes",
                   "writing processes", "records per second (all processes)",
                   [("records per second", curve_points(runs, "logging", "BM_RecordsByProcesses", processes, rate))],
                   logx=2, logy=0):
        drawn.append(("benchmarks-log-processes.png", "Records per second against processes writing one log"))
    keys = lambda r, a: int(a.split("/")[0])  # noqa: E731
    micro = lambda r, a: r["median"] / 1e3  # noqa: E731
    if draw_curves(docs / "benchmarks-key-open.png", "Key open against the keys in the store", "keys in the store",
                   "µs per open", [
                       ("RegistryKey64 open + close", curve_points(runs, "config", "BM_KeyOpenByKeys", keys, micro)),
                       ("bare prepared SQLite lookup", curve_points(runs, "config", "BM_KeyOpenByKeysFloor", keys, micro)),
                   ], logx=10):
        drawn.append(("benchmarks-key-open.png", "Key-open time against the number of keys in the store"))
    # The ListElem append row of the element review, where it exists: time per append.
    first = lambda r, a: int(a.split("/")[0])  # noqa: E731
    appends = sorted({fn for (f, fn, a) in runs if fn.startswith("BM_ListElemAppend")})
    if appends and draw_curves(docs / "benchmarks-list-append.png", "ListElem append", "children", "ns",
                               [(fn, curve_points(runs, f, fn, first, lambda r, a: r["median"]))
                                for f in {k[0] for k in runs} for fn in appends]):
        drawn.append(("benchmarks-list-append.png", "ListElem append"))
    return drawn


def build_settings(build):
    """'CMAKE_BUILD_TYPE RelWithDebInfo, OBJSTORE_LTO OFF' from the build's CMakeCache.txt."""
    found = {}
    try:
        with open(build / "CMakeCache.txt") as f:
            for line in f:
                name, _, value = line.strip().partition("=")
                name = name.split(":")[0]
                if name in ("CMAKE_BUILD_TYPE", "OBJSTORE_LTO"):
                    found[name] = value or "(empty)"
    except OSError:
        return "build settings unknown (no CMakeCache.txt)"
    return ", ".join(f"{n} {found.get(n, '(unset)')}" for n in ("CMAKE_BUILD_TYPE", "OBJSTORE_LTO"))


def main():
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(root / "build" / "bench"), help="the bench build directory")
    parser.add_argument("--repetitions", type=int, default=int(os.environ.get("BENCH_REPETITIONS", "11")),
                        help="rounds of each pair; repetitions of each benchmark in no pair (a benchmark "
                        "that sets its own keeps them)")
    parser.add_argument("--min-time", default=os.environ.get("BENCH_MIN_TIME", ""),
                        help="--benchmark_min_time for every executable (default: the library's)")
    parser.add_argument("--cpu", type=int, default=int(os.environ.get("BENCH_CPU", max(os.sched_getaffinity(0)))),
                        help="the one core every run is pinned to (default: the last one)")
    parser.add_argument("--reuse", action="store_true",
                        help="make the report from the JSON of the last run instead of running again")
    parser.add_argument("--docs", default=str(root / "docs"), help="where benchmarks.md and .png go")
    parser.add_argument("--only", default="",
                        help="run only the executables of these folders (comma-separated, e.g. mainjob) and "
                        "take the others' results of the last run, as --reuse does; windows: the windows rows")
    parser.add_argument("--windows-build", default=str(root / "build" / "windows-bench"),
                        help="the windows bench build (windows-bench preset), run under Wine for the windows "
                        "rows; empty: none")
    args = parser.parse_args()

    build = Path(args.build).resolve()
    results_dir = build / "bench-report"
    results_dir.mkdir(parents=True, exist_ok=True)
    executables = find_executables(build)
    if not executables:
        log(f"bench-report: no benchmark executables under {build}/bench")
        return 1
    if not args.reuse and not shutil.which("taskset"):
        log("bench-report: taskset not found (util-linux): every run is pinned to one core with it")
        return 1

    failed = []
    windows_build = Path(args.windows_build).resolve() if args.windows_build else None
    windows = find_executables(windows_build) if windows_build else []
    if windows_build and not windows:
        failed.append(f"{WINDOWS_FOLDER}: no benchmark executables under {windows_build}/bench (the windows-bench "
                      f"preset; scripts/bench-report.sh builds it)")
    wine_up = False
    rows = []
    all_runs = {}  # (folder, function, args): result, for the curves
    loads = []  # the one-minute load average as each executable started
    cpus, rounds = set(), set()
    started = datetime.datetime.now()
    measured = []  # when each executable's results were written (--reuse and --only mix runs)
    runs = [(e, e.parent.name, None) for e in executables] + [(e, WINDOWS_FOLDER, WINDOWS_PAIRS) for e in windows]
    for exe, folder, pairs in runs:
        json_path = results_dir / f"{folder}-{exe.name}.json"
        only = [f for f in args.only.split(",") if f]
        if args.reuse or (only and folder not in only):
            try:
                record = json.loads(json_path.read_text())
                if not isinstance(record, dict) or "names" not in record or "groups" not in record:
                    raise ValueError("written by an earlier form of the report")
            except (OSError, ValueError) as e:
                failed.append(f"{folder}/{exe.name}: no results of this report to reuse ({e})")
                continue
        else:
            if is_windows(exe) and not wine_up:
                problem = start_wine(windows_build, args.cpu)
                if problem:
                    failed.append(f"{folder}/{exe.name}: {problem}")
                    continue
                wine_up = True
                atexit.register(stop_wine, windows_build)
            record = measure_executable(exe, folder, results_dir, args.repetitions, args.min_time, args.cpu, failed,
                                        pairs)
            if record is None:
                continue
        cpus.add(record.get("cpu"))
        if record["groups"]:
            rounds.add(record.get("repetitions"))
        if record.get("context", {}).get("load_avg"):
            loads.append(record["context"]["load_avg"][0])
        try:
            measured.append(datetime.datetime.fromtimestamp(json_path.stat().st_mtime))
        except OSError:
            pass
        exe_rows, curves = rows_of_record(folder, record, pairs)
        rows.extend(exe_rows)
        for (function, fargs), result in curves.items():
            all_runs[(folder, function, fargs)] = result
    rows.extend(cross_build_rows(rows))
    failed = list(dict.fromkeys(failed))
    minutes = (datetime.datetime.now() - started).total_seconds() / 60

    counts = sorted({r["m"]["count"] for r in rows if r["floor"] is None and r["m"]["count"]})
    reps = "/".join(str(c) for c in counts) or "?"
    nrounds = "/".join(str(c) for c in sorted(rounds)) or "?"
    when = datetime.datetime.now().strftime("%Y-%m-%d")
    if measured:
        when = (f"results of the executables written {min(measured):%Y-%m-%d %H:%M} to "
                f"{max(measured):%Y-%m-%d %H:%M}")
    table = markdown_table(rows)
    goals = [r for r in rows if r["goal"] is not None]
    met = sum(1 for r in goals if r["ratio"] is not None and r["ratio"] <= r["goal"])
    pin = ", ".join(f"CPU {c}" for c in sorted(c for c in cpus if c is not None)) or "no core"
    about = (f"Each measurement and its floor or peer are timed in {nrounds} rounds, each round one run of the "
             f"executable that times the two back to back, one repetition each in an order drawn at random (a "
             f"measurement with several floors or peers, or sharing one, in one run with all of them); "
             f"ratio = median of the per-round ratios, spread = the lowest and highest of them; the times "
             f"are the medians of the rounds. "
             + (f"A benchmark in no pair: median real time of {reps} repetitions in one run. " if counts else "")
             + f"Goals met: {met} of {len(goals)}.")
    load = f"; load average {min(loads):.1f} to {max(loads):.1f} during the run" if loads else ""
    where = (f"Build: {build_settings(build)} (the `bench` preset: the module as it ships). Every paired run pinned "
             f"to {pin} (taskset), the curves not. Machine: {machine()}{load}; {when}.")
    if any(r["folder"] == WINDOWS_FOLDER for r in rows):
        where += (f" The {WINDOWS_FOLDER} rows: {build_settings(windows_build)} (the `windows-bench` preset, 32-bit, "
                  f"mingw-w64), run under {wine_version()} in the build's own prefix.")
    unpaired = [display_name(r["measure"], r["m"]) for r in rows if r["floor"] is None and not r.get("alone")]

    print(where)
    print()
    print(about)
    print()
    print(table, end="")
    for line in failed:
        print("FAILED: " + line)
    if unpaired:
        print("Without a floor (map them in scripts/bench_report.py or name the floor BM_XFloor): "
              + ", ".join(unpaired))

    docs = Path(args.docs)
    docs.mkdir(parents=True, exist_ok=True)
    png = docs / "benchmarks.png"
    drawn = draw_chart(rows, png, f"objstore benchmarks: median of {nrounds} per-round ratios to the floor or "
                       f"peer, lowest to highest")
    curves = draw_all_curves(all_runs, docs)
    notes = "".join(f"\n- FAILED: {line}" for line in failed)
    if unpaired:
        notes += "\n- Without a floor: " + ", ".join(f"`{u}`" for u in unpaired)
    md = (f"# Benchmarks\n\nMade by `scripts/bench-report.sh` (which builds the `bench` preset and runs "
          f"every benchmark executable of `bench/`). {where}\n\n{about}\n\n{table}{notes}\n\n"
          + ("![Ratios to the floor or peer, with the goals](benchmarks.png)\n\n" if drawn else "")
          + ("## Cost curves\n\n" + "".join(f"{caption}:\n\n![{caption}]({name})\n\n" for name, caption in curves)
             if curves else "")
          + "Which row is the floor of which is set in `scripts/bench_report.py` (`PAIRS`) and by the "
          "naming convention in `bench/README.md`. Raw results: `build/bench/bench-report/*.json`.\n")
    (docs / "benchmarks.md").write_text(md)

    log(f"bench-report: wrote {docs / 'benchmarks.md'}" + (f", {png}" if drawn else "")
        + ("" if args.reuse else f" ({minutes:.1f} min of runs)"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
