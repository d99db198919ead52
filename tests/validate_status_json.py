"""validate_status_json.py SCHEMA < OUTPUT: checks a JSON output of
ka720-optical-status against the schema (JSON Schema draft 2020-12), and
prints one line per violation, "$.path: what is wrong". Exits 1 when one is
found, 2 when it cannot judge (no python3-jsonschema, a schema that is not
a valid one).

The schema is checked closed: every object that lists its properties takes
no other. The installed schema leaves objects open, so that a consumer's copy
of it accepts the fields a later release adds under the same version; the
tests close it, so that no field the program writes goes undescribed.

Debian's python3-jsonschema (4.10 in Debian 12, which knows draft 2020-12)."""

import json
import sys

try:
    from jsonschema import Draft202012Validator
    from jsonschema.exceptions import SchemaError
except ImportError:
    print("validate_status_json.py: needs python3-jsonschema", file=sys.stderr)
    sys.exit(2)


def closed(node):
    if isinstance(node, dict):
        node = {key: closed(value) for key, value in node.items()}
        if "properties" in node:
            node.setdefault("additionalProperties", False)
    elif isinstance(node, list):
        node = [closed(value) for value in node]
    return node


def violations(schema, document):
    # The report and the refusal checked apart, so that a fault is named
    # where it is rather than as "valid under none of the given schemas".
    kind = "refusal" if isinstance(document, dict) and "error" in document else "report"
    branch = {key: value for key, value in schema.items() if key != "oneOf"}
    branch["$ref"] = "#/$defs/" + kind
    for error in sorted(Draft202012Validator(branch).iter_errors(document), key=lambda e: e.json_path):
        yield "%s: %s" % (error.json_path, error.message)


def main(arguments):
    if len(arguments) != 1:
        print("usage: validate_status_json.py SCHEMA < OUTPUT", file=sys.stderr)
        return 2
    with open(arguments[0], encoding="utf-8") as file:
        schema = closed(json.load(file))
    try:
        Draft202012Validator.check_schema(schema)
    except SchemaError as error:
        print("%s: not a valid schema: %s" % (arguments[0], error.message))
        return 2
    try:
        document = json.load(sys.stdin)
    except ValueError as error:
        print("$: not JSON: %s" % error)
        return 1
    lines = list(violations(schema, document))
    if not lines and not Draft202012Validator(schema).is_valid(document):
        lines = ["$: both a report and a refusal"]
    for line in lines:
        print(line)
    return 1 if lines else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
