#!/usr/bin/env python3
"""Validates SPDX 2.3 JSON and SPDX 3.0.1 JSON-LD documents against their schemas.

    validate_spdx.py SCHEMA_DIR DOCUMENT...

SCHEMA_DIR holds spdx-2.3.schema.json and spdx-3.0.1.schema.json. A document
with "spdxVersion" is taken for SPDX 2.3, one with "@context" for SPDX 3.0.1.
Beyond the schemas, which leave them to the reader, every identifier is
checked to be unique and every reference to lead to an element of the
document. The environment variable FWTOOLS_SPDX_SCHEMA_DIR, when set, takes
the place of SCHEMA_DIR and makes the schemas required.

Exit status: 0 all documents valid, 1 a document invalid or unreadable, 77 the
schemas or python3-jsonschema are missing and not required (a skipped test).
"""
import json
import re
import sys

from schema_validation import missing, read_document, schema_errors, schema_place

VARIABLE = "FWTOOLS_SPDX_SCHEMA_DIR"
HINT = "the SPDX schemas are in ../shared/schemas beside the repository in CI"
SCHEMAS = {"2.3": "spdx-2.3.schema.json", "3.0.1": "spdx-3.0.1.schema.json"}
SPDX2_ID = re.compile(r"^SPDXRef-[A-Za-z0-9.-]+$")
# The individuals that SPDX 3 defines, which a document refers to without holding them.
SPDX3_INDIVIDUALS = {"https://spdx.org/rdf/3.0.1/terms/Core/NoAssertionElement",
                     "https://spdx.org/rdf/3.0.1/terms/Core/NoneElement"}


def spdx2_problems(document):
    problems = []
    ids = [document.get("SPDXID")] + [p.get("SPDXID") for p in document.get("packages", [])]
    for element_id in ids:
        if not isinstance(element_id, str) or not SPDX2_ID.match(element_id):
            problems.append(f"SPDXID {element_id!r} is not SPDXRef- and letters, digits, '.' and '-'")
    if len(set(ids)) != len(ids):
        problems.append("SPDXIDs that are not unique")
    namespace = document.get("documentNamespace", "")
    if not re.match(r"^[a-z][a-z0-9+.-]*://[^#\s]+$", namespace):
        problems.append(f"documentNamespace {namespace!r} is no URI without '#'")
    known = set(ids)
    for relationship in document.get("relationships", []):
        for end in ("spdxElementId", "relatedSpdxElement"):
            if relationship.get(end) not in known:
                problems.append(f"relationship {end} {relationship.get(end)!r} names no element")
    return problems


def spdx3_problems(document):
    problems = []
    graph = document.get("@graph", [])
    ids = [node["spdxId"] for node in graph if "spdxId" in node]
    blank = {node["@id"] for node in graph if "@id" in node}
    if len(set(ids)) != len(ids):
        problems.append("spdxIds that are not unique")
    known = set(ids) | SPDX3_INDIVIDUALS

    def check(value, where):
        for ref in value if isinstance(value, list) else [value]:
            if isinstance(ref, str) and ref not in known:
                problems.append(f"{where} {ref!r} names no element")

    for node in graph:
        label = node.get("spdxId", node.get("@id"))
        for key in ("from", "to", "rootElement", "element", "suppliedBy", "originatedBy", "dataLicense"):
            if key in node:
                check(node[key], f"{label}: {key}")
        if "creationInfo" in node and node["creationInfo"] not in blank:
            problems.append(f"{label}: creationInfo {node['creationInfo']!r} names nothing")
        for key in ("createdBy", "createdUsing"):
            if key in node:
                check(node[key], f"{label}: {key}")
    return problems


def version_of(document):
    if "spdxVersion" in document:
        return "2.3"
    if "@context" in document:
        return "3.0.1"
    return None


def main(argv):
    place = schema_place(argv, VARIABLE)
    if place is None:
        print(__doc__, file=sys.stderr)
        return 1
    schema_dir, required = place
    try:
        import jsonschema
    except ImportError:
        return missing("python3-jsonschema is not installed", required, VARIABLE, HINT)
    for name in SCHEMAS.values():
        if not (schema_dir / name).is_file():
            return missing(f"no {name} in {schema_dir}", required, VARIABLE, HINT)

    validators = {}
    for version, name in SCHEMAS.items():
        schema = json.loads((schema_dir / name).read_text(encoding="utf-8"))
        validator_class = jsonschema.validators.validator_for(schema)
        validator_class.check_schema(schema)
        validators[version] = validator_class(schema, format_checker=jsonschema.FormatChecker())

    failures = 0
    valid = {}
    for name in argv[2:]:
        document = read_document(name)
        if document is None:
            failures += 1
            continue
        version = version_of(document)
        if version is None:
            print(f"{name}: neither SPDX 2.3 nor SPDX 3.0.1")
            failures += 1
            continue
        messages = schema_errors(validators[version], document)
        messages += spdx2_problems(document) if version == "2.3" else spdx3_problems(document)
        for message in messages:
            print(f"{name}: {message}")
        failures += bool(messages)
        if not messages:
            print(f"{name}: valid SPDX {version}")
            valid.setdefault(version, document)

    # The schemas must be able to say no: a package of a purpose that SPDX
    # does not know is refused by each.
    for version, document in valid.items():
        broken = json.loads(json.dumps(document))
        if version == "2.3":
            broken["packages"][0]["primaryPackagePurpose"] = "STATIC-LIBRARY"
        else:
            next(n for n in broken["@graph"] if n.get("type") == "software_Package")["software_primaryPurpose"] = "lib"
        if validators[version].is_valid(broken):
            print(f"the SPDX {version} schema accepted a purpose it does not know; it checks nothing")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
