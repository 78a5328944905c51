// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the values a board sets mean, in one place: boards/REFERENCE.md says the same in
// the same words (a test holds the page to these tables) and the text report shows them
// beside the values. Texts are in the page's Markdown (`code`); PlainMeaning drops that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace df {

struct Meaning {
  const char *Key;  // an OEM table ID; flag names, space-separated, that share one row
  const char *Text; // the page's "What it is for" / "Effect" column
};

// The fifteen templates, in the page's order: what each is for, in one line.
const std::vector<Meaning> &TemplateMeanings();
// The named PlatformFlags bits (main table byte 99), a row for each row of the page.
const std::vector<Meaning> &PlatformFlagMeanings();
// nullptr for an ID or flag the tables do not hold.
const char *TemplateMeaning(const std::string &OemTableId);
const char *PlatformFlagMeaning(const std::string &Flag);

// Where every template is installed (its parent scope, \_SB.PCI0) and what that asks of
// the platform's DSDT.
extern const char *const TEMPLATES_SCOPE_MEANING;
// The data area's RootPort1Register68: where the byte comes from and whose it is.
extern const char *const REGISTER68_MEANING;
// A device-table entry's d3ColdConfig (KTBD3CLD word 1): 0, and any other value.
extern const char *const D3_COLD_CONFIG_ZERO_MEANING;
extern const char *const D3_COLD_CONFIG_SET_MEANING;
const char *D3ColdConfigMeaning(uint64_t Value);

std::string PlainMeaning(const char *Markdown);

} // namespace df
