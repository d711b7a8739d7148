#!/usr/bin/env python3
"""Checks the archives the Windows archive tests left in a folder.

Each <name>.zip comes with <name>.json: {"entries": [{"name", "method",
"utf8", "data" (hex)}...], "zipinfo": [texts `zipinfo -l` must print]}. The
archive must pass `python3 -m zipfile -t` and `bsdtar -tvf`, and Python's
zipfile (which checks every CRC) must read exactly those entries from it.

Usage: check_zips.py FOLDER
"""
import json
import pathlib
import subprocess
import sys
import zipfile


def check(zip_path, want):
    problems = []
    for cmd in ([sys.executable, "-m", "zipfile", "-t", str(zip_path)], ["bsdtar", "-tvf", str(zip_path)]):
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            problems.append(f"{' '.join(cmd[:-1])} failed: {r.stdout}{r.stderr}")
    try:
        with zipfile.ZipFile(zip_path) as z:
            bad = z.testzip()
            if bad is not None:
                problems.append(f"bad CRC in {bad}")
            got = [dict(name=i.filename, method=i.compress_type, utf8=bool(i.flag_bits & 0x800),
                        data=z.read(i).hex()) for i in z.infolist()]
    except (zipfile.BadZipFile, OSError) as e:
        return problems + [f"not readable: {e}"]
    if got != want["entries"]:
        problems.append(f"entries\n  got:  {got}\n  want: {want['entries']}")
    if want["zipinfo"]:
        r = subprocess.run(["zipinfo", "-l", str(zip_path)], capture_output=True, text=True)
        if r.returncode != 0:
            problems.append(f"zipinfo failed: {r.stdout}{r.stderr}")
        for text in want["zipinfo"]:
            if text not in r.stdout:
                problems.append(f"zipinfo does not print {text!r}:\n{r.stdout}")
    return problems


def main():
    folder = pathlib.Path(sys.argv[1])
    wants = sorted(folder.glob("*.json")) if folder.is_dir() else []
    if not wants:
        print(f"no archives to check in {folder}: the Windows archive tests left none")
        return 1
    failed = 0
    for want_path in wants:
        zip_path = want_path.with_suffix(".zip")
        problems = check(zip_path, json.loads(want_path.read_text(encoding="utf-8"))) if zip_path.exists() \
            else [f"{zip_path.name} is missing"]
        print(("FAIL " if problems else "ok   ") + want_path.stem)
        for p in problems:
            print("     " + p)
        failed += bool(problems)
    print(f"{len(wants) - failed} of {len(wants)} archives as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
