// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Boundary.h"

#include "Symbols.h"

namespace df {

namespace {

// Copy and fill helpers a reach passes through on a caller's behalf.
bool MemoryHelper(const std::string &Name) {
  std::string Bare = Name.substr(Name.rfind("::") == std::string::npos ? 0 : Name.rfind("::") + 2);
  return Bare == "CopyMemory" || Bare == "CopyMem" || Bare == "ZeroMem";
}

// The device-table walk and the visitors it calls reach on behalf of the function that
// walks, which both names carry: "WalkDeviceTable<TABLE, VendorPass(...)::$_1>" and
// "VendorPass(...)::$_1::operator()". Returns that function's name, "" for any other frame.
std::string WalkingFunction(std::string Name) {
  size_t Walk = Name.find("WalkDeviceTable<");
  if (Walk != std::string::npos) {
    size_t Visitor = Name.find(", ", Walk); // the table type holds no comma
    Name = Visitor != std::string::npos && Visitor > Walk ? Name.substr(Visitor + 2) : "";
  } else if (Name.find("::$_") == std::string::npos || Name.find("::operator()") == std::string::npos) {
    return "";
  }
  const std::string Anonymous = "(anonymous namespace)::";
  for (size_t At; (At = Name.find(Anonymous)) != std::string::npos;) {
    Name.erase(At, Anonymous.size());
  }
  return Name.substr(0, Name.find('('));
}

} // namespace

std::string BoundaryFaultFunction(const BoundaryFault &Fault) {
  for (uint64_t Frame : Fault.Frames) {
    std::string Name = HostFunctionName(Frame);
    // Unknown frames (the C library), the host world's own code and a record's accessor
    // are not the driver function that reached.
    if (!WalkingFunction(Name).empty()) {
      return WalkingFunction(Name);
    }
    if (Name.empty() || MemoryHelper(Name) || Name.compare(0, 4, "df::") == 0 ||
        HostFunctionIsInline(Frame)) {
      continue;
    }
    return Name;
  }
  return "";
}

std::string BoundaryFaultLine(const BoundaryFault &Fault) {
  std::string Function = BoundaryFaultFunction(Fault);
  return Fault.Text() + (Function.empty() ? "" : ", in " + Function);
}

nlohmann::ordered_json BoundaryFaultReport(const BoundaryFault &Fault) {
  if (!Fault.Happened) {
    return nullptr;
  }
  std::string Function = BoundaryFaultFunction(Fault);
  return {
      {"region", Fault.Region},
      {"access", Fault.Write ? "write" : "read"},
      {"offset", Fault.Offset},
      {"size", Fault.Size},
      {"function", Function.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Function)}};
}

} // namespace df
