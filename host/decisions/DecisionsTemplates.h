// SPDX-License-Identifier: BSD-2-Clause-Patent
// The names the templates' section gives the SSDT step's tables and context words (the
// step itself, as its events tell it, is DecisionFacts' TemplateEvents).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Decisions.h"
#include "Driver.h"

namespace df {

// A context word's name in Layout and, for a name word, the placeholder it renames.
const SSDT_WORD_NAME *ContextWordName(SSDT_LAYOUT Layout, unsigned Word);

std::string OemTableIdText(uint64_t Id);

// The root-port placeholders of the templates, each once, as SSDT_WORD_NAMES lists them.
std::vector<uint32_t> RootPortPlaceholders();

} // namespace df
