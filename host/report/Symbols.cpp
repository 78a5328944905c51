// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Symbols.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "Bounds.h"

namespace df {

namespace {

// Turns return addresses into bare qualified function names. A host address is put to the dynamic
// loader first and, failing that, looked up in the ELF symbol table of the file it lies in; a
// firmware offset is looked up in a linker map. Both tables become vectors of this type sorted by
// Start, which Find searches, and they stay cached by file name for the life of the process under
// one shared lock. The names found pass through DemangleFunctionName, whose "ns::Name" form the
// record-method test relies on.
struct Symbol {
  uint64_t Start;
  uint64_t Size; // 0: up to the next symbol
  std::string Name;
};

// The functions of one ELF file from its full symbol table (.symtab), which also holds
// the local functions that the dynamic symbol table lacks.
struct ElfSymbols {
  bool Relative = false; // ET_DYN: values are offsets from the load base
  std::vector<Symbol> Functions;
};

// A file that cannot be read, is not 64-bit ELF or has no .symtab gives a result without functions
// instead of an error. HostFunctionName takes that as its cue to try the process's own executable.
ElfSymbols ReadElfSymbols(const std::string &File) {
  ElfSymbols Out;
  // In one read: the tool's own executable is megabytes, and a byte-wise read of it was
  // most of what a host boot cost.
  std::ifstream In(File, std::ios::binary | std::ios::ate);
  if (!In) {
    return Out;
  }
  // The stream was opened at its end, so this position is the file size; the seek back to 0 below
  // must come before the read.
  std::streamoff Size = In.tellg();
  if (Size <= 0) {
    return Out;
  }
  std::vector<char> Bytes((size_t)Size);
  In.seekg(0);
  if (!In.read(Bytes.data(), Size)) {
    return Out;
  }
  // The size is tested first so that the magic and class bytes are there to be read. The class
  // must be 64-bit because the structures used below are.
  if (Bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(Bytes.data(), ELFMAG, SELFMAG) != 0 ||
      Bytes[EI_CLASS] != ELFCLASS64) {
    return Out;
  }
  Elf64_Ehdr Header;
  std::memcpy(&Header, Bytes.data(), sizeof(Header));
  Out.Relative = Header.e_type == ET_DYN;
  // Copies one section header out, or returns false and leaves Section unset. With e_shoff 0x1000,
  // an entry size of 64 and Index 3, it reads at 0x10c0. memcpy is used because a file offset need
  // not be aligned for the structure.
  auto SectionAt = [&](unsigned Index, Elf64_Shdr *Section) {
    uint64_t Step = (uint64_t)Index * Header.e_shentsize;
    if (!RangeInside(Header.e_shoff, Step, Bytes.size()) ||
        !RangeInside(Header.e_shoff + Step, sizeof(Elf64_Shdr), Bytes.size())) {
      return false;
    }
    std::memcpy(Section, Bytes.data() + Header.e_shoff + Step, sizeof(Elf64_Shdr));
    return true;
  };
  for (unsigned I = 0; I < Header.e_shnum; I++) {
    Elf64_Shdr Table, Strings;
    // The order of these tests matters: Table holds nothing until the first SectionAt succeeds,
    // and Strings nothing until the second. The sh_link of a symbol table is the section index of
    // its string table.
    if (!SectionAt(I, &Table) || Table.sh_type != SHT_SYMTAB || !SectionAt(Table.sh_link, &Strings) ||
        !RangeInside(Table.sh_offset, Table.sh_size, Bytes.size()) ||
        !RangeInside(Strings.sh_offset, Strings.sh_size, Bytes.size())) {
      continue;
    }
    for (uint64_t Offset = 0; Offset + sizeof(Elf64_Sym) <= Table.sh_size; Offset += sizeof(Elf64_Sym)) {
      Elf64_Sym Entry;
      std::memcpy(&Entry, Bytes.data() + Table.sh_offset + Offset, sizeof(Entry));
      // A zero value marks a function that is only referred to here, and a name offset past the
      // string table would pick up unrelated bytes.
      if (ELF64_ST_TYPE(Entry.st_info) != STT_FUNC || Entry.st_value == 0 ||
          Entry.st_name >= Strings.sh_size) {
        continue;
      }
      const char *Name = Bytes.data() + Strings.sh_offset + Entry.st_name;
      // strnlen stops at the end of the string table, so a last name without a terminator does not
      // run on.
      Out.Functions.push_back(
          {Entry.st_value, Entry.st_size, std::string(Name, strnlen(Name, Strings.sh_size - Entry.st_name))});
    }
  }
  // Find does a binary search on Start and depends on this order.
  std::sort(Out.Functions.begin(), Out.Functions.end(),
            [](const Symbol &A, const Symbol &B) { return A.Start < B.Start; });
  return Out;
}

// Returns a pointer into Sorted, or null when the address precedes the first symbol or falls in a
// gap. With symbols at 0x100 (size 0x40) and 0x200, address 0x120 steps back from 0x200 to the
// first and is inside it; 0x150 is past its end and gives null.
const Symbol *Find(const std::vector<Symbol> &Sorted, uint64_t Address) {
  auto It = std::upper_bound(Sorted.begin(), Sorted.end(), Address,
                             [](uint64_t Value, const Symbol &S) { return Value < S.Start; });
  // Of the symbols starting at the same place, any one that covers the address.
  for (uint64_t Start = It != Sorted.begin() ? std::prev(It)->Start : 0; It != Sorted.begin();) {
    --It;
    if (It->Start != Start) {
      break;
    }
    if (It->Size == 0 || Address - It->Start < It->Size) {
      return &*It;
    }
  }
  return nullptr;
}

// Guards both caches, the host one and the firmware one.
std::mutex Lock;

} // namespace

std::string DemangleFunctionName(const std::string &Raw) {
  if (Raw.empty()) {
    return Raw;
  }
  if (Raw[0] == '?') {
    // MSVC: ?Name@Scope1@Scope2@@Type...; templates and operators are left as they are.
    if (Raw.size() < 2 || Raw[1] == '?' || Raw[1] == '$') {
      return Raw;
    }
    size_t End = Raw.find("@@");
    if (End == std::string::npos) {
      return Raw;
    }
    std::vector<std::string> Parts;
    std::stringstream In(Raw.substr(1, End - 1));
    std::string Part;
    while (std::getline(In, Part, '@')) {
      if (Part.compare(0, 4, "?A0x") != 0) { // an anonymous namespace
        Parts.push_back(Part);
      }
    }
    std::string Name;
    // Scopes are stored innermost first, so they are joined backwards: "?Write@FUNCTION@df@@..."
    // splits into Write, FUNCTION, df and becomes "df::FUNCTION::Write".
    for (auto It = Parts.rbegin(); It != Parts.rend(); ++It) {
      Name += (Name.empty() ? "" : "::") + *It;
    }
    return Name;
  }
  std::string Name = Raw;
  int Status = 0;
  char *Plain = abi::__cxa_demangle(Raw.c_str(), nullptr, nullptr, &Status);
  if (Status == 0 && Plain != nullptr) {
    Name = Plain;
  }
  // The demangler allocates its result with malloc, and free accepts the null left by a failure. A
  // name it refuses, such as a plain C one, goes on unchanged.
  std::free(Plain);
  // Drop the parameter list (and a trailing const) and anonymous-namespace qualifiers.
  std::string Tail = " const";
  // The const has to go first, since the next step looks for a ')' as the very last character.
  if (Name.size() > Tail.size() && Name.compare(Name.size() - Tail.size(), Tail.size(), Tail) == 0) {
    Name.resize(Name.size() - Tail.size());
  }
  if (!Name.empty() && Name.back() == ')') {
    int Depth = 0;
    // Walks back to the '(' that balances the final ')', so nested parentheses are dropped too:
    // "a::f(void (*)(int))" becomes "a::f", not "a::f(void (*)".
    for (size_t I = Name.size(); I-- > 0;) {
      Depth += Name[I] == ')' ? 1 : Name[I] == '(' ? -1 : 0;
      if (Depth == 0) {
        Name.resize(I);
        break;
      }
    }
  }
  const std::string Anonymous = "(anonymous namespace)::";
  for (size_t At; (At = Name.find(Anonymous)) != std::string::npos;) {
    Name.erase(At, Anonymous.size());
  }
  return Name;
}

std::string HostFunctionName(uint64_t Caller) {
  if (Caller == 0) {
    return "";
  }
  // A return address can lie just past the function when the call is its last instruction.
  void *Address = (void *)(uintptr_t)(Caller - 1);
  Dl_info Info{};
  const ElfW(Sym) *Entry = nullptr;
  // The extra symbol entry supplies the size that the range test below needs.
  if (dladdr1(Address, &Info, (void **)&Entry, RTLD_DL_SYMENT) == 0) {
    return "";
  }
  uintptr_t Value = (uintptr_t)Address;
  if (Info.dli_sname != nullptr && Entry != nullptr && Value >= (uintptr_t)Info.dli_saddr &&
      Value < (uintptr_t)Info.dli_saddr + Entry->st_size) {
    return DemangleFunctionName(Info.dli_sname);
  }
  // Not an exported function: look in the file's full symbol table.
  std::string File = Info.dli_fname != nullptr && Info.dli_fname[0] != 0 ? Info.dli_fname : "/proc/self/exe";
  // Held until the return, because Found points into the cache.
  std::lock_guard<std::mutex> Guard(Lock);
  static std::map<std::string, ElfSymbols> Cache;
  auto It = Cache.find(File);
  if (It == Cache.end()) {
    ElfSymbols Symbols = ReadElfSymbols(File);
    // The result is cached under File even when it came from the fallback or is empty, so the
    // files are read once per name.
    if (Symbols.Functions.empty() && File != "/proc/self/exe") {
      Symbols = ReadElfSymbols("/proc/self/exe");
    }
    It = Cache.emplace(File, std::move(Symbols)).first;
  }
  // In an ET_DYN file the table holds offsets: a load base of 0x7f0000000000 turns address
  // 0x7f0000001234 into 0x1234. Otherwise the address is looked up as it is.
  uint64_t Lookup = It->second.Relative ? Value - (uintptr_t)Info.dli_fbase : Value;
  const Symbol *Found = Find(It->second.Functions, Lookup);
  return Found != nullptr ? DemangleFunctionName(Found->Name) : "";
}

// A zero Caller wraps around in the subtraction, but it is tested before dladdr1 sees the address.
// Only dynamic symbols are consulted, so a local function gives false.
bool HostFunctionIsInline(uint64_t Caller) {
  void *Address = (void *)(uintptr_t)(Caller - 1);
  Dl_info Info{};
  const ElfW(Sym) *Entry = nullptr;
  if (Caller == 0 || dladdr1(Address, &Info, (void **)&Entry, RTLD_DL_SYMENT) == 0 || Entry == nullptr ||
      Info.dli_sname == nullptr) {
    return false;
  }
  uintptr_t Value = (uintptr_t)Address;
  return Value >= (uintptr_t)Info.dli_saddr && Value < (uintptr_t)Info.dli_saddr + Entry->st_size &&
         ELF64_ST_BIND(Entry->st_info) == STB_WEAK;
}

std::string FirmwareFunctionName(uint64_t Caller, const std::string &MapFile) {
  std::string File = MapFile.empty() ? std::string(DF_BINARY_DIR) + "/DisplayFeatureDxe.map" : MapFile;
  std::lock_guard<std::mutex> Guard(Lock);
  static std::map<std::string, std::vector<Symbol>> Cache;
  auto It = Cache.find(File);
  if (It == Cache.end()) {
    // lld-link map: "Preferred load address is B", then " SSSS:OOOOOOOO  Name  Rva+Base  Object".
    std::vector<Symbol> Symbols;
    std::ifstream In(File);
    std::string Line;
    uint64_t Base = 0;
    while (std::getline(In, Line)) {
      const std::string Preferred = "Preferred load address is ";
      size_t At = Line.find(Preferred);
      if (At != std::string::npos) {
        Base = std::strtoull(Line.c_str() + At + Preferred.size(), nullptr, 16);
        continue;
      }
      std::istringstream Fields(Line);
      std::string Section, Name, RvaBase;
      // Keeps lines such as "0001:00000010 name 0000000180001010": 4 + 1 + 8 characters, section
      // 0001, then a 16-digit address. The length test comes first so that Section[4] exists.
      if (!(Fields >> Section >> Name >> RvaBase) || Section.size() != 13 || Section[4] != ':' ||
          Section.compare(0, 4, "0001") != 0 || RvaBase.size() != 16) {
        continue;
      }
      uint64_t Address = std::strtoull(RvaBase.c_str(), nullptr, 16);
      // Keeps the unsigned subtraction from wrapping. With base 0x180000000, address 0x180001010
      // is stored as 0x1010.
      if (Address >= Base) {
        Symbols.push_back({Address - Base, 0, Name});
      }
    }
    std::sort(Symbols.begin(), Symbols.end(),
              [](const Symbol &A, const Symbol &B) { return A.Start < B.Start; });
    It = Cache.emplace(File, std::move(Symbols)).first;
  }
  // The harness marks callers outside the driver image with the top bit.
  if (Caller == 0 || (Caller >> 63) != 0) {
    return "";
  }
  // Map symbols have Size 0, so an address goes to the nearest symbol at or before it, and one
  // beyond the last symbol goes to that last one.
  const Symbol *Found = Find(It->second, Caller - 1);
  return Found != nullptr ? DemangleFunctionName(Found->Name) : "";
}

std::string DriverFunctionName(uint64_t Caller, const std::string &World, const std::string &Image) {
  if (World != "firmware") {
    return HostFunctionName(Caller);
  }
  // The empty name makes FirmwareFunctionName use its default map.
  return FirmwareFunctionName(
      Caller, Image == "debug" ? std::string(DF_BINARY_DIR) + "/debug/DisplayFeatureDxe.map" : "");
}

// Tests the component just before the last "::": for "df::FUNCTION::Write" that is "FUNCTION",
// which passes, while "df::Write" yields "df" and fails. It must start with a capital; digits and
// underscores may follow.
bool IsRecordMethod(const std::string &Name) {
  size_t Last = Name.rfind("::");
  // Last == 0 is excluded because Last - 1 would wrap around in the search below.
  if (Last == std::string::npos || Last == 0) {
    return false;
  }
  size_t First = Name.rfind("::", Last - 1);
  std::string Record = Name.substr(First == std::string::npos ? 0 : First + 2,
                                   Last - (First == std::string::npos ? 0 : First + 2));
  return !Record.empty() && std::isupper((unsigned char)Record[0]) &&
         std::all_of(Record.begin(), Record.end(), [](char C) {
           return std::isupper((unsigned char)C) || std::isdigit((unsigned char)C) || C == '_';
         });
}

// Goes out one frame at most: if the outer function is a record method too, its name is returned
// all the same. When the outer address resolves to nothing, the method's own name is kept.
std::string DriverCallerName(uint64_t Caller, uint64_t OuterCaller, const std::string &World,
                             const std::string &Image) {
  std::string Name = DriverFunctionName(Caller, World, Image);
  if (!IsRecordMethod(Name) || OuterCaller == 0) {
    return Name;
  }
  std::string Outer = DriverFunctionName(OuterCaller, World, Image);
  return Outer.empty() ? Name : Outer;
}

} // namespace df
