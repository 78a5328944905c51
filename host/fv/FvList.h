// SPDX-License-Identifier: BSD-2-Clause-Patent
// A readable tree of what an image holds: its volumes, their files (type, GUID, size,
// UI name) and the sections of each, through LZMA sections and nested volumes.
#pragma once

#include <ostream>

#include "FfsWriter.h"

namespace df::fv {

// Throws FvError where the image cannot be read.
void ListImage(const Bytes &Image, std::ostream &Out);

} // namespace df::fv
