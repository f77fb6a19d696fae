#!/usr/bin/env python3
"""Lists the places where our code names Qt API that came after Qt 5.12.

    tools/qtaudit.py [--qt-doc DIR] [--since 13] [--all] [--check docs/qt-5.12.md]

Reads Qt's own HTML documentation (Debian: qtbase5-doc-html, qtsvg5-doc-html and
qtserialport5-doc-html, in /usr/share/qt5/doc) for every class, member, enum value and global that it marks "introduced
in Qt 5.x" or "added in Qt 5.x" with x >= 13, then prints each such name that appears as a
word in our sources, with the Qt entries it may stand for and the lines where it appears.
A name can be ours or another class's: each hit is for a person to judge (docs/qt-5.12.md
keeps the verdicts).
"""
import argparse
import html
import os
import re
import sys

MODULES = ["qtcore", "qtgui", "qtwidgets", "qtnetwork", "qtopengl", "qttestlib", "qtsvg",
           "qtserialport"]
SOURCE_DIRS = ["framework", "toolkit", "visuals", "ev3", "bci", "platform", "tests", "bench",
               "fuzz"]
VERSION = re.compile(r"(?:introduced|added)(?: or modified)? in Qt 5\.(\d+)", re.I)
TAG = re.compile(r"<[^>]+>")


def text(fragment):
    return html.unescape(TAG.sub("", fragment))


def entries(path, since):
    """(version, qualified name, signature) for every entry of one page newer than 5.(since-1)."""
    page = open(path, encoding="utf-8", errors="replace").read()
    found = []
    title = re.search(r'<h1 class="title">(.*?)</h1>', page, re.S)
    page_class = ""
    if title and text(title.group(1)).split()[-1:] == ["Class"]:
        page_class = text(title.group(1)).split()[0]
    m = re.search(r"This (?:class|namespace|struct) was introduced in Qt 5\.(\d+)", page)
    if title and m and int(m.group(1)) >= since:
        name = text(title.group(1)).split()[0]
        found.append((int(m.group(1)), name, "class " + name))
    # Members (functions, properties, enums, flags, typedefs, macros): one <h3 class="..."> block
    # each, up to the next heading; the name is the one in <span class="name">, with its class
    # when the heading qualifies it.
    blocks = re.split(r'(?=<h3 class=")', page)
    grouped = []
    for block in blocks[1:]:
        block = re.split(r"<h[23][ >]", block[3:], maxsplit=1)[0]
        heading, _, body = block.partition("</h3>")
        heading = heading.partition(">")[2]
        m = VERSION.search(re.sub(r"<table.*?</table>", "", body, flags=re.S))
        name = re.search(r'(?:([\w:]+)::)?<span class="name">([^<]+)</span>', heading)
        if name:
            # Properties are not qualified: they belong to the page's class.
            owner = name.group(1) or (page_class if page_class else "")
            qualified = (owner + "::" if owner else "") + html.unescape(name.group(2))
            grouped.append((qualified, " ".join(text(heading).split())))
        # Overloads documented together share the text after the last of their headings.
        if not text(body).strip():
            continue
        if m and int(m.group(1)) >= since:
            found.extend((int(m.group(1)), q, signature) for q, signature in grouped)
        grouped = []
        # Enum values added later than their enum, or all of a new or changed enum's values.
        whole = int(m.group(1)) if m and int(m.group(1)) >= since and "enum" in heading else 0
        for row in re.findall(r"<tr>(.*?)</tr>", body, re.S):
            code = re.search(r"<code>([A-Za-z_]\w*::\w+)</code>", row)
            added = VERSION.search(row)
            version = int(added.group(1)) if added else whole
            if code and version >= since:
                found.append((version, code.group(1), "enum value " + code.group(1)))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qt-doc", default="/usr/share/qt5/doc")
    parser.add_argument("--since", type=int, default=13, help="minor version, default 13")
    parser.add_argument("--check", metavar="FILE",
                        help="exit 1 when a name found is not in FILE's table (docs/qt-5.12.md)")
    parser.add_argument("--all", action="store_true",
                        help="every appearance of a name, also in files that do not name its class")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

    qt = {}  # bare name -> {signature: (version, class or "")}
    pages = 0
    for module in MODULES:
        folder = os.path.join(args.qt_doc, module)
        if not os.path.isdir(folder):
            sys.exit(f"qtaudit: {folder} is missing (apt-get install qtbase5-doc-html "
                     "qtsvg5-doc-html qtserialport5-doc-html)")
        for name in sorted(os.listdir(folder)):
            if name.endswith(".html"):
                pages += 1
                for version, qualified, what in entries(os.path.join(folder, name), args.since):
                    owner, _, bare = qualified.rpartition("::")
                    if bare.startswith("operator"):
                        continue  # not a word to look for; see docs/qt-5.12.md
                    qt.setdefault(bare, {})[what] = (version, owner)

    hits = {}  # bare name -> [where]
    for top in SOURCE_DIRS:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                lines = open(path, encoding="utf-8", errors="replace").read().split("\n")
                code = [re.sub(r'//.*|"(?:\\.|[^"\\])*"', "", line) for line in lines]
                words = set(re.findall(r"[A-Za-z_]\w*", "\n".join(code)))
                for number, line in enumerate(code, 1):
                    for word in set(re.findall(r"[A-Za-z_]\w*", line)):
                        if word not in qt:
                            continue
                        # A member counts where its class is named in the file (Qt:: names on
                        # the line itself); --all drops that filter.
                        owners = {o for v, o in qt[word].values()}
                        named = any(not o or o.split("::")[-1] in words for o in owners if o != "Qt")
                        if "Qt" in owners and re.search(r"\bQt::" + word + r"\b", line):
                            named = True
                        if named or args.all:
                            rel = os.path.relpath(path, root)
                            hits.setdefault(word, []).append(
                                f"{rel}:{number}: {lines[number - 1].strip()}")

    if args.check:
        # The names in the first column of the table's rows.
        reviewed = set()
        for cell in re.findall(r"^\| (`[^|]*)\|", open(args.check, encoding="utf-8").read(), re.M):
            reviewed.update(re.findall(r"`(\w+)`", cell))
        new = sorted(set(hits) - reviewed)
        for word in new:
            print(f"{word}: Qt after 5.12 has it; not yet judged in {args.check}:")
            for what, (version, _) in sorted(qt[word].items()):
                print(f"   Qt 5.{version}: {what}")
            for where in hits[word]:
                print(f"   {where}")
        if new:
            return 1
        print(f"every name found ({len(hits)}) is judged in {args.check}")
        return 0

    total = sum(len(v) for v in qt.values())
    print(f"# {total} Qt entries newer than 5.{args.since - 1} in {pages} pages; "
          f"{len(hits)} of their names appear in our sources"
          f"{'' if args.all else ' in a file that names their class'}")
    for word in sorted(hits):
        print(f"\n## {word}")
        for what, (version, _) in sorted(qt[word].items()):
            print(f"   Qt 5.{version}: {what}")
        for where in hits[word]:
            print(f"   {where}")


if __name__ == "__main__":
    sys.exit(main())
