#!/usr/bin/python3
"""Writes a copy of a font whose plain digits are its tabular ones, under a family of its own.

Qt 6.4 cannot switch OpenType features on (QFont::setFeature came in 6.6), so text whose
numbers change in place (times, counts) uses this copy: the font's own `tnum` substitution of
the ten digits is written into its character map, and every name that carries the family is
renamed, so both families can be registered side by side.

usage: tabular_digits.py SOURCE.ttf TARGET.ttf FAMILY NEW_FAMILY
"""
import sys

from fontTools.ttLib import TTFont

DIGITS = [ord(c) for c in "0123456789"]
# Family, unique id, full name, PostScript name, typographic family.
NAME_IDS = (1, 3, 4, 6, 16)


def tabular_mapping(font):
    """The glyph each digit glyph becomes under the font's `tnum` feature."""
    gsub = font["GSUB"].table
    mapping = {}
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag != "tnum":
            continue
        for index in record.Feature.LookupListIndex:
            lookup = gsub.LookupList.Lookup[index]
            for table in lookup.SubTable:
                if lookup.LookupType == 7:  # extension: the real table sits inside
                    table = table.ExtSubTable
                mapping.update(getattr(table, "mapping", {}) or {})
    return mapping


def main(source, target, family, new_family):
    font = TTFont(source)
    mapping = tabular_mapping(font)
    changed = 0
    for table in font["cmap"].tables:
        if not table.isUnicode():
            continue
        for code in DIGITS:
            glyph = table.cmap.get(code)
            if glyph in mapping:
                table.cmap[code] = mapping[glyph]
                changed += 1
    if changed == 0:
        sys.exit(f"{source}: no tabular digits (tnum) to map")

    compact = new_family.replace(" ", "")
    renamed = 0
    for record in font["name"].names:
        if record.nameID not in NAME_IDS:
            continue
        text = record.toUnicode()
        if family not in text:
            continue
        # The unique id and the PostScript name spell the family without spaces.
        if record.nameID in (3, 6):
            record.string = text.replace(family.replace(" ", ""), compact, 1)
        else:
            record.string = text.replace(family, new_family, 1)
        renamed += 1
    if renamed == 0:
        sys.exit(f"{source}: family {family!r} not named in the font")
    font.save(target)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
