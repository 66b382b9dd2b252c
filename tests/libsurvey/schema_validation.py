"""What the schema validators share: where the schemas are, whether they are
required, the skip when they are missing, and reading each document.

A validator takes SCHEMA_DIR DOCUMENT... on its command line; an environment
variable, when set, takes the place of SCHEMA_DIR and makes the schemas
required, so that CI fails rather than skips where they are missing.
"""
import json
import os
import pathlib
import sys

SKIPPED = 77  # the exit status of a skipped test


def schema_place(argv, variable):
    """The schema folder and whether it is required; None for too few words."""
    if len(argv) < 3:
        return None
    required_dir = os.environ.get(variable, "")
    return pathlib.Path(required_dir or argv[1]), bool(required_dir)


def missing(message, required, variable, hint):
    """Says what is missing; the exit status: a failure if required, else a skip."""
    print(message, file=sys.stderr)
    if required:
        print(f"the schemas are required ({variable} is set)", file=sys.stderr)
        return 1
    print(f"skipped: {hint}", file=sys.stderr)
    return SKIPPED


def read_document(name):
    """The JSON document in file `name`; None, said on standard output, where it cannot be read."""
    try:
        return json.loads(pathlib.Path(name).read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        print(f"{name}: cannot be read as JSON: {error}")
        return None


def schema_errors(validator, document):
    """Each of the schema's objections to `document`, as "PATH: MESSAGE", in the document's order."""
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    return [f"{'/'.join(str(part) for part in e.absolute_path)}: {e.message}" for e in errors]
