#!/usr/bin/env python3
"""Checks that the built module leaves no dirty upper register state behind.

After an instruction that writes a ymm or zmm register, legacy SSE code (the caller's, a
library's) runs several times slower on some processors until vzeroupper clears the upper
halves. This check disassembles the module and follows every function's control flow: on
each path from a ymm/zmm instruction to a ret, a call, or a jump out of the function there
must be a vzeroupper (or vzeroall). A function's hot/cold fragments count as one function.

Usage: check-vzeroupper.py [--objdump PROGRAM] [--expect NAME]... MODULE
       check-vzeroupper.py --listing FILE [--expect NAME]...   (objdump -d -C output)
--expect NAME fails the check unless a function whose name contains NAME uses the wide
registers (so that a build that lost its vector code does not pass by having none).
"""
import argparse
import re
import subprocess
import sys

SYMBOL = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSN = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
TARGET = re.compile(r"^([0-9a-f]+)(?:\s+<.*>)?$")
WIDE = re.compile(r"%[yz]mm\d+")
PREFIXES = {"rep", "repz", "repnz", "repe", "repne", "lock", "notrack", "bnd", "data16",
            "addr32", "cs", "ds", "es", "ss", "fs", "gs"}


def parse(listing):
    """Instructions as (address, mnemonic, operands, function), in address order."""
    insns, function = [], None
    for line in listing.splitlines():
        m = SYMBOL.match(line)
        if m:
            function = m.group(2)
            continue
        m = INSN.match(line)
        if not m or function is None:
            continue
        words = m.group(2).split(None, 1)
        while words and words[0] in PREFIXES:
            words = words[1].split(None, 1) if len(words) > 1 else []
        if not words:
            continue
        insns.append((int(m.group(1), 16), words[0], words[1].strip() if len(words) > 1 else "", function))
    return insns


COLD = re.compile(r"(?: \[clone \.cold(?:\.\d+)?\]|\.cold(?:\.\d+)?)$")
CALLS = {"call", "callq", "calll", "callw"}
JUMPS = {"jmp", "jmpq", "jmpl", "jmpw"}


def base(function):
    """The function a cold fragment (name.cold, demangled name [clone .cold]) belongs to."""
    return COLD.sub("", function)


def check(listing, expected):
    insns = parse(listing)
    index = {address: i for i, (address, *_rest) in enumerate(insns)}
    starts = {}
    for i, (address, _m, _o, function) in enumerate(insns):
        if i == 0 or insns[i - 1][3] != function:
            starts[address] = function
    wide = {base(f) for _a, _m, operands, f in insns if WIDE.search(operands)}
    failures = []

    def fail(i, what):
        address, mnemonic, operands, function = insns[i]
        failures.append(f"{function} at {address:#x}: {what} ({mnemonic} {operands}) with the upper halves dirty")

    # May-be-dirty state on entry to each instruction; every function starts clean.
    dirty = [None] * len(insns)
    work = []
    for address, function in starts.items():
        if base(function) in wide and not COLD.search(function):
            dirty[index[address]] = False
            work.append(index[address])
    reported = set()
    while work:
        i = work.pop()
        address, mnemonic, operands, function = insns[i]
        state = dirty[i]
        if mnemonic in ("vzeroupper", "vzeroall"):
            state = False
        elif WIDE.search(operands):
            state = True
        successors = []
        m = TARGET.match(operands)
        target = int(m.group(1), 16) if m else None
        leaves = target is not None and target in starts and base(starts[target]) != base(function)
        if mnemonic.startswith("ret") or mnemonic in ("iret", "iretd"):
            if state and i not in reported:
                reported.add(i)
                fail(i, "return")
        elif mnemonic in CALLS:
            if state and i not in reported:
                reported.add(i)
                fail(i, "call")
            successors.append(i + 1)
        elif mnemonic in JUMPS or (mnemonic.startswith("j") and TARGET.match(operands)):
            conditional = mnemonic not in JUMPS
            if target is None or leaves or target not in index:
                if state and i not in reported:
                    reported.add(i)
                    fail(i, "jump out" if target is not None else "indirect jump")
            else:
                successors.append(index[target])
            if conditional:
                successors.append(i + 1)
        elif mnemonic in ("ud2", "hlt", "int3"):
            pass
        else:
            successors.append(i + 1)
        for s in successors:
            if s < len(insns) and (dirty[s] is None or (state and not dirty[s])):
                dirty[s] = state or bool(dirty[s])
                work.append(s)

    for name in expected:
        if not any(name in f for f in wide):
            failures.append(f"no function named like {name!r} uses ymm/zmm registers")
    return sorted(wide), failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module", nargs="?")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--listing")
    parser.add_argument("--expect", action="append", default=[])
    args = parser.parse_args()
    if args.listing:
        with open(args.listing) as f:
            listing = f.read()
    elif args.module:
        listing = subprocess.run([args.objdump, "-d", "-C", "-w", "--no-show-raw-insn", args.module],
                                 check=True, capture_output=True, text=True).stdout
    else:
        parser.error("a module or --listing is needed")
    wide, failures = check(listing, args.expect)
    for f in wide:
        print("uses wide registers:", f)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(wide)} functions use ymm/zmm registers; {len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
