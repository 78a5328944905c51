// SPDX-License-Identifier: BSD-2-Clause-Patent
// Names of the driver functions that made a platform call: the trace records the
// return address inside the driver, which the report shows as a function name.
#pragma once

#include <cstdint>
#include <string>

namespace df {

// Host world: Caller is an address in this process (executables are linked with
// -rdynamic; local functions are found in the executable's own symbol table).
// Firmware world: Caller is an offset into DisplayFeatureDxe.efi, resolved through the
// linker map in MapFile (by default the build's DisplayFeatureDxe.map).
// Returns "" when the address belongs to no known function.
std::string HostFunctionName(uint64_t Caller);
std::string FirmwareFunctionName(uint64_t Caller, const std::string &MapFile = "");
// Image: BootOutcome::DriverImage ("debug": the DEBUG image's own map).
std::string DriverFunctionName(uint64_t Caller, const std::string &World, const std::string &Image = "");
// The driver function that made a platform call. A call made inside a record's method
// (FUNCTION::Write: the driver names its records in capitals, its namespaces in lower
// case) is charged to the function that called the method, through OuterCaller (the
// trace's return address one frame out), when that is known.
std::string DriverCallerName(uint64_t Caller, uint64_t OuterCaller, const std::string &World,
                             const std::string &Image = "");
// Whether Name (as DemangleFunctionName gives it) is a method of one of the driver's records.
bool IsRecordMethod(const std::string &Name);
// Host world: whether Caller lies in a function emitted out of line from a header (an
// inline accessor of a record, which the image's build inlines): such a symbol is weak.
bool HostFunctionIsInline(uint64_t Caller);

// "ns::Name(args)" and MSVC-mangled names to the bare qualified name "ns::Name".
std::string DemangleFunctionName(const std::string &Symbol);

} // namespace df
