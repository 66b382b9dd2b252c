#!/usr/bin/env python3
"""Checks that the JSON Schema of the component map says what libsurvey says.

    check_component_map_schema.py SCHEMA MAP...

A map whose file name begins with "invalid-" must fail the schema (or not
parse); every other must pass it: "valid-" maps, which libsurvey takes, and
"refused-" maps, which libsurvey refuses for what a schema cannot say (a
licence expression's syntax, a key given twice).

Exit status: 0 all as expected, 1 not, 77 python3-jsonschema is missing.
"""
import json
import pathlib
import sys


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 1
    try:
        import jsonschema
    except ImportError:
        print("python3-jsonschema is not installed: skipped", file=sys.stderr)
        return 77
    schema = json.loads(pathlib.Path(argv[1]).read_text(encoding="utf-8"))
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    failures = 0
    for name in argv[2:]:
        path = pathlib.Path(name)
        try:
            errors = [e.message for e in validator.iter_errors(json.loads(path.read_text(encoding="utf-8")))]
        except ValueError as error:
            errors = [f"not JSON: {error}"]
        expected_valid = not path.name.startswith("invalid-")
        if bool(errors) == expected_valid:
            print(f"{name}: the schema says {'no: ' + errors[0] if errors else 'yes'}, libsurvey the opposite")
            failures += 1
        else:
            print(f"{name}: {'refused' if errors else 'accepted'} as libsurvey does")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
