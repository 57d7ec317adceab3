#!/usr/bin/python3
"""Tests of the benchmark report's pairing and judging (scripts/bench_report.py), without
running a benchmark. Run from ctest (BenchReportTest) or: python3 scripts/bench_report_test.py"""

import re
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # nothing left in scripts/
sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench_report as br  # noqa: E402


def result(ns, error=None):
    return {"median": ns, "times": [ns], "error": error, "bytes": None, "counters": {}, "count": 1}


class PlanRowsTest(unittest.TestCase):
    PAIRS = [
        ("BM_Trip", "BM_TripFloor", {"128": 1.3, "1024": 1.15}, "trip", "floor"),
        ("BM_Mutex", "BM_Bare", 1.5, "mutex", "bare"),
        ("BM_Mutex", "BM_Five", 1.1, "mutex", "five calls"),
        ("here:BM_Scoped", "BM_Any", 2.0, "scoped", "any"),
        ("BM_Curve", None, None, "a curve", ""),
    ]

    def pairs_of(self, folder, names):
        rows = br.plan_rows(folder, [br.split_name(n) for n in names], self.PAIRS)
        return [(r["measure"], r["floor"], r["goal"]) for r in rows]

    def test_pairing(self):
        cases = [
            # A floor with fewer arguments serves every measurement that begins with its own,
            # and its goal is taken at the first argument; none at a size without one.
            (["BM_TripFloor/128/min_time:0.100", "BM_TripFloor/1024/min_time:0.100",
              "BM_TripFloor/4096/min_time:0.100", "BM_Trip/128/0/min_time:0.100", "BM_Trip/1024/1/min_time:0.100",
              "BM_Trip/4096/0/min_time:0.100"],
             [(("BM_Trip", "128/0"), ("BM_TripFloor", "128"), 1.3),
              (("BM_Trip", "1024/1"), ("BM_TripFloor", "1024"), 1.15),
              (("BM_Trip", "4096/0"), ("BM_TripFloor", "4096"), None)]),
            # 128 is not the leading part of 1280.
            (["BM_TripFloor/128", "BM_Trip/1280/0"],
             [(("BM_Trip", "1280/0"), None, None), (("BM_TripFloor", "128"), None, None)]),
            # One measurement against two references, each its own row.
            (["BM_Bare", "BM_Five", "BM_Mutex"],
             [(("BM_Mutex", ""), ("BM_Bare", ""), 1.5), (("BM_Mutex", ""), ("BM_Five", ""), 1.1)]),
            # The naming convention, and a benchmark that is in no pair at all.
            (["BM_XFloor/8", "BM_X/8", "BM_Lone"],
             [(("BM_X", "8"), ("BM_XFloor", "8"), None), (("BM_Lone", ""), None, None)]),
            # A scoped pair holds in its folder alone.
            (["BM_Any", "BM_Scoped"], [(("BM_Scoped", ""), ("BM_Any", ""), 2.0)]),
        ]
        for names, expected in cases:
            with self.subTest(names=names):
                self.assertEqual(self.pairs_of("here", names), expected)
        self.assertEqual(self.pairs_of("elsewhere", ["BM_Any", "BM_Scoped"]),
                         [(("BM_Any", ""), None, None), (("BM_Scoped", ""), None, None)])

    def test_curve_point_is_alone_not_unpaired(self):
        rows = br.plan_rows("here", [("BM_Curve", "4"), ("BM_Lone", "")], self.PAIRS)
        self.assertEqual([(r["measure"][0], r["alone"], r["what"]) for r in rows],
                         [("BM_Curve", True, "a curve"), ("BM_Lone", False, "")])


