#!/usr/bin/python3
"""Prints the services of a discovery.toml as Python's tomllib reads it: one JSON line each."""
import json
import sys
import tomllib

with open(sys.argv[1], 'rb') as f:
    doc = tomllib.load(f)
for s in doc.get('services', []):
    print(json.dumps([s['name'], s['capability'], s['endpoint'], s.get('protocol')], ensure_ascii=False, separators=(',', ':')))
