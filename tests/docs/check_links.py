#!/usr/bin/env python3
"""Fails, naming file and line, when a relative link of the manual (README.md,
ARCHITECTURE.md, CONTRIBUTING.md, docs/*.md) leads nowhere: a file or folder
that is not in the tree, or an #anchor that no heading of its page gives. A
path of the tree named in code (`scripts/test-web.sh`) must exist too, so
that a renamed script or test is not left behind in the text.

    check_links.py SOURCE_DIR
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from manual import anchors, finish, manual_files, split_blocks  # noqa: E402

LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# The tree's own folders; a path below one of them named in code must exist.
TREE = ("animation app batch bench cli cmake docs examples format fuzz include libvarnock packaging "
        "pictures plugins python resio run samples scripts tests tevrin ui web").split()
TREE_PATH = re.compile(r"(?<![\w./~-])((?:%s)/[\w./+-]*)" % "|".join(TREE))
# What builds, runs and the tests make: not in the tree, so not checked.
MADE = {"dist", "build", "out", "work", "node_modules", "screenshots"}


def made_by_a_run(path):
    return any(part in MADE or part.startswith("build-") for part in Path(path).parts)


def check(source):
    source = Path(source).resolve()
    problems = []
    anchor_cache = {}

    def anchors_of(page):
        if page not in anchor_cache:
            anchor_cache[page] = anchors(page.read_text(encoding="utf-8"))
        return anchor_cache[page]

    for page in manual_files(source):
        where = page.relative_to(source)
        for number, line, block in split_blocks(page.read_text(encoding="utf-8")):
            spans = [m.group(2) for m in CODE_SPAN.finditer(line)] if block is None else [line]
            prose = CODE_SPAN.sub("", line) if block is None else ""
            for match in LINK.finditer(prose):
                target = match.group(1)
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # https:, mailto:
                    continue
                path, _, anchor = target.partition("#")
                file = (page.parent / path).resolve() if path else page
                if not file.exists():
                    problems.append(f"{where}:{number}: {target}: no such file")
                elif source not in file.parents and file != source:
                    problems.append(f"{where}:{number}: {target}: outside the tree")
                elif anchor and file.suffix == ".md" and anchor not in anchors_of(file):
                    problems.append(f"{where}:{number}: {target}: no heading gives #{anchor}")
            for span in spans:
                for match in TREE_PATH.finditer(span):
                    path = match.group(1).rstrip(".,;:")
                    if made_by_a_run(path) or "*" in path:
                        continue
                    named = source / path
                    # A module may be named without its extension (format/delta_loader).
                    if not named.exists() and not list(named.parent.glob(named.name + ".*")):
                        problems.append(f"{where}:{number}: {path}: named, but not in the tree")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    finish(check(sys.argv[1]), "every link and path of the manual resolves")


if __name__ == "__main__":
    main()
