// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's own ACPI tables, as a board file names them ("acpiTables") or as the
// importer finds them: acpidump's text (several tables in one file), a folder of
// binary tables, or single binary files. Every table is checked (signature, length,
// checksum) before it is kept; what is not ACPI is refused with the file and why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace df {

struct AcpiTable {
  std::string Source;    // the file it came from ("dump.txt, table 3 (SSDT)")
  std::string Signature; // "DSDT", "SSDT", "FACP", "RSDP", ...
  std::vector<uint8_t> Bytes;
  std::string OemTableId() const; // bytes 16..23 without trailing spaces; "" for RSDP/FACS
};

constexpr size_t ACPI_TABLE_MAX = 16 << 20;     // a table file; a real DSDT is well under 1 MiB
constexpr size_t ACPI_DUMP_TEXT_MAX = 80 << 20; // acpidump text: about 4.7 characters a byte
// Tables of one board, however they are given (a dump, a folder, a list of them): a real
// machine has a few dozen, the largest a few hundred; ACPICA gives each table it loads
// one of its 4095 owner IDs and each method it runs another.
constexpr size_t ACPI_MAX_TABLES = 2048;

// True when T is one of the tables the driver installs (an SSDT whose OEM table ID is a
// rule's): in a machine's dump, the driver's output from an earlier boot.
bool IsDriverTable(const AcpiTable &T);
// "SSDT KTBDFIG1 (dump.txt, table 7 (SSDT))": a table as the messages name it.
std::string TableName(const AcpiTable &T);

// "" when Bytes is one whole ACPI table (the header's signature, a length equal to the
// size, a checksum summing to zero), else why not.
std::string CheckAcpiTable(const std::vector<uint8_t> &Bytes);

// Parses acpidump's text into tables; "" on success, else the table (its number in the
// dump and its heading's line) or the line, and what is wrong (a table cut short, a line
// out of place, a length or checksum that disagrees with the bytes, too many tables).
std::string ParseAcpiDump(const std::string &Text, const std::string &Source, std::vector<AcpiTable> *Tables);

// acpidump's text of Tables, as acpidump prints it (the test fixtures are written so).
std::string AcpiDumpText(const std::vector<AcpiTable> &Tables);

// Reads Path, appending to Tables: a folder (every entry a binary table file, in name
// order with numbers by value, "ssdt2.dat" before "ssdt10.dat"; anything else in it is
// refused with its name and why), a binary table file, or an acpidump text file. At
// most ACPI_MAX_TABLES in Tables. "" on success, else the reason for after the path.
std::string ReadAcpiTables(const std::string &Path, std::vector<AcpiTable> *Tables);

// The tables of Tables an ACPI namespace is loaded from, in load order: the DSDT, then
// the SSDTs as given. "" when there is exactly one DSDT, else why they cannot be loaded.
std::string NamespaceTables(const std::vector<AcpiTable> &Tables, std::vector<const AcpiTable *> *Ordered);

} // namespace df
