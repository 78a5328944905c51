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
constexpr size_t ACPI_FOLDER_MAX_TABLES = 256;  // files in a folder of tables

// "" when Bytes is one whole ACPI table (the header's signature, a length equal to the
// size, a checksum summing to zero), else why not.
std::string CheckAcpiTable(const std::vector<uint8_t> &Bytes);

// Parses acpidump's text into tables; "" on success, else the line and what is wrong
// (a truncated table, a line out of place, a bad checksum).
std::string ParseAcpiDump(const std::string &Text, const std::string &Source, std::vector<AcpiTable> *Tables);

// acpidump's text of Tables, as acpidump prints it (the test fixtures are written so).
std::string AcpiDumpText(const std::vector<AcpiTable> &Tables);

// Reads Path: a folder (every regular file in it, by name, a binary table), a binary
// table file, or an acpidump text file. "" on success, else the reason for after the path.
std::string ReadAcpiTables(const std::string &Path, std::vector<AcpiTable> *Tables);

// The tables of Tables an ACPI namespace is loaded from, in load order: the DSDT, then
// the SSDTs as given. "" when there is exactly one DSDT, else why they cannot be loaded.
std::string NamespaceTables(const std::vector<AcpiTable> &Tables, std::vector<const AcpiTable *> *Ordered);

} // namespace df
