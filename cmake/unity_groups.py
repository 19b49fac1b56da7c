#!/usr/bin/env python3
"""Splits each target's sources into unity batches that share no file-scope name.

Files keep their helpers in anonymous namespaces, and two files often name a helper alike
(`outcome`, `Case`, `nullable`). Compiled as one unit those either clash or, worse, overload each
other silently, so two files that define the same name at file scope never share a batch.
One run batches every target of a configure (each start of the interpreter costs a second here).
usage: unity_groups.py <target>:<batch size> <source>... [<target>:<batch size> <source>...]
prints "<target> <group number> <source>" per source.
"""
import re
import sys

# Declarations start in column 0 at file scope (the style does not indent namespace bodies).
TYPE = re.compile(r'(?:struct|class|enum\s+class|enum|union|using)\s+(\w+)\b(?!\s*::)')
# A name after `::` is a member defined out of line, not a file-scope name.
NAME = re.compile(r'(?<![\w:])(\w+)\s*(?:\(|=|\[|\{|;)')
# Names that macros define: the macro itself, and a GoogleMock matcher or action.
MACRO = re.compile(r'#\s*define\s+(\w+)|(?:MATCHER|ACTION)\w*\(\s*(\w+)')
NOT_A_NAME = {'namespace', 'template', 'return', 'operator', 'const', 'noexcept', 'override',
              'TEST', 'TEST_F', 'TEST_P',
              'TYPED_TEST', 'INSTANTIATE_TEST_SUITE_P', 'MATCHER', 'MATCHER_P', 'MATCHER_P2'}


def file_scope_names(path):
    """The names a file defines, and those it brings in by using-declarations or aliases
    (name -> entity)."""
    defined, brought = set(), {}
    with open(path, errors='replace') as f:
        for line in f:
            m = MACRO.match(line)
            if m:
                defined.add(m.group(1) or m.group(2))
                continue
            if not line[:1].isalpha() or line.startswith(('namespace', 'template')):
                continue
            if re.match(r'using\s+namespace\b', line):
                continue
            m = re.match(r'using\s+([\w:]+::(\w+))\s*;', line)
            if m:
                brought[m.group(2)] = m.group(1).lstrip(':')
                continue
            # An alias may be declared again in one scope when it names the same type; one that
            # differs is a compile error, never a silent overload.
            m = re.match(r'using\s+(\w+)\s*=\s*([^;]+);\s*$', line)
            if m:
                brought[m.group(1)] = '= ' + re.sub(r'\s+', ' ', m.group(2).strip())
                continue
            m = TYPE.match(line) or NAME.search(line)
            if m and m.group(1) not in NOT_A_NAME:
                defined.add(m.group(1))
    return defined, brought


def clash(a, b):
    """Whether two sets of file-scope names cannot share one translation unit."""
    (a_defined, a_brought), (b_defined, b_brought) = a, b
    return bool(a_defined & b_defined or a_defined & b_brought.keys() or b_defined & a_brought.keys()
                or any(b_brought.get(n, e) != e for n, e in a_brought.items()))


def main():
    target, batch, groups = None, 0, []  # groups: the names of each group's files, one per file
    for arg in sys.argv[1:]:
        m = re.fullmatch(r'(\w+):(\d+)', arg)
        if m:
            target, batch, groups = m.group(1), int(m.group(2)), []
            continue
        names = file_scope_names(arg)
        for i, members in enumerate(groups):
            if len(members) < batch and not any(clash(names, m) for m in members):
                members.append(names)
                break
        else:
            i = len(groups)
            groups.append([names])
        print(target, i, arg)


main()
