#!/usr/bin/env python3
"""Holds the bash completion packaging/varnock-cli.bash-completion to the
program: fails when it offers a subcommand an option the program does not
take, or leaves one out, or when batch's values and file names are not
what batch takes.

- Each subcommand's options, completed from "-", are spellings of the
  options `varnock-cli SUBCOMMAND --help` lists, and name each of them.
- batch: --format offers the formats --help allows; -o OUTDIR offers
  folders only; an INPUT is a folder or a delta file in any case.

    check_completion.py COMPLETION VARNOCK_CLI
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_man_options import help_options  # noqa: E402
from manual import finish  # noqa: E402


def completions(script, words, folder):
    """What the completion offers for `words` (the last one being completed), in `folder`."""
    quoted = " ".join("'%s'" % word for word in words)
    program = (
        'source "$1"; COMP_WORDS=(%s); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _varnock_cli; '
        'printf "%%s\\n" "${COMPREPLY[@]}"' % quoted)
    text = subprocess.run(["bash", "-c", program, "bash", os.path.abspath(script)], cwd=folder,
                          capture_output=True, text=True, check=True).stdout
    return sorted(line for line in text.splitlines() if line)


def check(script, cli):
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        _, subcommands = help_options(cli, "")
        for subcommand in subcommands:
            groups, _ = help_options(cli, subcommand)
            spellings = set().union(*groups)
            offered = set(completions(script, ["varnock-cli", subcommand, "-"], folder))
            for option in sorted(offered - spellings):
                problems.append(f"{subcommand}: the completion offers {option}, which it does not take")
            for group in groups:
                if not group & offered:
                    problems.append(f"{subcommand}: the completion never offers {'/'.join(sorted(group))}")

        help_text = subprocess.run([cli, "batch", "--help"], capture_output=True, text=True,
                                   check=True).stdout
        formats = re.search(r"--format TEXT:\{([^}]*)\}", help_text)
        offered = completions(script, ["varnock-cli", "batch", "--format", ""], folder)
        if not formats or offered != sorted(formats.group(1).split(",")):
            problems.append(f"batch --format: the completion offers {offered}, batch takes "
                            f"{formats.group(1) if formats else '?'}")

        for name in ("folder", "a.dlt", "B.DLT", "c.Dlt", "notes.txt"):
            path = os.path.join(folder, name)
            if name == "folder":
                os.mkdir(path)
            else:
                open(path, "w").close()
        for words, expected in (
                (["varnock-cli", "batch", "-o", ""], ["folder"]),
                (["varnock-cli", "batch", "-r", "--output", "out", ""],
                 ["B.DLT", "a.dlt", "c.Dlt", "folder"])):
            offered = completions(script, words, folder)
            if offered != expected:
                problems.append(f"{' '.join(words[1:])}<TAB>: the completion offers {offered}, "
                                f"not {expected}")
    return problems


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    finish([f"{sys.argv[1]}: {p}" for p in check(sys.argv[1], sys.argv[2])],
           "the bash completion offers what varnock-cli takes")


if __name__ == "__main__":
    main()
