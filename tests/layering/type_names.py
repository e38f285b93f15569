#!/usr/bin/env python3
"""Refuses one type name defined in two files.

Two definitions of one class at namespace scope (outside an anonymous
namespace) break the one-definition rule as soon as both files link into one
program: the linker keeps one copy of each inline member for both, and code
built against the other layout writes past its object. Nothing else reports
it: compilers see one file at a time.

  type_names.py FOLDER... [--skip FOLDER]...

Reads the .h and .cpp files below each folder, leaving out what git ignores
there (build folders, node_modules); prints "defined twice: NAME in
A and B" for each such name and fails. A reading of the text, not a compiler:
comments, strings and raw strings are left out, and nested names
(`struct Client::State`) are not namespace-scope definitions.
"""
import collections
import pathlib
import re
import subprocess
import sys

TOKEN = re.compile(
    r'namespace\s*([\w:]*)\s*\{'
    r'|\b(?:struct|class|enum\s+class|enum|union)\s+(\w+)\s*(?:final\s*)?(?::(?!:)[^{;]*)?\{'
    r'|\{|\}', re.S)
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def definitions(text):
    text = NOISE.sub('""', text)
    scopes = []  # a namespace's name, "" for an anonymous one, None for any other brace
    for m in TOKEN.finditer(text):
        word = m.group(0)
        if word.startswith('namespace'):
            scopes.append(m.group(1) or '')
        elif m.group(2):
            if all(s for s in scopes):
                yield '::'.join(scopes + [m.group(2)])
            scopes.append(None)
        elif word == '{':
            scopes.append(None)
        elif scopes:
            scopes.pop()


def files_below(folder):
    """The files below `folder` that git does not ignore: a build folder holds
    copies of the headers (bench/visual's build inside the tree). Every file
    outside a git checkout."""
    try:
        listed = subprocess.run(['git', '-C', str(folder), 'ls-files', '-z', '--cached', '--others',
                                 '--exclude-standard', '--', '.'],
                                capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return [path for path in folder.rglob('*') if path.is_file()]
    return [folder / name for name in listed.decode(errors='replace').split('\0') if name and (folder / name).is_file()]


def main(argv):
    folders, skipped = [], []
    args = iter(argv)
    for arg in args:
        if arg == '--skip':
            skipped.append(pathlib.Path(next(args)).resolve())
        else:
            folders.append(pathlib.Path(arg))
    found = collections.defaultdict(set)
    for folder in folders:
        for path in sorted(files_below(folder)):
            if path.suffix not in ('.h', '.cpp') or any(s in path.resolve().parents for s in skipped):
                continue
            for name in definitions(path.read_text(errors='replace')):
                found[name].add(str(path))
    twice = {name: sorted(paths) for name, paths in found.items() if len(paths) > 1}
    for name, paths in sorted(twice.items()):
        print(f'defined twice: {name} in {" and ".join(paths)}')
    return 1 if twice else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
