#!/usr/bin/env python3
"""Holds the manual page docs/varnock-cli.1, the reference for the options,
to the program: fails when the page names a subcommand or an option that
`varnock-cli SUBCOMMAND --help` does not list, or the program takes an option
or a subcommand that the page does not name.

- Each subcommand's SYNOPSIS names only options of that subcommand.
- Each EXAMPLES line uses only options of its subcommand.
- Every option the OPTIONS section names is an option of some subcommand.
- Every option of every subcommand is named in SYNOPSIS or OPTIONS (by one
  of its spellings), and the page's subcommands are the program's.
- Every option is named, too, in each GUIDE given (docs/cli.md).

    check_man_options.py MAN_PAGE VARNOCK_CLI [GUIDE.md ...]
"""

import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def plain(roff_line):
    """A roff line's words: escapes and font changes gone, `\\-` a dash."""
    line = roff_line.replace("\\-", "-").replace("\\e", "\\")
    line = re.sub(r"\\f[BIRP]|\\f\(..|\\\(..|\\&|\\ ", "", line)
    if line.startswith("."):
        line = re.sub(r"^\.\w+\s?", "", line)
    return line


def sections(page):
    """{section name: [lines]} of a manual page."""
    result = {}
    current = None
    for line in page.splitlines():
        match = re.match(r'^\.SH\s+"?([^"]*)"?', line)
        if match:
            current = result.setdefault(match.group(1).strip(), [])
        elif current is not None:
            current.append(line)
    return result


def synopsis(lines):
    """{subcommand ('' for the program itself): set of options}."""
    result = {}
    current = None
    for line in lines:
        match = re.match(r"^\.B\s+varnock-cli(?:\s+(\w+))?\s*$", line)
        if match:
            current = result.setdefault(match.group(1) or "", set())
        elif line.startswith(".br"):
            current = None
        elif current is not None:
            current.update(OPTION.findall(plain(line)))
    return result


def help_options(cli, subcommand):
    """The option groups (each a set of spellings) that --help lists, and
    the subcommands it lists."""
    args = [cli] + ([subcommand] if subcommand else []) + ["--help"]
    text = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    groups, subcommands = [], []
    part = None
    for line in text.splitlines():
        if re.match(r"^\S.*:$", line):
            part = line[:-1]
            continue
        match = re.match(r"^  (-\S+)", line)
        if part == "Options" and match:
            groups.append(set(match.group(1).split(",")))
        match = re.match(r"^  (\w+)\s", line)
        if part == "Subcommands" and match:
            subcommands.append(match.group(1))
    return groups, subcommands


def check(man_page, cli, guides=()):
    with open(man_page, encoding="utf-8") as f:
        page = sections(f.read())
    problems = []
    named = synopsis(page.get("SYNOPSIS", []))
    groups, subcommands = help_options(cli, "")
    program = {"": groups}
    for subcommand in subcommands:
        program[subcommand] = help_options(cli, subcommand)[0]
    known = {sub: set().union(*groups) if groups else set() for sub, groups in program.items()}
    every = set().union(*known.values())

    if set(named) != set(program):
        problems.append(f"SYNOPSIS has the subcommands {sorted(named)}, the program {sorted(program)}")
    for subcommand, options in named.items():
        for option in sorted(options - known.get(subcommand, set())):
            problems.append(f"SYNOPSIS: varnock-cli {subcommand} {option}: no such option")
    for line in page.get("EXAMPLES", []):
        words = plain(line).split()
        if len(words) > 1 and words[0] == "varnock-cli" and words[1] in known:
            for option in sorted(set(OPTION.findall(" ".join(words[2:]))) - known[words[1]]):
                problems.append(f"EXAMPLES: varnock-cli {words[1]} {option}: no such option")
    described = set()
    for line in page.get("OPTIONS", []):
        described.update(OPTION.findall(plain(line)))
    for option in sorted(described - every):
        problems.append(f"OPTIONS: {option}: no subcommand takes it")
    # Each subcommand's synopsis names every option it takes (its help aside).
    for subcommand, groups in program.items():
        if subcommand not in named:
            continue
        for group in groups:
            if not group & named[subcommand] and not group & {"-h", "--help"}:
                problems.append(f"SYNOPSIS: varnock-cli {subcommand} lacks {'/'.join(sorted(group))}")
    in_page = described.union(*named.values())
    for subcommand, groups in program.items():
        for group in groups:
            if not group & in_page:
                problems.append(f"varnock-cli {subcommand} {'/'.join(sorted(group))}: not in the manual page")
    for guide in guides:
        with open(guide, encoding="utf-8") as f:
            in_guide = set(OPTION.findall(f.read()))
        for subcommand, groups in program.items():
            for group in groups:
                if not group & in_guide:
                    problems.append(f"varnock-cli {subcommand} {'/'.join(sorted(group))}: not in {guide}")
    return problems


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    problems = check(sys.argv[1], sys.argv[2], sys.argv[3:])
    for problem in problems:
        print(f"{sys.argv[1]}: {problem}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print("the manual page and varnock-cli --help name the same options")


if __name__ == "__main__":
    main()
