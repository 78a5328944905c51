// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Meanings.h"

#include <sstream>

namespace df {

// The table is a function-local static, built on the first call and kept until the program ends,
// so the reference and the text pointers taken from it stay valid. Each key here is a single OEM
// table ID, which TemplateMeaning compares whole.
const std::vector<Meaning> &TemplateMeanings() {
  static const std::vector<Meaning> Table = {
      {"KTBDFDG1", "the discrete device directly below its root port: its power resource and `_ON`/`_OFF`; "
                   "`XPR0`/`XPR2`/`XPR3`/`XS0W` become the root port's `_PR0`/`_PR2`/`_PR3`/`_S0W` when "
                   "D3-cold is asked"},
      {"KTBDFDG2", "the discrete device behind one or two bridges below its root port: its power resource "
                   "and `_ON`/`_OFF`, and the root port's power objects when D3-cold is asked"},
      {"KTBD3CLD", "D3-cold of the discrete slot: buffers of the saved bridge and device registers so the "
                   "platform's power code can restore them, and `D3EN` (One when PCD 3 is TRUE)"},
      {"KTBDFIG1", "the integrated device on the root bus beside a discrete one; `XTRM` becomes `ATRM`, the "
                   "discrete device's ROM method, when its ROM was captured in a switchable mode"},
      {"KTBDFIG2",
       "the integrated device behind its own root port (`PBC_`) beside a discrete one; `XTRM` becomes "
       "`ATRM`, the discrete device's ROM method, when its ROM was captured in a switchable mode"},
      {"KTBDFIG3", "the integrated device on the root bus, no discrete device; `ATRM` for its own ROM"},
      {"KTBDFIG4",
       "the integrated device behind its own root port (`PBC_`), no discrete device; `ATRM` for its own ROM"},
      {"KTBDFIG5", "no integrated device: the discrete device below `PB2_` drives the displays (`_DOS`)"},
      {"CDFAADG1", "the auxiliary display interface of the discrete device directly below its root port"},
      {"CDFAADG2",
       "the auxiliary display interface of the discrete device behind a bridge below its root port"},
      {"CDFAAIG1",
       "the auxiliary display interface of the integrated device on the root bus (nothing patched)"},
      {"CDFAAIG2",
       "the auxiliary display interface of the integrated device behind its own root port (`PBC_`)"},
      {"DFDGOVTP", "the discrete device's over-temperature event: `M217` becomes `\\_GPE._Lxx` for the GPE "
                   "that `gpe` gives config byte 18's source"},
      {"DFDGCNEV",
       "the discrete device's connection event: `M218` becomes `\\_GPE._Lxx` for byte 20's source"},
      {"KTBSMMUX", "the display mux between the integrated (`PBC_`) and discrete (`PB2_`) device, its `_HID` "
                   "from `MuxHardwareId`"},
  };
  return Table;
}

// A key may hold several flag names separated by spaces, as the first row does, and they then
// share one text. PlatformFlagMeaning splits the keys on those spaces and stops at the first
// match, so a flag should stand in one row only.
const std::vector<Meaning> &PlatformFlagMeanings() {
  static const std::vector<Meaning> Table = {
      {"SWITCHABLE_0 SWITCHABLE_1 SWITCHABLE_2",
       "a switchable (hybrid) board: ScanFlags `SWITCHABLE`, so the ROM is captured, `DFDGCNEV` can be "
       "installed, `KTBDFIG*` get the ROM method; SSID 2 base 0x0124xxxx; bits 1..2 as a mode go to "
       "data-area FeatureFlags1. The scan's tail clears bits 0..7 and these ScanFlags when it does not "
       "capture both an integrated and a discrete device"},
      {"DISCRETE_ROM", "asks for the discrete ROM (ScanFlags `DISCRETE_ROM`); SSID 2 base 0x01250000 "
                       "(discrete primary) or 0x01260000"},
      {"ROM_HOOK", "the option-ROM hook answers requests"},
      {"DISCRETE_AUX_TABLES",
       "installs `CDFAADG1`/`CDFAADG2`; the worker sets it itself when `MuxOptions` bit 5 is set, both "
       "indices are valid and the discrete entry is not `OTHER_VENDOR`"},
      {"DISCRETE_PRIMARY", "the discrete device is primary: the scan marks it `PRIMARY`, no ROM is captured, "
                           "the integrated device's I/O decode is turned off at ready-to-boot; the scan and "
                           "the worker set or clear it from what they find"},
      {"FEATURE3_BIT7", "data-area FeatureFlags3 bit 7"},
      {"REGISTER_MASK", "runs the discrete GPU's register mask step and sets the data area's marker byte; "
                        "cleared when a device of another vendor is found"},
      {"FEATURE1_BIT8", "FeatureFlags1 bit 8"},
      {"ROM_HOOK_ALWAYS", "the hook answers without any ROM scan flag"},
      {"FEATURE1_BIT11_OFF", "clear: FeatureFlags1 bit 11 is set"},
      {"SSID_INHERIT", "runs SSID 3 with `ssidInherit`; with a non-zero mode the worker also sets config "
                       "byte 16 bit 0, which skips SSID 2"},
      {"FEATURE_BIT16", "FeatureFlags0 bit 10 and FeatureFlags1 bit 15"},
      {"FEATURE1_BIT16", "FeatureFlags1 bit 16"},
      {"D3_COLD", "with an entry's `D3_COLD` flag: `KTBD3CLD` is installed and `KTBDFDG*` word 1 (power "
                  "resources) is 1"},
      {"SWITCHABLE_ALT", "the other switchable mode: like `SWITCHABLE_0` for the ROM, `DFDGCNEV` and SSID 2"},
      {"DISCRETE_REGISTER_UPDATE", "the GPU register update step, when the discrete device is not primary"},
      {"DISCRETE_MAILBOX", "the two-stage mailbox request to the discrete GPU"},
  };
  return Table;
}

// Backslashes are doubled for the C++ literal: `\\_SB.PCI0` is read as \_SB.PCI0. The extern
// declarations in the header give these const pointers external linkage; without them each would
// be private to this source file.
const char *const TEMPLATES_SCOPE_MEANING =
    "every template is installed under `\\_SB.PCI0`: `PB2_` (the discrete device's root port) and `PBC_` "
    "(the integrated device's) become `\\_SB.PCI0.NAME` with the `acpiNames` name, so the platform's DSDT "
    "must declare its root ports there under those names; `DFDGOVTP` and `DFDGCNEV` also add a `\\_GPE` "
    "method";
// The text has to cover both outcomes, the copied byte and the 0 that stands in when the port is
// not listed, because one wording is used whatever the value is.
const char *const REGISTER68_MEANING =
    "the configuration byte at register 0x68 of the discrete device's root port (capture slot 1's) when "
    "`pciePorts` or `pciePortsEx` lists that port, else 0; copied uninterpreted for the operating system's "
    "ACPI code, which gives its bits their meaning";
// This and the next text are a pair; D3ColdConfigMeaning picks between them, so a change to one
// usually needs a look at the other.
const char *const D3_COLD_CONFIG_ZERO_MEANING =
    "`KTBD3CLD`'s buffers (`M236` device information, `M350`..`M353` saved bridge and device registers) are "
    "not filled, while `M500` and `PB2_` are still patched";
// The choice is made on the whole value and not on the low byte named here: 0x100 gets this text
// although its low byte is 0.
const char *const D3_COLD_CONFIG_SET_MEANING =
    "`KTBD3CLD`'s buffers are filled, and the low byte is the first data byte of `M236`";

// The comparison is exact and case-sensitive. The result points into the static table, so the
// caller must not free it, and must test it for nullptr before handing it to PlainMeaning.
const char *TemplateMeaning(const std::string &OemTableId) {
  for (const Meaning &M : TemplateMeanings()) {
    if (OemTableId == M.Key) {
      return M.Text;
    }
  }
  return nullptr;
}

// Looks for the flag as a whole word in each row's key. "SWITCHABLE_1" is the second word of the
// first row and gets that row's text, while "SWITCHABLE" matches nothing. A substring search would
// confuse ROM_HOOK with ROM_HOOK_ALWAYS.
const char *PlatformFlagMeaning(const std::string &Flag) {
  for (const Meaning &M : PlatformFlagMeanings()) {
    std::istringstream Names(M.Key);
    // Extraction skips the spaces and does not yield an empty word, so an empty Flag falls through
    // to nullptr.
    for (std::string Name; Names >> Name;) {
      if (Name == Flag) {
        return M.Text;
      }
    }
  }
  return nullptr;
}

const char *D3ColdConfigMeaning(uint64_t Value) {
  return Value == 0 ? D3_COLD_CONFIG_ZERO_MEANING : D3_COLD_CONFIG_SET_MEANING;
}

// Removes the backticks and keeps all other characters, so "`_ON`/`_OFF`" becomes "_ON/_OFF".
// Other Markdown marks would pass through unchanged. Markdown must be a non-null, zero-terminated
// string, as the loop reads until the terminator.
std::string PlainMeaning(const char *Markdown) {
  std::string Out;
  for (const char *P = Markdown; *P != 0; P++) {
    if (*P != '`') {
      Out += *P;
    }
  }
  return Out;
}

} // namespace df
