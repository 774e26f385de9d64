#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, mined from the tests' fixtures: every JSON text written
in the tests of a reader's module (raw strings as they stand, quoted strings unescaped, the
update tests' single-quoted shorthand), laid out as each target reads its input.

seeds.py TARGET CORPUS_DIR [FIXTURES_DIR]

The signature target's seeds are the update tests' signature fixtures instead (FIXTURES_DIR, made
by tests/update/make_fixtures.sh): every PE file behind the Authenticode selector, every detached
signature with its script behind the detached one.
"""
import ast
import hashlib
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
RAW = re.compile(r'R"\((.*?)\)"', re.S)
QUOTED = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def texts(folder):
    """Every JSON text found in the C++ sources of tests/<folder>, once each."""
    found = {}
    for source in sorted((ROOT / "tests" / folder).glob("*.cpp")):
        code = source.read_text(encoding="utf-8")
        candidates = RAW.findall(code)
        for literal in QUOTED.findall(code):
            try:
                candidates.append(ast.literal_eval('"' + literal + '"'))
            except (ValueError, SyntaxError):
                pass
        for text in candidates:
            if not text.lstrip().startswith(("{", "[")):
                continue
            for variant in (text, text.replace("'", '"')):
                try:
                    json.loads(variant)
                except ValueError:
                    continue
                found.setdefault(variant, None)
                break
    return [t.encode("utf-8") for t in found]


def api_answers():
    # byte 0: call (bit 7: from the cache), byte 1: status index, content type, NUL, body.
    calls = {0: 0, 1: 0, 2: 0, 3: 0, 4: 0, 5: 0, 6: 0, 7: 1, 8: 1, 9: 0}
    for body in texts("api"):
        for call, status in calls.items():
            yield bytes([call, status]) + b"application/json; charset=utf-8\0" + body
        yield bytes([6, 2]) + b"application/json\0" + body  # sign-in answered 403
        for call in range(4):
            yield bytes([0x80 | call, 4]) + b"\0" + body
    yield bytes([9, 0]) + b"application/json; charset=windows-1251\0" + b'{"liked":true}'


def offline_index():
    bodies = texts("offline")
    for body in bodies:
        yield b"\0" + body
        yield b"\1" + body + b"\0" + body
    yield b"\1{}\0" + b'{"p1":{"id":"p1","name":"Mix","trackIds":["t1"],"savedAt":"2024-05-01T10:00:00.000"}}'


def version():
    yield from texts("update")


def service_requests():
    # byte 0: route, byte 1: token choice, parameter, NUL, header, NUL, body.
    bodies = texts("server")
    routes_with_body = [3, 4, 6, 7, 8, 11, 13, 14, 15]
    for route in range(20):
        yield bytes([route, 0]) + b"1\0\0"
    for route in routes_with_body:
        for body in bodies:
            yield bytes([route, 0]) + b"1\0\0" + body
    for header in (b"bytes=0-99", b"bytes=-10", b"bytes=5-", b"bytes=10-5"):
        yield bytes([12, 0]) + b"1\0" + header + b"\0"
    yield bytes([9, 0]) + "лаунж".encode() + b"\0\0"
    yield bytes([14, 1]) + b"\0%D0%9A%D0%BE%D0%BC%D0%BF\0" + b'{"email":"demo@orvanta.local","password":"x"}'


def signature(fixtures):
    for exe in sorted(fixtures.glob("*.exe")):
        yield b"\x00" + exe.read_bytes()
    for sig in sorted(fixtures.glob("*.p7s")):
        der = sig.read_bytes()
        script = fixtures / sig.name[:-4]
        yield b"\x01" + len(der).to_bytes(2, "little") + der + script.read_bytes()


def main():
    target, corpus = sys.argv[1], pathlib.Path(sys.argv[2])
    corpus.mkdir(parents=True, exist_ok=True)
    count = 0
    arguments = [pathlib.Path(a) for a in sys.argv[3:4]]
    for seed in globals()[target](*arguments):
        (corpus / ("seed-" + hashlib.sha1(seed).hexdigest()[:16])).write_bytes(seed)
        count += 1
    print(f"{target}: {count} seeds")


if __name__ == "__main__":
    main()
