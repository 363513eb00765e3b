#!/usr/bin/env python3
"""Finds the command blocks of Markdown documents and writes each as a script.

  doc_commands.py OUTDIR DOC.md...

A command block is a fenced block whose language is sh, bash, shell or
console, or a fenced block without language or an indented block whose first
line reads as a command (a known program or a "$ " prompt). A block is an
example, shown but not run, when its fence says so ("```sh example") or the
line before it is "<!-- example -->". Every other command block is written to
OUTDIR/NNN.sh in document order, with OUTDIR/NNN.where holding DOC:LINE; the
examples are listed on standard output. In "$ " blocks only the prompted lines
are commands; the rest is what they print. A line that runs ./test.sh is left
out: the newcomer stage runs inside it.
"""
import os
import re
import sys

COMMAND_LANGUAGES = {"sh", "bash", "shell", "console", "zsh"}
LOOKS_LIKE_COMMAND = re.compile(
    r"^(\$ )?((\./|build/|web/|tools/|tests/|examples/)\S*|[A-Z_]+=\S*|"
    r"(bench\.sh|qev|qevplay|cmake|ctest|python3?|node|pip3?|cc|c\+\+|g\+\+|git|mkdir|cd|cmp|ls|cat|sudo|apt-get))"
    r"(\s|$)")
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})\s*(.*)$")
EXAMPLE_MARK = re.compile(r"<!--\s*example\b.*-->")
TEST_SH = re.compile(r"^\s*(\./)?test\.sh\b")


def blocks(text):
    """Yields (line number, language, is example, lines) for each code block."""
    lines = text.split("\n")
    i = 0
    previous = ""  # the last non-blank line before the block
    in_list = False
    while i < len(lines):
        line = lines[i]
        m = FENCE.match(line)
        if m:
            fence, info = m.group(1), m.group(2).strip()
            start = i + 1
            body = []
            i += 1
            while i < len(lines) and not (lines[i].strip().startswith(fence[0] * len(fence))
                                          and lines[i].strip().strip(fence[0]) == ""):
                body.append(lines[i])
                i += 1
            words = info.lower().split()
            language = words[0] if words else ""
            example = "example" in words[1:] or language == "example" or bool(EXAMPLE_MARK.search(previous))
            yield start, language, example, body
            previous = line
            i += 1
            continue
        # An indented block: after a blank line, four spaces or a tab, and
        # not the continuation of a list item.
        if (line.startswith("    ") or line.startswith("\t")) and i > 0 and lines[i - 1].strip() == "" and not in_list:
            start = i + 1
            body = []
            while i < len(lines) and (lines[i].startswith("    ") or lines[i].startswith("\t") or lines[i].strip() == ""):
                body.append(lines[i][4:] if lines[i].startswith("    ") else lines[i][1:])
                i += 1
            while body and body[-1].strip() == "":
                body.pop()
            yield start, "", bool(EXAMPLE_MARK.search(previous)), body
            continue
        if line.strip():
            previous = line
            if re.match(r"^\s*([-*+]|\d+\.)\s", line):
                in_list = True
            elif not line.startswith(" "):
                in_list = False
        i += 1


def commands(language, body):
    """The block's commands as a script, or None when it holds none."""
    first = next((l for l in body if l.strip()), "")
    if language in COMMAND_LANGUAGES:
        pass
    elif language == "" and LOOKS_LIKE_COMMAND.match(first.strip()):
        pass
    else:
        return None
    if any(l.startswith("$ ") for l in body):
        body = [l[2:] for l in body if l.startswith("$ ")]
    out = []
    for l in body:
        out.append("# (./test.sh is not run here) " + l if TEST_SH.match(l) else l)
    return "\n".join(out) + "\n"


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    n = 0
    for doc in sys.argv[2:]:
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        for line, language, example, body in blocks(text):
            script = commands(language, body)
            if script is None:
                continue
            if example:
                print(f"example, not run: {doc}:{line}")
                continue
            n += 1
            with open(os.path.join(outdir, f"{n:03d}.sh"), "w", encoding="utf-8") as f:
                f.write(script)
            with open(os.path.join(outdir, f"{n:03d}.where"), "w", encoding="utf-8") as f:
                f.write(f"{doc}:{line}\n")


if __name__ == "__main__":
    main()
