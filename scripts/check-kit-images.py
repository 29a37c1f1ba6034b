#!/usr/bin/env python3
"""Holds every program in a suite kit to what Windows needs of it, read from the images themselves.

usage: check-kit-images.py KIT

Every .exe is terminal-server aware: on a Remote Desktop Session Host, Windows gives a program
that is not a per-user Windows folder, so the suite and the program would look for the add-in
file in different places. Every .exe under suite/ also carries a manifest (resource type 24, id
1) whose requestedExecutionLevel is asInvoker: it runs with the token it is given, without UAC
virtualization or installer detection. Prints one line per program; exits 1 on any failure.
"""
import pathlib
import struct
import sys
import xml.etree.ElementTree as ET

TERMINAL_SERVER_AWARE = 0x8000
RT_MANIFEST = 24


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.resources = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        self.sections = []
        for i in range(sections):
            at = optional + optional_size + 40 * i
            size, address, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((address, max(size, raw_size), raw))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} is in no section")

    def entries(self, directory):
        named, ids = struct.unpack_from("<HH", self.data, directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
            yield name, target

    def resource(self, type_id, name_id):
        """The first language's data of resource type_id/name_id, or None."""
        if self.resources == 0:
            return None
        base = self.offset(self.resources)
        level = base
        for wanted in (type_id, name_id, None):
            for name, target in self.entries(level):
                if wanted is None or name == wanted:
                    break
            else:
                return None
            if target & 0x80000000:
                level = base + (target & 0x7FFFFFFF)
            else:
                rva, size = struct.unpack_from("<II", self.data, base + target)
                at = self.offset(rva)
                return self.data[at:at + size]
        return None


def execution_level(manifest):
    root = ET.fromstring(manifest)
    for element in root.iter():
        if element.tag.endswith("}requestedExecutionLevel") or element.tag == "requestedExecutionLevel":
            return element.get("level")
    return None


def check(kit):
    failures = 0
    for path in sorted(kit.rglob("*")):
        if path.suffix.lower() != ".exe":
            continue
        name = path.relative_to(kit).as_posix()
        problems = []
        try:
            image = Image(path.read_bytes())
            if not image.characteristics & TERMINAL_SERVER_AWARE:
                problems.append("not terminal-server aware")
            if name.lower().startswith("suite/"):
                manifest = image.resource(RT_MANIFEST, 1)
                level = execution_level(manifest) if manifest else None
                if level != "asInvoker":
                    problems.append(f"its manifest asks for {level or 'no execution level'}, not asInvoker"
                                    if manifest else "no manifest")
        except (ValueError, struct.error, ET.ParseError) as error:
            problems.append(f"unreadable: {error}")
        print(f"{name}: {'; '.join(problems) if problems else 'ok'}")
        failures += bool(problems)
    return failures


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2])
    sys.exit(1 if check(pathlib.Path(sys.argv[1])) else 0)
