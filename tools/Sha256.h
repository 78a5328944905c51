// SPDX-License-Identifier: BSD-2-Clause-Patent
// SHA-256 (FIPS 180-4), for ./boot --version to name the image it would boot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace df {

// The digest as 64 lower-case hex digits.
std::string Sha256Hex(const std::vector<uint8_t> &Data);

} // namespace df