class FinishRowTest(unittest.TestCase):
    M, F = ("BM_M", ""), ("BM_F", "")

    def row(self, goal=1.1):
        return {"folder": "f", "measure": self.M, "floor": self.F, "goal": goal, "what": "", "against": ""}

    def rounds(self, pairs):
        return [{self.M: result(m), self.F: result(f)} for m, f in pairs]

    def test_median_of_ratios_not_ratio_of_medians(self):
        # A machine state that slows both rows of a round alike leaves its ratio alone; the
        # ratio of the medians (10 / 1) would mix the rounds.
        row = br.finish_row(self.row(), rounds=self.rounds([(1, 1), (10, 10), (10, 1), (12, 11), (1.05, 1)]))
        self.assertAlmostEqual(row["ratio"], 1.05)
        self.assertEqual(row["spread"], (1.0, 10.0))
        self.assertEqual((row["m"]["median"], row["f"]["median"]), (10, 1))
        self.assertEqual(br.verdict(row), "met")

    def test_verdict(self):
        cases = [(1.1, "met"), (1.12, "**not met**")]
        for ratio, expected in cases:
            with self.subTest(ratio=ratio):
                row = br.finish_row(self.row(), rounds=self.rounds([(ratio * 100, 100)] * 3))
                self.assertEqual(br.verdict(row), expected)
        self.assertEqual(br.verdict(br.finish_row(self.row(goal=None), rounds=self.rounds([(5, 1)]))), "")

    def test_error_or_missing_rounds_give_no_figure(self):
        erred = self.rounds([(1, 1), (1, 1)])
        erred[1][self.F] = result(None, error="floor and measurement differ")
        row = br.finish_row(self.row(), rounds=erred)
        self.assertIsNone(row["ratio"])
        self.assertEqual(br.cell(row["f"]), "error: floor and measurement differ")
        self.assertEqual(br.verdict(row), "**no figure**")
        # A round whose run died before the floor is left out, not counted as a ratio.
        partial = self.rounds([(2, 1), (3, 1)])
        del partial[1][self.F]
        self.assertEqual(br.finish_row(self.row(goal=3), rounds=partial)["ratios"], [2.0])
        self.assertEqual(br.verdict(br.finish_row(self.row(), rounds=[])), "**no figure**")


class RecordTest(unittest.TestCase):
    def test_rows_of_record(self):
        def entry(name, ns, run_type="iteration"):
            return {"name": name, "run_name": name, "run_type": run_type, "real_time": ns, "time_unit": "ns"}
        record = {
            "names": ["BM_AFloor/8", "BM_A/8", "BM_Curve/1/iterations:1/real_time"],
            "groups": [{"keys": [["BM_A", "8"], ["BM_AFloor", "8"]],
                        "rounds": [[entry("BM_A/8", 30), entry("BM_AFloor/8", 10)],
                                   [entry("BM_AFloor/8", 20), entry("BM_A/8", 40)],
                                   [entry("BM_A/8", 50), entry("BM_AFloor/8", 50)]]}],
            "unpaired": [entry("BM_Curve/1/iterations:1/real_time", 7),
                         entry("BM_Curve/1/iterations:1/real_time", 9),
                         entry("BM_Curve/1/iterations:1/real_time", 8)],
        }
        rows, curves = br.rows_of_record("x", record)
        paired, alone = rows
        self.assertEqual(paired["ratios"], [3.0, 2.0, 1.0])
        self.assertEqual((paired["ratio"], paired["m"]["median"], paired["f"]["median"]), (2.0, 40, 20))
        self.assertEqual((alone["measure"], alone["m"]["median"], alone["m"]["count"]),
                         (("BM_Curve", "1/real_time"), 8, 3))
        self.assertEqual(curves[("BM_AFloor", "8")]["median"], 20)


