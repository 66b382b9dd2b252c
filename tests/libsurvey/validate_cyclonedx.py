#!/usr/bin/env python3
"""Validates CycloneDX JSON documents against the official CycloneDX 1.6 schema.

    validate_cyclonedx.py SCHEMA_DIR DOCUMENT...

SCHEMA_DIR holds the schema files as the npm package @cyclonedx/cyclonedx-library
ships them (package/res/schema/): bom-1.6.SNAPSHOT.schema.json and the SPDX and
JSF schemas it refers to. The environment variable FWTOOLS_CYCLONEDX_SCHEMA_DIR,
when set, takes the place of SCHEMA_DIR and makes the schema required.

Exit status: 0 all documents valid, 1 a document invalid or unreadable, 77 the
schema or python3-jsonschema is missing and not required (a skipped test).
"""
import json
import sys

from schema_validation import missing, read_document, schema_errors, schema_place

BOM_SCHEMA = "bom-1.6.SNAPSHOT.schema.json"
VARIABLE = "FWTOOLS_CYCLONEDX_SCHEMA_DIR"
HINT = "run .ci/run, or ./fwtools-dev test, to fetch it"


def load_validator(schema_dir):
    import jsonschema

    store = {}
    for path in schema_dir.glob("*.schema.json"):
        schema = json.loads(path.read_text(encoding="utf-8"))
        # The schemas refer to one another by file name, relative to their $id.
        store["http://cyclonedx.org/schema/" + path.name] = schema
        if "$id" in schema:
            store[schema["$id"]] = schema
    bom = json.loads((schema_dir / BOM_SCHEMA).read_text(encoding="utf-8"))
    resolver = jsonschema.RefResolver(base_uri=bom["$id"], referrer=bom, store=store)
    validator_class = jsonschema.validators.validator_for(bom)
    validator_class.check_schema(bom)
    return validator_class(bom, resolver=resolver, format_checker=jsonschema.FormatChecker())


def main(argv):
    place = schema_place(argv, VARIABLE)
    if place is None:
        print(__doc__, file=sys.stderr)
        return 1
    schema_dir, required = place
    try:
        import jsonschema  # noqa: F401
    except ImportError:
        return missing("python3-jsonschema is not installed", required, VARIABLE, HINT)
    if not (schema_dir / BOM_SCHEMA).is_file():
        return missing(f"no CycloneDX schema in {schema_dir}", required, VARIABLE, HINT)

    validator = load_validator(schema_dir)
    failures = 0
    documents = []
    for name in argv[2:]:
        document = read_document(name)
        if document is None:
            failures += 1
            continue
        errors = schema_errors(validator, document)
        for error in errors:
            print(f"{name}: {error}")
        failures += bool(errors)
        if not errors:
            print(f"{name}: valid CycloneDX 1.6")
            documents.append(document)

    # The schema must be able to say no: a library of a type that CycloneDX
    # does not know is refused.
    if documents and documents[0].get("components"):
        broken = json.loads(json.dumps(documents[0]))
        broken["components"][0]["type"] = "static-library"
        if validator.is_valid(broken):
            print("the schema accepted a component of an unknown type; it checks nothing")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
