// SPDX-License-Identifier: BSD-2-Clause-Patent
// The text of the report's decisions and warnings, rendered from its JSON form only.
#include <sstream>

#include "Explain.h"

namespace df {

using ojson = nlohmann::ordered_json;

namespace {

// Strings come out bare, without the quotes dump() would add, and null becomes a dash; a number,
// boolean, array or object is printed as its JSON, so 3 gives 3 and true gives true.
std::string Text(const ojson &J) {
  return J.is_string() ? J.get<std::string>() : J.is_null() ? "-" : J.dump();
}

} // namespace

// Decision is a key of "decisions" and must be present, since operator[] on a const object adds no
// missing key. "optionRom" is an object with a reason; any other name is read as an array whose
// elements each carry a boolean "installed".
std::string WhyLine(const ojson &Report, const std::string &Decision) {
  // Explain leaves the decisions null when the board image is not valid, so null counts as absent
  // here.
  if (!Report.contains("decisions") || Report["decisions"].is_null()) {
    return "";
  }
  const ojson &D = Report["decisions"][Decision];
  if (Decision == "optionRom") {
    return "  why: " + Text(D["reason"]) + "\n";
  }
  // The templates left out, each with the rule that kept it out, are under Decisions.
  size_t Out = 0;
  // Out counts the templates left out: with 10 in the array and 7 of them not installed, the line
  // reads "3 of the 10".
  for (const auto &T : D) {
    Out += T["installed"].get<bool>() ? 0 : 1;
  }
  return "  " + std::to_string(D.size() - Out) + " of the " + std::to_string(D.size()) +
         " templates installed; why each other one was not: see Decisions\n";
}

std::string WarningsText(const ojson &Report) {
  // empty() is also true for null, so a missing, null or empty section prints no heading at all.
  if (!Report.contains("warnings") || Report["warnings"].empty()) {
    return "";
  }
  std::ostringstream Out;
  Out << "\n== Warnings\n";
  // WARNING: the boot half-works (exit status 1); NOTE: what the board asked for itself,
  // or what a stand-in lacks.
  for (const auto &W : Report["warnings"]) {
    // An entry without "halfWorks" is shown as a WARNING, the graver of the two.
    Out << (W.value("halfWorks", true) ? "  WARNING " : "  NOTE ") << Text(W["code"]) << ": "
        << Text(W["message"]) << "\n    fix: " << Text(W["fix"]) << "\n";
  }
  return Out.str();
}

// Renders the sections in a fixed order. Keys that may be absent are tested with contains() before
// use, because reading a missing key of a const object is undefined; every key read without a test
// must be there, and get<bool>() throws if its value is not a boolean.
std::string DecisionsText(const ojson &Report) {
  if (!Report.contains("decisions") || Report["decisions"].is_null()) {
    return "";
  }
  const ojson &D = Report["decisions"];
  std::ostringstream Out;
  Out << "\n== Decisions: why the driver did what it did\n";
  const ojson &Scan = D["scan"];
  Out << "Device scan: " << (Scan["ran"].get<bool>() ? "ran" : "did not run");
  if (Scan.contains("reason")) {
    Out << ": " << Text(Scan["reason"]);
  }
  if (Scan.contains("startFlags")) {
    Out << " (PlatformFlags " << Text(Scan["startFlags"]) << ")";
  }
  Out << "\n";
  for (const auto &E : Scan["entries"]) {
    // A null kind drops both the kind and the NOT FOUND mark, leaving the reason alone to describe
    // the entry. With a kind and found false, entry 2 reads "entry 2 KIND: NOT FOUND: REASON".
    Out << "  entry " << Text(E["entry"]) << " " << (E["kind"].is_null() ? "" : Text(E["kind"]) + ": ")
        << (E["found"].get<bool>() || E["kind"].is_null() ? "" : "NOT FOUND: ") << Text(E["reason"]) << "\n";
    if (E.contains("capture")) {
      Out << "           " << Text(E["capture"]) << "\n";
    }
  }
  if (Scan.contains("primary")) {
    Out << "  primary: " << Text(Scan["primary"]) << "\n";
  }
  if (Scan.contains("otherVendor")) {
    Out << "  other vendor: " << Text(Scan["otherVendor"]) << "\n";
  }
  if (Scan.contains("gpuRegisterSteps")) {
    for (const auto &Step : Scan["gpuRegisterSteps"]) {
      Out << "  GPU " << Text(Step["step"]) << " step: " << Text(Step["reason"]) << "\n";
    }
  }
  if (Scan.contains("scanFlags")) {
    Out << "  " << Text(Scan["scanFlags"]) << "\n";
  }
  const ojson &Rom = D["optionRom"];
  Out << "Option ROM: " << (Rom["captured"].get<bool>() ? "captured" : "not captured") << ", record "
      << (Rom["handedOver"].get<bool>() ? "handed over" : "not handed over") << ": " << Text(Rom["reason"])
      << "\n";
  const ojson &Worker = D["worker"];
  Out << "Ready-to-boot worker: " << Text(Worker["reason"]) << "\n";
  // This one test stands for three keys: finalFlags and indices must come with startFlags.
  if (Worker.contains("startFlags")) {
    Out << "  PlatformFlags " << Text(Worker["startFlags"]) << " -> " << Text(Worker["finalFlags"]) << "\n";
    for (const auto &Line : Worker["indices"]) {
      Out << "  " << Text(Line) << "\n";
    }
  }
  for (const auto &Pass : D["subsystemIds"]) {
    Out << "Subsystem IDs, " << Text(Pass["pass"]) << " pass";
    if (Pass.contains("values")) {
      std::string Values;
      // Iterators are used because the key is printed too; an ordered_json yields the pairs in the
      // order they were inserted.
      for (auto It = Pass["values"].begin(); It != Pass["values"].end(); ++It) {
        Values += (Values.empty() ? "" : ", ") + It.key() + " " + Text(It.value());
      }
      Out << " (" << Values << ")";
    }
    Out << ":\n";
    for (const auto &Line : Pass["lines"]) {
      Out << "  " << Text(Line) << "\n";
    }
  }
  Out << "SSDT templates:\n";
  for (const auto &T : D["templates"]) {
    // A template that was not installed needs only its ID and reason; order and context are read
    // for installed ones alone.
    if (!T["installed"].get<bool>()) {
      Out << "  " << Text(T["oemTableId"]) << " not installed: " << Text(T["reason"]) << "\n";
      continue;
    }
    Out << "  " << Text(T["oemTableId"]) << " installed (#" << Text(T["order"]) << ")";
    if (T["context"].empty()) {
      Out << ", every context word 0";
    }
    Out << "\n";
    for (const auto &W : T["context"]) {
      // A word with a text form shows it in quotes with the raw value in brackets after it;
      // otherwise the value stands alone.
      Out << "      word " << Text(W["word"]) << " " << Text(W["name"]) << " = "
          << (W.contains("text") ? "\"" + Text(W["text"]) + "\" (" + Text(W["value"]) + ")"
                                 : Text(W["value"]))
          << "  <- " << Text(W["source"]) << "\n";
    }
  }
  const ojson &P = D["platformTable"];
  Out << "Platform table bytes the driver writes:\n";
  Out << "  PlatformFlags, from the worker's start to its end: " << Text(P["platformFlags"]["before"])
      << " -> " << Text(P["platformFlags"]["after"]) << "\n";
  for (const auto &C : P["platformFlags"]["changes"]) {
    Out << "    bit " << Text(C["bit"]) << " " << Text(C["name"]) << " " << Text(C["now"]) << ": "
        << Text(C["why"]) << "\n";
  }
  // With a null configTable the three config lines are left out, while the PlatformFlags lines
  // above are still printed.
  if (!P["configTable"].is_null()) {
    const ojson &C = P["configTable"];
    Out << "  config byte 16 bit 0: " << Text(C["byte16bit0"]["before"]) << " -> "
        << Text(C["byte16bit0"]["after"]) << " (" << Text(C["byte16bit0"]["why"]) << ")\n";
    Out << "  config bytes 480..483: " << Text(C["bytes480to483"]["before"]) << " -> "
        << Text(C["bytes480to483"]["after"]) << " (" << Text(C["bytes480to483"]["why"]) << ")\n";
    Out << "  config bytes 526..550: " << Text(C["bytes526to550"]["after"]) << " ("
        << Text(C["bytes526to550"]["why"]) << ")\n";
  }
  const ojson &Check = D["check"];
  // Explain sets "agrees" from whether "differences" is empty, after adding its own subsystem ID
  // mismatch to that list, so the heading comes with at least one line below it.
  if (!Check["agrees"].get<bool>()) {
    Out << "THE FIRMWARE'S DECISION EVENTS DIFFER FROM THE HOST WORLD'S:\n";
    for (const auto &Line : Check["differences"]) {
      Out << "  " << Text(Line) << "\n";
    }
  }
  return Out.str();
}

} // namespace df
