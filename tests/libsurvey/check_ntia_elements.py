#!/usr/bin/env python3
"""Checks a CycloneDX JSON document for the NTIA minimum elements of an SBOM.

    check_ntia_elements.py DOCUMENT [SUPPLIER]

Every component, the firmware among them, has a name, a version and a
bom-ref that no other component has, and the supplier SUPPLIER when one is
given; the document has a time stamp, an author or a tool, and the firmware
depends on every library. Exit status: 0 all there, 1 something missing.
"""
import json
import sys


def missing_elements(bom, supplier):
    problems = []
    metadata = bom.get("metadata", {})
    firmware = metadata.get("component", {})
    libraries = bom.get("components", [])
    refs = []
    for component in [firmware] + libraries:
        label = component.get("name", "a component without a name")
        for element in ("name", "version", "bom-ref"):
            if not component.get(element):
                problems.append(f"{label}: no {element}")
        refs.append(component.get("bom-ref"))
        if supplier is not None and component.get("supplier", {}).get("name") != supplier:
            problems.append(f"{label}: not supplied by {supplier}")
    if len(set(refs)) != len(refs):
        problems.append("bom-refs that are not unique")
    if not metadata.get("timestamp"):
        problems.append("no time stamp")
    if not metadata.get("authors") and not metadata.get("tools", {}).get("components"):
        problems.append("no author and no tool")
    depends_on = {d.get("ref"): d.get("dependsOn", []) for d in bom.get("dependencies", [])}
    if sorted(depends_on.get(firmware.get("bom-ref"), [])) != sorted(refs[1:]):
        problems.append("the firmware does not depend on each library")
    return problems


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as document:
        bom = json.load(document)
    problems = missing_elements(bom, argv[2] if len(argv) == 3 else None)
    for problem in problems:
        print(f"{argv[1]}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
