#!/usr/bin/env python3
"""Where a build's compile time goes: sums the compile steps of a tree's .ninja_log by library.

usage: scripts/compile_weight.py <build dir> [--targets]

Each library's figure folds in its tests and its sanitizer twins (quilm_lsp, quilm_lsp_tests,
quilm_lsp_gasan and quilm_lsp_tests_gasan count as `lsp`); --targets lists the targets as well.
The log keeps each output's latest step, so the figures describe a whole build only when the tree
was built from clean (with CCACHE_DISABLE=1, or cache hits count as nearly free). Durations are
wall times of the steps, so they grow with the machine's load: compare runs at a similar load.
"""
import collections
import re
import sys


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    latest = {}
    with open(f"{argv[1]}/.ninja_log") as log:
        for line in log:
            if line.startswith("#"):
                continue
            start, end, _mtime, output, _hash = line.rstrip("\n").split("\t")
            latest[output] = (int(end) - int(start)) / 1000
    targets = collections.Counter()
    for output, seconds in latest.items():
        found = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
        if output.endswith(".o") and found:
            targets[found.group(1)] += seconds
    total = sum(targets.values())
    if not total:
        sys.exit("no compile steps in the log")
    libraries = collections.Counter()
    for target, seconds in targets.items():
        libraries[re.sub(r"(_tests)?(_gasan)?$", "", re.sub(r"^quilm_", "", target))] += seconds
    print(f"compile steps: {total:.0f} s")
    rows = list(libraries.most_common())
    if "--targets" in argv:
        rows += [("", 0)] + list(targets.most_common())
    for name, seconds in rows:
        print(f"  {name:28} {seconds:7.1f} s {100 * seconds / total:5.1f} %" if name else "")


if __name__ == "__main__":
    main(sys.argv)
