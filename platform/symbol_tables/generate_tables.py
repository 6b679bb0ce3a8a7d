#!/usr/bin/env python3
"""Builds the two symbol tables that ship inside the program and writes them, compressed as
raw deflate streams, into one C++ source.

    generate_tables.py UnicodeData.txt emoji-test.txt OUTPUT.cpp

Symbol table lines: glyph|name|category|codepoint|alt|entity|keywords (three "# " comment
lines first). Emoji table lines: emoji|name|category|tone|keywords. The entity names come
from the html.entities module and the alt codes from the cp437 and cp1252 code pages.
"""

import html.entities
import re
import sys
import zlib

# (first, last, category, keywords) in table order; a code point takes the first range that
# holds it.
SYMBOL_RANGES = [
    (0x2190, 0x21FF, "ar", "arrow"),
    (0x27F0, 0x27FF, "ar", "arrow long"),
    (0x2900, 0x297F, "ar", "arrow"),
    (0x2B00, 0x2B2F, "ar", "arrow"),
    (0x2B30, 0x2B4F, "ar", "arrow"),
    (0x2B5E, 0x2BFF, "ar", "arrow"),
    (0x2200, 0x22FF, "ma", "math operator"),
    (0x2A00, 0x2AFF, "ma", "math operator"),
    (0x27C0, 0x27EF, "ma", "math"),
    (0x2980, 0x29FF, "ma", "math"),
    (0x2150, 0x218F, "ma", "number fraction"),
    (0x2070, 0x209F, "ma", "superscript subscript"),
    (0x20A0, 0x20CF, "cu", "currency money"),
    (0x2000, 0x206F, "pu", "punctuation"),
    (0x2E00, 0x2E7F, "pu", "punctuation"),
    (0x25A0, 0x25FF, "sh", "shape geometric"),
    (0x2B50, 0x2B5D, "sh", "shape star"),
    (0x2600, 0x2653, "sy", "sign symbol"),
    (0x2654, 0x265F, "mg", "chess game"),
    (0x2660, 0x2667, "mg", "card suit game"),
    (0x2668, 0x2668, "sy", "sign symbol"),
    (0x2669, 0x266F, "mg", "music note"),
    (0x2670, 0x267F, "sy", "sign symbol"),
    (0x2680, 0x2685, "mg", "die dice game"),
    (0x2686, 0x26FF, "sy", "sign symbol"),
    (0x2700, 0x27BF, "sy", "dingbat"),
    (0x2500, 0x257F, "bx", "box drawing line"),
    (0x2580, 0x259F, "bx", "block"),
    (0x2300, 0x23FF, "tc", "technical key"),
    (0x2400, 0x243F, "tc", "control picture"),
    (0x2100, 0x214F, "lm", "letterlike"),
    (0x2460, 0x24FF, "lm", "enclosed circled"),
    (0x02B0, 0x02FF, "lm", "modifier letter"),
    (0x00A0, 0x00BF, "lm", "latin sign"),
    (0x00C0, 0x024F, "gl", "latin letter"),
    (0x0370, 0x03FF, "gl", "greek letter"),
    (0x1E00, 0x1EFF, "gl", "latin letter"),
    (0x0400, 0x04FF, "cy", "cyrillic letter"),
    (0x1D100, 0x1D1EA, "mg", "music musical"),
    (0x1F0A0, 0x1F0FF, "mg", "playing card game"),
    (0x1F000, 0x1F02F, "mg", "mahjong tile game"),
    (0x2800, 0x28FF, "br", "braille pattern"),
]

# Latin-1 and ASCII signs that belong elsewhere than their block.
OVERRIDES = {
    0x0024: "cu", 0x00A2: "cu", 0x00A3: "cu", 0x00A4: "cu", 0x00A5: "cu",
    0x00B1: "ma", 0x00D7: "ma", 0x00F7: "ma", 0x00AC: "ma", 0x00B5: "ma", 0x00BC: "ma", 0x00BD: "ma", 0x00BE: "ma",
    0x00B2: "ma", 0x00B3: "ma", 0x00B9: "ma",
    0x00A1: "pu", 0x00A7: "pu", 0x00AB: "pu", 0x00B6: "pu", 0x00B7: "pu", 0x00BB: "pu", 0x00BF: "pu",
}
CATEGORY_KEYWORDS = {"cu": "currency money", "ma": "math", "pu": "punctuation"}
# General categories that draw nothing on their own.
SKIPPED_GENERAL = {"Cc", "Cf", "Cs", "Co", "Cn", "Zs", "Zl", "Zp", "Mn", "Me", "Mc"}

EMOJI_GROUPS = {
    "Smileys & Emotion": "sp",
    "People & Body": "sp",
    "Animals & Nature": "an",
    "Food & Drink": "fd",
    "Travel & Places": "tp",
    "Activities": "ac",
    "Objects": "ob",
    "Symbols": "sy",
    "Flags": "fl",
}
# Emoji subgroups that the catalogue files with the symbols of the same kind.
EMOJI_SUBGROUPS = {"arrow": "xa", "currency": "xc", "math": "xm", "geometric": "xs"}
TONES = [0x1F3FB, 0x1F3FC, 0x1F3FD, 0x1F3FE, 0x1F3FF]


def title_case(name):
    return " ".join(word.capitalize() for word in name.split(" "))


