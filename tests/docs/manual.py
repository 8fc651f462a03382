"""What the manual's checks share: the Markdown files of the manual, their
fenced blocks and headings, and GitHub's anchors for the headings."""

import re
import sys
from pathlib import Path

FENCE = re.compile(r"^(`{3,}|~{3,})\s*([\w+-]*)")


def manual_files(source):
    """README.md, ARCHITECTURE.md, CONTRIBUTING.md and every page of docs/."""
    source = Path(source)
    files = [source / name for name in ("README.md", "ARCHITECTURE.md", "CONTRIBUTING.md")]
    files += sorted((source / "docs").glob("*.md"))
    return [f for f in files if f.exists()]


def split_blocks(text):
    """The text's lines as (line number, line, block): block is None outside
    a fenced block, and inside one a (number, info string) pair that tells
    the blocks apart; the fences themselves are left out."""
    out = []
    fence = block = None
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if fence is None and match:
            fence, block = match.group(1), (number, match.group(2))
        elif fence is not None and line.strip() == fence[0] * len(line.strip()) and len(line.strip()) >= len(fence):
            fence = block = None
        else:
            out.append((number, line, block))
    return out


def fenced_blocks(text, kind):
    """Each block fenced as ```KIND, as (its first line's number, [its lines])."""
    blocks = {}
    for number, line, block in split_blocks(text):
        if block is not None and block[1] == kind:
            blocks.setdefault(block, (number, []))[1].append(line)
    return list(blocks.values())


def anchors(text):
    """The anchors GitHub gives the headings of a Markdown text."""
    seen = {}
    result = set()
    for _, line, block in split_blocks(text):
        if block is not None:
            continue
        match = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not match:
            continue
        title = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", match.group(1))  # a link's text stays
        slug = re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def finish(problems, passed):
    """Prints each problem on stderr and exits 1, or prints `passed`."""
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print(passed)
