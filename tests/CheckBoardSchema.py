#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Validates every board file (boards/ and tests/fixtures/boards/) against
# boards/board.schema.json with Debian's python3-jsonschema, and checks that the schema
# refuses unknown keys as the reader does. Usage: CheckBoardSchema.py SOURCE_DIR
import glob
import json
import sys

import jsonschema

root = sys.argv[1]
schema = json.load(open(root + "/boards/board.schema.json"))
jsonschema.Draft7Validator.check_schema(schema)
validator = jsonschema.Draft7Validator(schema)
files = sorted(glob.glob(root + "/boards/*.json") + glob.glob(root + "/tests/fixtures/boards/*.json"))
files = [f for f in files if not f.endswith(".expected.json") and not f.endswith(".schema.json")]
problems = 0
for name in files:
    for error in sorted(validator.iter_errors(json.load(open(name))), key=lambda e: list(e.path)):
        print("%s: at $%s: %s" % (name, "".join("[%r]" % p for p in error.path), error.message))
        problems += 1
for probe in [{"bogus": 1},
              {"functions": [{"vendor": 1, "bogus": 1}]},
              {"deviceTable": [{"kind": "integrated", "device": {"device": 1}, "bogus": 1}]},
              {"configTable": {"Bogus": 1}},
              {"platformFlags": ["NOT_A_FLAG"]}]:
    if validator.is_valid(probe):
        print("the schema accepts %s, which the reader refuses" % json.dumps(probe))
        problems += 1
print("%d board files checked against the schema, %d problems" % (len(files), problems))
sys.exit(1 if problems else 0)
