#!/usr/bin/env python3
"""Makes the Windows release archive: q57tm3dl.exe, a read-me for the technician in English and
one in Japanese, and SHA256SUMS.

The archive is reproducible: fixed entry order, time stamps from SOURCE_DATE_EPOCH, fixed
permissions, no extra fields; the same inputs give the same bytes. The English read-me's reason
codes are the README's table, so the two never disagree; the Japanese one's table is translated
in its template and must list the same codes.

README.txt stays ASCII, readable by anything (type in the command prompt included).
README-ja.txt is UTF-8 with a byte order mark. Without the mark Notepad guesses, and the
Notepads before Windows 10 1903 may guess the ANSI code page (or, for some byte patterns,
UTF-16) and show nonsense; with it every Notepad from Windows 7 on reads UTF-8, whatever the
system's language. One file in each language keeps README.txt plain ASCII. The names stay
ASCII, so that every unzipper gives them alike."""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import textwrap
import time
import unicodedata
import zipfile
from pathlib import Path

WIDTH = 88
SOURCE = Path(__file__).resolve().parents[2]
BOM = "\ufeff"


def reason_codes(readme):
    """The rows of the README's table of failure reason codes, as (code, meaning)."""
    text = Path(readme).read_text(encoding="utf-8")
    section = re.search(r"^Reason codes of the failure dialog:\n\n(.*?)\n\n", text, re.M | re.S)
    if not section:
        raise SystemExit(f"{readme}: no table of reason codes")
    rows = []
    for line in section.group(1).splitlines()[2:]:
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 2 or not re.fullmatch(r"\d{3}(, \d{3})*", cells[0]):
            raise SystemExit(f"{readme}: unexpected row in the reason codes: {line}")
        rows.append((cells[0], cells[1]))
    return rows


def code_table(rows):
    column = max(len(code) for code, _ in rows) + 3
    lines = []
    for code, meaning in rows:
        wrapped = textwrap.wrap(meaning, WIDTH - column)
        lines.append(code.ljust(column) + wrapped[0])
        lines += [" " * column + rest for rest in wrapped[1:]]
    return "\n".join(lines)


def columns(line):
    """The width of a line in a monospaced font: East Asian wide and full-width characters take
    two columns."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def check_japanese(template, text, rows):
    """The Japanese read-me lists the README's reason codes, in order, and fits WIDTH columns."""
    codes = re.findall(r"^(\d{3}(?:, \d{3})*)  ", text, re.M)
    if codes != [code for code, _ in rows]:
        raise SystemExit(f"{template}: reason codes {codes}, the README has "
                         f"{[code for code, _ in rows]}")
    for line in text.splitlines():
        if columns(line) > WIDTH:
            raise SystemExit(f"{template}: a line wider than {WIDTH} columns: {line}")


def fill(template, values):
    text = template.read_text(encoding="utf-8")
    for key, value in values.items():
        text = text.replace(f"@{key}@", value)
    if re.search(r"@[A-Z_]+@", text):
        raise SystemExit(f"{template}: a placeholder is left")
    return text


def cache_value(tree, name):
    """A value from the CMake cache of the Windows build tree."""
    for line in (Path(tree) / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise SystemExit(f"{tree}/CMakeCache.txt: no {name}")


def source_date_epoch():
    """SOURCE_DATE_EPOCH, else the last commit's time, else 1980-01-01 (the earliest ZIP time)."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    commit = subprocess.run(["git", "-C", str(SOURCE), "log", "-1", "--format=%ct"],
                            capture_output=True, text=True)
    return int(commit.stdout) if commit.returncode == 0 and commit.stdout.strip() else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tree", required=True, help="the Windows build tree (build/windows)")
    parser.add_argument("--out-dir", required=True, help="where the archive goes")
    args = parser.parse_args()

    version = cache_value(args.tree, "CMAKE_PROJECT_VERSION")
    hundredths = int(cache_value(args.tree, "Q57_FIRMWARE_VERSION"))
    rows = reason_codes(SOURCE / "README.md")
    values = {"VERSION": version,
              "FIRMWARE_VERSION": f"{hundredths // 100}.{hundredths % 100:02d}",
              "REASON_CODES": code_table(rows)}
    template = SOURCE / "packaging/windows/README.txt.in"
    readme = fill(template, values)
    if not readme.isascii():
        raise SystemExit(f"{template}: a character not ASCII")
    template_ja = SOURCE / "packaging/windows/README-ja.txt.in"
    readme_ja = fill(template_ja, values)
    check_japanese(template_ja, readme_ja, rows)
    # Notepad and the command prompt's type both read CR LF.
    readme = readme.replace("\n", "\r\n").encode("ascii")
    readme_ja = (BOM + readme_ja.replace("\n", "\r\n")).encode("utf-8")

    exe = (Path(args.tree) / "app/q57tm3dl.exe").read_bytes()
    sums = f"{hashlib.sha256(exe).hexdigest()}  q57tm3dl.exe\n".encode("ascii")

    stamp = time.gmtime(max(source_date_epoch(), 315532800))[:6]
    entries = [("q57tm3dl.exe", exe, 0o755), ("README.txt", readme, 0o644),
               ("README-ja.txt", readme_ja, 0o644), ("SHA256SUMS", sums, 0o644)]
    out = Path(args.out_dir) / f"q57tm3dl-{version}-windows-x64.zip"
    out.parent.mkdir(parents=True, exist_ok=True)
    temporary = out.with_name(out.name + ".part")
    with zipfile.ZipFile(temporary, "w") as archive:
        for name, data, mode in sorted(entries):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the permissions below are read
            info.external_attr = (0o100000 | mode) << 16
            archive.writestr(info, data, compresslevel=9)
    temporary.replace(out)
    print(f"{out}: {', '.join(name for name, _, _ in sorted(entries))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