def keywords(*parts):
    seen, out = set(), []
    for part in parts:
        for word in re.split(r"[\s\-_:,]+", part.lower()):
            word = word.strip("()\"'.!")
            if any(ch.isalnum() for ch in word) and word not in seen:
                seen.add(word)
                out.append(word)
    return " ".join(out)


def read_unicode_data(path):
    characters = {}
    with open(path, encoding="utf-8") as source:
        for line in source:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 3 or fields[1].startswith("<"):
                continue
            characters[int(fields[0], 16)] = (fields[1], fields[2])
    return characters


def entity_names():
    names = {code: name for code, name in html.entities.codepoint2name.items()}
    for name, text in html.entities.html5.items():
        if not name.endswith(";") or len(text) != 1:
            continue
        code = ord(text)
        bare = name[:-1]
        if code not in names or (len(bare) < len(names[code])):
            names.setdefault(code, bare)
    return names


def alt_codes():
    codes = {}
    for byte in range(1, 256):
        try:
            text = bytes([byte]).decode("cp437")
        except UnicodeDecodeError:
            continue
        if byte >= 32 and len(text) == 1:
            codes.setdefault(ord(text), str(byte))
    for byte in range(128, 256):
        try:
            text = bytes([byte]).decode("cp1252")
        except UnicodeDecodeError:
            continue
        codes.setdefault(ord(text), "0" + str(byte))
    return codes


def symbol_lines(characters):
    entities = entity_names()
    alts = alt_codes()
    rows = []
    placed = set()

    def add(code, category, extra):
        name, general = characters[code]
        if general in SKIPPED_GENERAL or code in placed:
            return
        placed.add(code)
        entity = "&" + entities[code] + ";" if code in entities else ""
        rows.append("|".join([chr(code), title_case(name), category, "U+%04X" % code, alts.get(code, ""), entity,
                              keywords(name, extra)]))

    for code in sorted(OVERRIDES):
        if code in characters:
            category = OVERRIDES[code]
            add(code, category, CATEGORY_KEYWORDS.get(category, ""))
    for first, last, category, extra in SYMBOL_RANGES:
        for code in range(first, last + 1):
            if code in characters:
                add(code, category, extra)
    header = [
        "# Halvo symbol table",
        "# glyph|name|category|codepoint|alt|entity|keywords",
        "# Unassigned, control, format, spacing and combining code points are left out.",
    ]
    return header + rows


def emoji_lines(path):
    entries = []
    qualified = set()
    group = subgroup = ""
    with open(path, encoding="utf-8") as source:
        for line in source:
            if line.startswith("# group:"):
                group = line.split(":", 1)[1].strip()
                continue
            if line.startswith("# subgroup:"):
                subgroup = line.split(":", 1)[1].strip()
                continue
            if not line.strip() or line.startswith("#"):
                continue
            codes, rest = line.split(";", 1)
            status, comment = rest.split("#", 1)
            if status.strip() != "fully-qualified":
                continue
            points = [int(p, 16) for p in codes.split()]
            qualified.add(tuple(points))
            if group not in EMOJI_GROUPS or any(p in TONES for p in points):
                continue
            # "# 😀 E1.0 grinning face": the name follows the version.
            name = comment.strip().split(" ", 2)[2]
            code = EMOJI_SUBGROUPS.get(subgroup) if group == "Symbols" else None
            if code is None and name.startswith("Japanese"):
                code = "xj"
            entries.append((points, name.lower(), code or EMOJI_GROUPS[group], subgroup, group))

    def toned(points, tone):
        rest = points[1:]
        if len(points) > 1 and rest[0] == 0xFE0F:
            rest = rest[1:]
        return tuple([points[0], tone] + rest)

    rows = []
    for points, name, code, subgroup, group in entries:
        tone = "1" if toned(points, TONES[0]) in qualified else "0"
        # A sign that is also a plain symbol is written as the plain symbol, so the catalogue
        # keeps one entry of it.
        if code.startswith("x") and code != "xj" and len(points) == 2 and points[1] == 0xFE0F:
            points = points[:1]
        glyph = "".join(chr(p) for p in points)
        rows.append("|".join([glyph, name, code, tone, keywords(subgroup, group)]))
    return rows


def deflate(text):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(text.encode("utf-8")) + compressor.flush()


def byte_array(name, data):
    lines = ["extern const unsigned char %s[] = {" % name]
    for start in range(0, len(data), 24):
        lines.append("  " + ",".join(str(b) for b in data[start:start + 24]) + ",")
    lines.append("};")
    lines.append("extern const std::size_t %sSize = sizeof(%s);" % (name, name))
    return "\n".join(lines)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: generate_tables.py UnicodeData.txt emoji-test.txt OUTPUT.cpp")
    characters = read_unicode_data(sys.argv[1])
    symbols = deflate("\n".join(symbol_lines(characters)) + "\n")
    emoji = deflate("\n".join(emoji_lines(sys.argv[2])) + "\n")
    source = "\n".join([
        "// Generated at build time from the Unicode character data; not kept in the sources.",
        "#include <cstddef>",
        "namespace halvo::symbols::tables {",
        byte_array("kSymbolTable", symbols),
        byte_array("kEmojiTable", emoji),
        "}  // namespace halvo::symbols::tables",
        "",
    ])
    with open(sys.argv[3], "w", encoding="utf-8") as out:
        out.write(source)


if __name__ == "__main__":
    main()
