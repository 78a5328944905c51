#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Integrates the kit into an EDK2 platform by the steps of the kit's CONTRACT.md,
"Integrating": the lines a platform adds are read from that file, so what this script
does is the recipe as written there, executed.

  edk2-integrate.py --kit KIT --packages DIR --dsc DSC --fdf FDF --fv NAME
                    --out-dsc PATH --out-fdf PATH [--define NAME=VALUE]...
                    [--binary-module FFS=FOLDER]...

KIT is an assembled kit (build/<config>/kit); it is copied unchanged to
DIR/DisplayFeatureKit, DIR being the workspace or a PACKAGES_PATH folder (step 1). The
DSC and FDF are copies of the platform's: the DSC gets the contract's PCD lines (step 2),
the FDF's [FV.NAME] section its line (step 3) and the FDF's end its rules line (step 4).
--define NAME=VALUE sets a [Defines] entry of the DSC copy (its FLASH_DEFINITION, its
OUTPUT_DIRECTORY). --binary-module makes a binary module of a firmware file the project
built (a DXE driver's FFS: its name, GUID, dependency expression, image, UI and VERSION
sections), in DIR/FOLDER, and lists it in the same [FV] section the way the kit's
fragment lists the driver: an INF line naming the kit's rule.
"""
import argparse
import os
import re
import shutil
import struct
import sys
import uuid


class IntegrationError(Exception):
    pass


# ---- the contract's lines ----------------------------------------------------------------

def contract_blocks(contract_path):
    """The fenced blocks of the contract's "Integrating" section, by info string
    ("dsc", "fdf FV", "fdf rules"), each as its lines without the indentation of its fence."""
    with open(contract_path, encoding="utf-8") as f:
        text = f.read()
    start = text.find("\n## Integrating")
    if start < 0:
        raise IntegrationError(f"{contract_path} has no \"Integrating\" section")
    end = text.find("\n## ", start + 1)
    section = text[start:end if end >= 0 else len(text)]
    blocks = {}
    fence = re.compile(r"^( *)```([^`\n]*)\n(.*?)^\1```", re.M | re.S)
    for m in fence.finditer(section):
        indent, info, body = len(m.group(1)), m.group(2).strip(), m.group(3)
        lines = [line[indent:] if line[:indent].strip() == "" else line for line in body.splitlines()]
        if info in blocks:
            raise IntegrationError(f"the contract gives two \"{info}\" blocks")
        blocks[info] = lines
    for needed in ("dsc", "fdf FV", "fdf rules"):
        if needed not in blocks:
            raise IntegrationError(f"the contract's \"Integrating\" section has no \"{needed}\" block")
    return blocks


def included_folder(lines):
    """The kit's folder as the contract's FDF line names it (DisplayFeatureKit)."""
    for line in lines:
        m = re.match(r"\s*!include\s+([^/\s]+)/", line)
        if m:
            return m.group(1)
    raise IntegrationError("the contract's FDF line names no folder")


def check_pcd_lines(kit, dsc_lines):
    """The contract's DSC lines must give every PCD the kit's DEC declares, in whatever
    section (how EDK2 takes a section is EDK2's to say): a PCD the platform's database
    lacks is one EDK2's PCD driver cannot answer."""
    declared, inside = set(), False
    with open(os.path.join(kit, "DisplayFeatureKit.dec"), encoding="utf-8") as f:
        for line in f:
            code = line.split("#", 1)[0].strip()
            if code.startswith("["):
                inside = code.startswith("[Pcds")
            elif inside and code:
                declared.add(code.split("|", 1)[0])
    given = {line.split("#", 1)[0].strip().split("|", 1)[0] for line in dsc_lines[1:]} - {""}
    if given != declared:
        raise IntegrationError("the contract's DSC lines give " + ", ".join(sorted(given)) +
                               "; the kit's DEC declares " + ", ".join(sorted(declared)))


def kit_rule(kit):
    """The rule the kit's fragment names on its driver's INF line."""
    with open(os.path.join(kit, "DisplayFeature.fdf.inc"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*INF\s+RuleOverride\s*=\s*(\S+)\s", line)
            if m:
                return m.group(1)
    raise IntegrationError("the kit's DisplayFeature.fdf.inc names no rule")


# ---- a binary module from a firmware file -------------------------------------------------

SECTION_PE32, SECTION_VERSION, SECTION_UI, SECTION_DXE_DEPEX = 0x10, 0x14, 0x15, 0x13
FILE_TYPE_DRIVER = 0x07


def ffs_sections(data, name):
    if len(data) < 24:
        raise IntegrationError(f"{name}: shorter than a file header")
    size = data[20] | data[21] << 8 | data[22] << 16
    if data[18] != FILE_TYPE_DRIVER or size != len(data):
        raise IntegrationError(f"{name}: not a DXE driver file of its own length")
    sections, offset = {}, 24
    while offset + 4 <= size:
        length = data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16
        kind = data[offset + 3]
        if length < 4 or offset + length > size:
            raise IntegrationError(f"{name}: malformed section at byte {offset}")
        sections[kind] = data[offset + 4:offset + length]
        offset = (offset + length + 3) & ~3
    return str(uuid.UUID(bytes_le=bytes(data[:16]))).upper(), sections


def ucs2_text(body):
    return body.decode("utf-16-le").rstrip("\0")


def write_binary_module(ffs_path, folder):
    with open(ffs_path, "rb") as f:
        data = f.read()
    guid, sections = ffs_sections(data, ffs_path)
    for kind, what in ((SECTION_DXE_DEPEX, "DXE_DEPEX"), (SECTION_PE32, "PE32"), (SECTION_UI, "UI"),
                       (SECTION_VERSION, "VERSION")):
        if kind not in sections:
            raise IntegrationError(f"{ffs_path}: no {what} section")
    name = ucs2_text(sections[SECTION_UI])
    version = sections[SECTION_VERSION]
    if struct.unpack_from("<H", version)[0] != 0:
        raise IntegrationError(f"{ffs_path}: a VERSION build number the kit's rule does not make")
    os.makedirs(folder, exist_ok=True)
    for suffix, body in ((".efi", sections[SECTION_PE32]), (".depex", sections[SECTION_DXE_DEPEX]),
                         (".ui", name.encode("ascii"))):
        with open(os.path.join(folder, name + suffix), "wb") as f:
            f.write(body)
    inf = os.path.join(folder, name + ".inf")
    with open(inf, "w", encoding="utf-8") as f:
        f.write(f"""## @file
#  {name}, a binary module made by scripts/edk2-integrate.py from {os.path.basename(ffs_path)}:
#  its sections' contents, for the kit's rule to make the same file again.
##

[Defines]
  INF_VERSION                    = 0x0001001B
  BASE_NAME                      = {name}
  FILE_GUID                      = {guid}
  MODULE_TYPE                    = DXE_DRIVER
  VERSION_STRING                 = {ucs2_text(version[2:])}

[Packages]
  MdePkg/MdePkg.dec

[Binaries.X64]
  PE32|{name}.efi|*
  UI|{name}.ui|*
  DXE_DEPEX|{name}.depex|*
""")
    return name + ".inf"


# ---- the DSC and the FDF -----------------------------------------------------------------

def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def write_lines(path, lines):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def section_header(line):
    code = line.split("#", 1)[0].strip()
    return code[1:-1].strip() if code.startswith("[") and code.endswith("]") else None


def set_defines(lines, defines, path):
    for name, value in defines:
        pattern = re.compile(r"^(\s*(?:DEFINE\s+)?" + re.escape(name) + r"\s*=\s*)\S.*$")
        hits = [i for i, line in enumerate(lines) if pattern.match(line)]
        if len(hits) != 1:
            raise IntegrationError(f"{path}: {len(hits)} definitions of {name}, not one")
        lines[hits[0]] = pattern.sub(lambda m: m.group(1) + value, lines[hits[0]])
    return lines


def insert_in_fv(lines, fv, added, path):
    start = None
    for i, line in enumerate(lines):
        header = section_header(line)
        if header is not None and start is None and header.upper() == "FV." + fv.upper():
            start = i
        elif header is not None and start is not None:
            return lines[:i] + added + [""] + lines[i:]
    if start is None:
        raise IntegrationError(f"{path}: no [FV.{fv}] section")
    return lines + added


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kit", required=True)
    parser.add_argument("--packages", required=True)
    parser.add_argument("--dsc", required=True)
    parser.add_argument("--fdf", required=True)
    parser.add_argument("--fv", required=True)
    parser.add_argument("--out-dsc", required=True)
    parser.add_argument("--out-fdf", required=True)
    parser.add_argument("--define", action="append", default=[])
    parser.add_argument("--binary-module", action="append", default=[])
    args = parser.parse_args()

    blocks = contract_blocks(os.path.join(args.kit, "CONTRACT.md"))
    folder = included_folder(blocks["fdf FV"])
    check_pcd_lines(args.kit, blocks["dsc"])

    # 1. The kit, unchanged, in a package folder under the name the contract gives.
    destination = os.path.join(args.packages, folder)
    if os.path.exists(destination):
        shutil.rmtree(destination)
    shutil.copytree(args.kit, destination)

    # 2. The DSC: the contract's PCD lines (a section of their own, at the end).
    defines = []
    for item in args.define:
        name, sep, value = item.partition("=")
        if not sep:
            raise IntegrationError(f"--define {item}: NAME=VALUE")
        defines.append((name, value))
    dsc = set_defines(read_lines(args.dsc), defines, args.dsc)
    write_lines(args.out_dsc, dsc + ["", "# The kit's PCDs (CONTRACT.md, Integrating, step 2)."] + blocks["dsc"])

    # 3. The FDF's DXE volume: the contract's line, then the project's own binary modules
    #    listed as the kit's fragment lists its driver.
    fv_lines = ["", "# The kit (CONTRACT.md, Integrating, step 3)."] + blocks["fdf FV"]
    rule = kit_rule(args.kit) if args.binary_module else None
    for item in args.binary_module:
        ffs, sep, module_folder = item.partition("=")
        if not sep:
            raise IntegrationError(f"--binary-module {item}: FFS=FOLDER")
        inf = write_binary_module(ffs, os.path.join(args.packages, module_folder))
        fv_lines.append(f"INF  RuleOverride = {rule} {module_folder}/{inf}")
    fdf = insert_in_fv(read_lines(args.fdf), args.fv, fv_lines, args.fdf)

    # 4. After the FDF's rules: the contract's rules line.
    write_lines(args.out_fdf, fdf + ["", "# The kit's rule (CONTRACT.md, Integrating, step 4)."] + blocks["fdf rules"])


if __name__ == "__main__":
    try:
        main()
    except (IntegrationError, OSError, UnicodeDecodeError) as error:
        print(f"edk2-integrate: {error}", file=sys.stderr)
        sys.exit(1)
