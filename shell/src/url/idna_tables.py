#!/usr/bin/python3
"""Writes the Unicode tables of domain to ASCII (idna_tables.cpp) from the
Unicode Character Database and the UTS #46 mapping table:

  idna_tables.py UCD_DIR IDNA_TABLE UPDATES OUTPUT

UCD_DIR holds UnicodeData.txt, DerivedNormalizationProps.txt and extracted/
(Debian: /usr/share/unicode); IDNA_TABLE is IdnaMappingTable.txt. UPDATES
holds mapping-table lines of a later UTS #46 than IDNA_TABLE, applied over it
when IDNA_TABLE is older. All the files must be of one Unicode version.

Every table is a sorted array of ranges, looked up by binary search
(idna_data.cpp): a uint32 per range start, (code point << 8) | value.
"""
import os
import re
import sys


def version_of(path, pattern):
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.search(pattern, line)
            if m:
                return m.group(1)
    sys.exit(f"{path}: no version line")


def entries(path):
    """(first, last, fields) per data line, comments stripped."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            data = line.split("#", 1)[0].strip()
            if not data:
                continue
            fields = [x.strip() for x in data.split(";")]
            first, _, last = fields[0].partition("..")
            yield int(first, 16), int(last or first, 16), fields[1:]


def code_points(text):
    return [int(x, 16) for x in text.split()]


def version_tuple(text):
    return tuple(int(x) for x in text.split("."))


# ---- UTS #46 mapping --------------------------------------------------------
# Statuses as the Standard's host parser uses them: UseSTD3ASCIIRules is a
# separate check on ASCII (as UTS #46 16.0 words it), so disallowed_STD3_*
# are what they are without it.
STATUS = {"valid": 0, "deviation": 1, "mapped": 2, "ignored": 3, "disallowed": 4,
          "disallowed_STD3_valid": 0, "disallowed_STD3_mapped": 2}


def idna_table(path, updates_path):
    table = {}  # code point -> (status, mapping)

    def load(p):
        for first, last, fields in entries(p):
            status = STATUS[fields[0]]
            mapping = tuple(code_points(fields[1])) if len(fields) > 1 and status == 2 else ()
            for cp in range(first, last + 1):
                table[cp] = (status, mapping)

    load(path)
    if version_tuple(version_of(path, r"# Version: ([\d.]+)")) < version_tuple(
            version_of(updates_path, r"# Version: ([\d.]+)")):
        load(updates_path)
    return table


# ---- the tables written -----------------------------------------------------
class Writer:
    def __init__(self):
        self.parts = []
        self.pool = []  # char32_t pool of mappings and decompositions
        self.pool_index = {}

    def intern(self, seq):
        """Offset of `seq` in the pool."""
        seq = tuple(seq)
        if seq not in self.pool_index:
            self.pool_index[seq] = len(self.pool)
            self.pool.extend(seq)
        return self.pool_index[seq]

    def array(self, ctype, name, values, per_line=8):
        lines = []
        for i in range(0, len(values), per_line):
            lines.append("    " + ", ".join(values[i:i + per_line]) + ",")
        self.parts.append(f"extern const {ctype} {name}[] = {{\n" + "\n".join(lines) + "\n};\n"
                          f"extern const std::size_t {name}_size = {len(values)};\n")


def ranges_of(values, default):
    """Sorted (start, value) runs of a dict over all code points."""
    runs = []
    current = None
    for cp in range(0x110000):
        v = values.get(cp, default)
        if v != current:
            runs.append((cp, v))
            current = v
    return runs


def packed_ranges(writer, name, values, default):
    runs = ranges_of(values, default)
    writer.array("std::uint32_t", name, [f"0x{(cp << 8) | v:08X}" for cp, v in runs])


def main():
    ucd, idna_path, updates_path, output = sys.argv[1:5]
    versions = {
        idna_path: version_of(idna_path, r"# Version: ([\d.]+)"),
        f"{ucd}/UnicodeData.txt": version_of(f"{ucd}/ReadMe.txt", r"Version ([\d.]+) of the Unicode"),
    }
    for name in ["DerivedNormalizationProps", "extracted/DerivedBidiClass",
                 "extracted/DerivedJoiningType", "extracted/DerivedGeneralCategory",
                 "extracted/DerivedCombiningClass"]:
        versions[f"{ucd}/{name}.txt"] = version_of(f"{ucd}/{name}.txt", r"-([\d.]+)\.txt")
    if len(set(versions.values())) != 1:
        sys.exit("Unicode data of different versions: " + ", ".join(f"{k} {v}" for k, v in versions.items()))
    version = next(iter(versions.values()))

    w = Writer()

    # UTS #46: (start << 8) | status, with a parallel (offset << 8) | length
    # of the mapping in the pool.
    idna = idna_table(idna_path, updates_path)
    runs = ranges_of(idna, (4, ()))
    w.array("std::uint32_t", "kIdnaRanges", [f"0x{(cp << 8) | v[0]:08X}" for cp, v in runs])
    w.array("std::uint32_t", "kIdnaMappings",
            [f"0x{(w.intern(v[1]) << 8) | len(v[1]):08X}" for cp, v in runs])

    # Canonical combining classes.
    ccc = {}
    for first, last, fields in entries(f"{ucd}/extracted/DerivedCombiningClass.txt"):
        for cp in range(first, last + 1):
            ccc[cp] = int(fields[0])
    packed_ranges(w, "kCombiningClass", {k: v for k, v in ccc.items() if v}, 0)

    # Full canonical decompositions (Hangul syllables are done by arithmetic).
    decomposition = {}
    for line in open(f"{ucd}/UnicodeData.txt", encoding="utf-8"):
        fields = line.split(";")
        if fields[5] and not fields[5].startswith("<"):
            decomposition[int(fields[0], 16)] = code_points(fields[5])

    def full(cp):
        if cp not in decomposition:
            return [cp]
        return [x for part in decomposition[cp] for x in full(part)]

    keys = sorted(decomposition)
    w.array("std::uint32_t", "kDecomposed", [f"0x{cp:05X}" for cp in keys])
    w.array("std::uint32_t", "kDecompositions",
            [f"0x{(w.intern(full(cp)) << 8) | len(full(cp)):08X}" for cp in keys])

    # Primary composites: two-code-point canonical decompositions of code
    # points not excluded from composition.
    excluded = set()
    for first, last, fields in entries(f"{ucd}/DerivedNormalizationProps.txt"):
        if fields[0] == "Full_Composition_Exclusion":
            excluded.update(range(first, last + 1))
    pairs = sorted((d[0], d[1], cp) for cp, d in decomposition.items() if len(d) == 2 and cp not in excluded)
    w.array("std::uint64_t", "kCompositions",
            [f"0x{(a << 42) | (b << 21) | c:016X}ull" for a, b, c in pairs], per_line=4)

    # Bidi classes, in the order of the BidiClass enum of idna_data.h;
    # every other class is 0.
    bidi_names = ["", "L", "R", "AL", "AN", "EN", "ES", "CS", "ET", "ON", "BN", "NSM"]
    bidi = {}
    for first, last, fields in entries(f"{ucd}/extracted/DerivedBidiClass.txt"):
        value = bidi_names.index(fields[0]) if fields[0] in bidi_names else 0
        for cp in range(first, last + 1):
            bidi[cp] = value
    # Code points the file leaves out are L (its @missing line).
    packed_ranges(w, "kBidiClass", bidi, 1)

    joining_names = ["U", "L", "R", "D", "T", "C"]
    joining = {}
    for first, last, fields in entries(f"{ucd}/extracted/DerivedJoiningType.txt"):
        for cp in range(first, last + 1):
            joining[cp] = joining_names.index(fields[0])
    packed_ranges(w, "kJoiningType", joining, 0)

    marks = {}
    for first, last, fields in entries(f"{ucd}/extracted/DerivedGeneralCategory.txt"):
        if fields[0] in ("Mn", "Mc", "Me"):
            for cp in range(first, last + 1):
                marks[cp] = 1
    packed_ranges(w, "kMarks", marks, 0)

    w.array("char32_t", "kPool", [f"0x{cp:X}" for cp in w.pool], per_line=12)

    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "w", encoding="utf-8") as out:
        out.write("// Generated by shell/src/url/idna_tables.py from the Unicode "
                  f"{version} data; do not edit.\n")
        out.write("#include <cstddef>\n#include <cstdint>\n\nnamespace quelmar::url_detail::tables {\n\n")
        out.write(f'extern const char kUnicodeVersion[] = "{version}";\n\n')
        out.write("\n".join(w.parts))
        out.write("\n}  // namespace quelmar::url_detail::tables\n")


if __name__ == "__main__":
    main()
