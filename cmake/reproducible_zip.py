#!/usr/bin/env python3
"""Writes a ZIP of a folder whose bytes depend on its files' names, contents
and modes alone:

    reproducible_zip.py ZIP PARENT TOP

ZIP holds every file below PARENT/TOP, named TOP/..., sorted by name. Every
time stamp is SOURCE_DATE_EPOCH (else now), written in UTC where the ZIP
format keeps local times, and no member carries extra fields, which would
hold the files' access and change times and their owners.
"""
import os
import sys
import time
import zipfile


def members(parent, top):
    for folder, _, files in os.walk(os.path.join(parent, top)):
        for name in files:
            path = os.path.join(folder, name)
            yield os.path.relpath(path, parent).replace(os.sep, "/"), path


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: reproducible_zip.py ZIP PARENT TOP")
    archive, parent, top = sys.argv[1:]
    stamp = time.gmtime(int(os.environ.get("SOURCE_DATE_EPOCH") or time.time()))[:6]
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for name, path in sorted(members(parent, top)):
            entry = zipfile.ZipInfo(name, date_time=stamp)
            entry.external_attr = (os.stat(path).st_mode & 0o777 | 0o100000) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as source:
                out.writestr(entry, source.read())


if __name__ == "__main__":
    main()