class WindowsRowsTest(unittest.TestCase):
    def entry(self, name, ns):
        return {"name": name, "run_name": name, "run_type": "iteration", "real_time": ns, "time_unit": "ns"}

    def test_only_the_windows_pairs_are_run_and_judged(self):
        names = ["BM_RecordFloor", "BM_Record", "BM_RecordWhileHeld", "BM_GateOff",
                 "BM_RecordsByProcesses/1/iterations:1/real_time"]
        keys = [br.split_name(n) for n in names]
        self.assertEqual(br.named_in(keys, br.WINDOWS_PAIRS), [("BM_Record", ""), ("BM_RecordWhileHeld", "")])
        self.assertEqual(br.named_in(keys, None), keys)
        held, free = ["BM_RecordWhileHeld", ""], ["BM_Record", ""]
        record = {"names": names, "unpaired": [],
                  "groups": [{"keys": [held, free],
                              "rounds": [[self.entry("BM_Record", 100), self.entry("BM_RecordWhileHeld", 20)],
                                         [self.entry("BM_RecordWhileHeld", 130), self.entry("BM_Record", 100)],
                                         [self.entry("BM_RecordWhileHeld", 50), self.entry("BM_Record", 50)]]}]}
        rows, _ = br.rows_of_record(br.WINDOWS_FOLDER, record, br.WINDOWS_PAIRS)
        self.assertEqual([(r["folder"], r["measure"], r["floor"], r["goal"]) for r in rows],
                         [("windows", ("BM_RecordWhileHeld", ""), ("BM_Record", ""), 1.11)])
        self.assertEqual((rows[0]["ratios"], rows[0]["ratio"]), ([0.2, 1.3, 1.0], 1.0))
        self.assertEqual(br.verdict(rows[0]), "met")

    def test_cross_build_rows_pair_the_same_rounds_of_the_two_builds(self):
        def row(folder, measure, times, error=None):
            m = result(times[0], error)
            m["times"] = times
            return {"folder": folder, "measure": measure, "m": m}
        rows = [row("windows", ("BM_RoundTrip", "128/0"), [300, 150, 210]),
                row("mainjob", ("BM_RoundTrip", "128/0"), [100, 100, 150]),
                row("windows", ("BM_RoundTrip", "1024/0"), [500]),  # no native row of its arguments
                row("mainjob", ("BM_RoundTrip", "1024/1"), [400]),
                row("windows", ("BM_RoundTripEnvironment", "1024/200"), [130], error="failed"),
                row("mainjob", ("BM_RoundTripEnvironment", "1024/200"), [100])]
        # The floors come from the rows that name them: the first row's figures of each build.
        floor = ("BM_RoundTripFloor", "128")
        rows[0]["floor"], rows[0]["f"] = floor, result(60)
        rows[0]["f"]["times"] = [60, 90]
        rows[1]["floor"], rows[1]["f"] = floor, result(40)
        rows[1]["f"]["times"] = [40, 30]
        made = br.cross_build_rows(rows)
        self.assertEqual([(r["measure"], r["floor"], r["goal"]) for r in made],
                         [(("BM_RoundTrip", "128/0"), ("mainjob: BM_RoundTrip", "128/0"), 1.4),
                          (("BM_RoundTripEnvironment", "1024/200"), ("mainjob: BM_RoundTripEnvironment", "1024/200"),
                           1.2),
                          (floor, ("mainjob: BM_RoundTripFloor", "128"), None)])
        self.assertEqual((made[0]["ratios"], made[0]["ratio"], made[0]["spread"]), ([3.0, 1.5, 1.4], 1.5, (1.4, 3.0)))
        self.assertEqual(br.verdict(made[0]), "**not met**")
        self.assertIsNone(made[1]["ratio"])
        self.assertEqual((made[2]["ratios"], made[2]["ratio"]), ([1.5, 3.0], 2.25))

    def test_windows_executable_runs_under_wine_in_its_builds_prefix(self):
        exe = Path("/b/windows-bench/bench/logging/bench_logging.exe")
        self.assertEqual(br.launcher(exe), ["wine", str(exe)])
        self.assertEqual(br.launcher(Path("/b/bench/bench/logging/bench_logging")),
                         ["/b/bench/bench/logging/bench_logging"])
        with tempfile.TemporaryDirectory() as scratch:
            self.assertEqual(br.bench_environment(scratch, exe)["WINEPREFIX"], "/b/windows-bench/wineprefix")


class GroupsTest(unittest.TestCase):
    def test_linked_benchmarks_run_together_and_no_others(self):
        a, b, c, f, g, h = [("BM_" + n, "") for n in "abcfgh"]
        # a against f and g, b against g (a shared floor), c against h alone.
        groups = br.linked_groups([(a, f), (a, g), (b, g), (c, h)])
        self.assertEqual(sorted(sorted(x) for x in groups), [sorted([a, b, f, g]), sorted([c, h])])


class FilterTest(unittest.TestCase):
    def test_selects_exactly_the_names(self):
        pattern = re.compile(br.name_filter(["BM_F/128/min_time:0.100", "BM_M/128/0/min_time:0.100"]))
        for name, selected in [("BM_F/128/min_time:0.100", True), ("BM_M/128/0/min_time:0.100", True),
                               ("BM_F/1280/min_time:0.100", False), ("BM_F/128/min_time:0X100", False),
                               ("BM_M/128/0/min_time:0.100/real_time", False),
                               ("BM_M/128/1/min_time:0.100", False), ("BM_FF/128/min_time:0.100", False)]:
            with self.subTest(name=name):
                self.assertEqual(bool(pattern.search(name)), selected)


if __name__ == "__main__":
    unittest.main()
