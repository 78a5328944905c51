// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Footprint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "BoardFile.h"
#include "Emu.h"
#include "HostBoot.h"
#include "Report.h"
#include "Run.h"

namespace df {

namespace fs = std::filesystem;

// ---- Boards -----------------------------------------------------------------------------------
namespace {

// Reads the two counts from the image header so that boards can be ranked and described without
// parsing their JSON again. An image shorter than the header leaves the counts at their initial
// values.
BenchBoard FromImage(const std::string &Name, const std::string &File, std::vector<uint8_t> Image) {
  BenchBoard Board;
  Board.Name = Name;
  Board.File = File;
  Board.Image = std::move(Image);
  if (Board.Image.size() >= sizeof(BOARD_IMAGE)) {
    const BOARD_IMAGE *Header = (const BOARD_IMAGE *)Board.Image.data();
    Board.Functions = Header->FunctionCount;
    Board.Tables = Header->TableCount;
  }
  return Board;
}

} // namespace

// Errors from loading the board pass through to the caller; LargestBenchBoard relies on that to
// skip a board. The path is kept for FormatDetail.
BenchBoard BenchBoardFromFile(const std::string &File) {
  BoardFile Loaded = LoadBoardFile(File);
  return FromImage(Loaded.Name, File, Loaded.Image());
}

BenchBoard DefaultBenchBoard() {
  return BenchBoardFromFile(DefaultBoardFile());
}

namespace {

// The board files of boards/, by name; those that do not load are left out (a broken
// board is the board tests' business, not the footprint's).
std::vector<BenchBoard> BoardsByName() {
  std::vector<std::string> Files;
  fs::path Directory = fs::path(DF_SOURCE_DIR) / "boards";
  if (fs::is_directory(Directory)) {
    for (const auto &Entry : fs::directory_iterator(Directory)) {
      if (Entry.is_regular_file() && Entry.path().extension() == ".json") {
        Files.push_back(Entry.path().string());
      }
    }
  }
  std::sort(Files.begin(), Files.end());
  std::vector<BenchBoard> Boards;
  for (const std::string &File : Files) {
    try {
      Boards.push_back(BenchBoardFromFile(File));
    } catch (const std::exception &) {
    }
  }
  return Boards;
}

} // namespace

std::vector<BenchBoard> ShippedBenchBoards() {
  std::vector<BenchBoard> Boards = {DefaultBenchBoard()};
  for (BenchBoard &Board : BoardsByName()) {
    if (fs::path(Board.File) != fs::path(Boards.front().File)) {
      Boards.push_back(std::move(Board));
    }
  }
  return Boards;
}

BenchBoard LargestBenchBoard() {
  bool Found = false;
  BenchBoard Best;
  for (BenchBoard &Board : BoardsByName()) { // ties go to the first name
    if (!Found || Board.Functions > Best.Functions ||
        (Board.Functions == Best.Functions && Board.Tables > Best.Tables)) {
      Best = std::move(Board);
      Found = true;
    }
  }
  return Found ? Best : DefaultBenchBoard();
}

// ---- 1. Image ---------------------------------------------------------------------------------
namespace {

// The DOS header holds the 32-bit file offset of the PE signature here.
constexpr uint32_t DOS_NEW_HEADER_OFFSET = 0x3C;
constexpr uint32_t PE_SIGNATURE = 0x00004550; // "PE\0\0"
constexpr uint32_t COFF_HEADER_SIZE = 20;
constexpr uint16_t PE32_PLUS_MAGIC = 0x20B;
// This offset and the next two count from the start of the optional header, not from the start of
// the file.
constexpr uint32_t OPTIONAL_SECTION_ALIGNMENT = 32;
constexpr uint32_t OPTIONAL_FILE_ALIGNMENT = 36;
constexpr uint32_t OPTIONAL_SIZE_OF_HEADERS = 60;
constexpr uint32_t SECTION_HEADER_SIZE = 40;

// Copies with memcpy because the offsets come from the file and need not be aligned. On a false
// return Value is untouched. Bytes are taken in the host's order, which matches PE on a
// little-endian host.
template <typename T> bool ReadAt(const std::vector<uint8_t> &Bytes, uint64_t Offset, T &Value) {
  if (Offset + sizeof(T) > Bytes.size()) {
    return false;
  }
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return true;
}

// A file that cannot be opened gives an empty vector, which MeasureImage then reports as not being
// a PE image.
std::vector<uint8_t> ReadBytes(const std::string &File) {
  std::ifstream In(File, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

} // namespace

// Walks DOS header, PE signature, COFF header, optional header and section table in that order,
// each step locating the next. Failures go into Error rather than being thrown, and FileSize is
// set even then.
ImageFootprint MeasureImage(const std::string &File) {
  ImageFootprint Out;
  std::vector<uint8_t> Bytes = ReadBytes(File);
  Out.FileSize = Bytes.size();
  uint32_t PeOffset = 0, Signature = 0;
  uint16_t Sections = 0, OptionalSize = 0, Magic = 0;
  // The order matters: PeOffset must be read before it is used, and short-circuiting stops at the
  // first failed read. From the signature, +6 is the section count (4 signature bytes, 2 of
  // machine type) and +20 the size of the optional header.
  if (!ReadAt(Bytes, DOS_NEW_HEADER_OFFSET, PeOffset) || !ReadAt(Bytes, PeOffset, Signature) ||
      Signature != PE_SIGNATURE || !ReadAt(Bytes, PeOffset + 6, Sections) ||
      !ReadAt(Bytes, PeOffset + 20, OptionalSize)) {
    Out.Error = File + ": not a PE image";
    return Out;
  }
  // With PeOffset 0x80 the optional header starts at 0x80 + 4 + 20 = 0x98.
  uint64_t Optional = PeOffset + 4 + COFF_HEADER_SIZE;
  if (!ReadAt(Bytes, Optional, Magic) || Magic != PE32_PLUS_MAGIC ||
      !ReadAt(Bytes, Optional + OPTIONAL_SECTION_ALIGNMENT, Out.SectionAlignment) ||
      !ReadAt(Bytes, Optional + OPTIONAL_FILE_ALIGNMENT, Out.FileAlignment) ||
      !ReadAt(Bytes, Optional + OPTIONAL_SIZE_OF_HEADERS, Out.HeaderSize)) {
    Out.Error = File + ": not a PE32+ image";
    return Out;
  }
  // The optional header varies in length with its data directories, so the section table is found
  // through the stored size: 0x98 + 0xF0 gives 0x188.
  uint64_t Table = Optional + OptionalSize;
  for (uint16_t I = 0; I < Sections; I++) {
    uint64_t At = Table + (uint64_t)I * SECTION_HEADER_SIZE;
    // A section name of eight characters has no terminator in the file; the ninth byte supplies
    // it.
    char Name[9] = {};
    ImageSection Section;
    // Checking the whole 40-byte header once means the copy and the two reads below cannot run
    // past the end. Sections read so far stay in the result.
    if (At + SECTION_HEADER_SIZE > Bytes.size()) {
      Out.Error = File + ": section table past the end";
      return Out;
    }
    std::memcpy(Name, Bytes.data() + At, 8);
    Section.Name = Name;
    // Offset 8 is the size in memory, offset 16 the size in the file. They differ through padding
    // and through zero-filled data that the file does not store.
    ReadAt(Bytes, At + 8, Section.VirtualSize);
    ReadAt(Bytes, At + 16, Section.RawSize);
    Out.Sections.push_back(Section);
  }
  return Out;
}

// ---- 2. Stack ---------------------------------------------------------------------------------
namespace {

// What a call instruction pushes on x86-64. MeasureStack adds it to each frame it counts in a
// chain.
constexpr uint64_t RETURN_ADDRESS_BYTES = 8;

// A tool's standard output; its errors stay on ours.
std::string RunAndCapture(const std::vector<std::string> &Arguments, bool *Ok) {
  RunRequest Request;
  Request.Arguments = Arguments;
  Request.ErrorsToCaller = true;
  RunResult Ran = RunProgram(Request);
  *Ok = Ran.Succeeded();
  return Ran.Output;
}

// One direct call found in the disassembly. Callee is the symbol as objdump prints it and has to
// be spelled as in the .su files, since the walk looks frames up by that name.
struct Edge {
  std::string Callee;
  bool Tail; // a jump: the caller's frame is gone before the callee's is made
};

} // namespace

StackFootprint MeasureStack(const std::string &Directory, const std::string &Objdump) {
  StackFootprint Out;
  std::map<std::string, StackFrame> Frames;
  std::map<std::string, std::vector<Edge>> Calls;
  std::vector<std::string> Objects;
  if (!fs::is_directory(Directory)) {
    Out.Error = Directory + ": no stack-usage objects";
    return Out;
  }
  for (const auto &Entry : fs::directory_iterator(Directory)) {
    std::string Path = Entry.path().string();
    if (Entry.path().extension() == ".su") {
      std::ifstream In(Path);
      std::string Line;
      while (std::getline(In, Line)) {
        // file:line:function <tab> bytes <tab> static|dynamic[,bounded]
        size_t Tab = Line.find('\t');
        size_t Tab2 = Line.find('\t', Tab + 1);
        if (Tab == std::string::npos || Tab2 == std::string::npos) {
          continue;
        }
        std::string Where = Line.substr(0, Tab);
        StackFrame Frame;
        Frame.Function = Where.substr(Where.rfind(':') + 1);
        Frame.Bytes = std::stoull(Line.substr(Tab + 1, Tab2 - Tab - 1));
        Frame.Dynamic = Line.compare(Tab2 + 1, std::string::npos, "static") != 0;
        Frames[Frame.Function] = Frame;
      }
    } else if (Entry.path().extension() == ".obj") {
      Objects.push_back(Path);
    }
  }
  if (Frames.empty() || Objects.empty()) {
    Out.Error = Directory + ": no stack-usage output";
    return Out;
  }
  std::sort(Objects.begin(), Objects.end());
  for (const std::string &Object : Objects) {
    bool Ok = false;
    std::string Text = RunAndCapture({Objdump, "-d", "-r", "--no-show-raw-insn", Object}, &Ok);
    if (!Ok) {
      Out.Error = Objdump + " failed on " + Object;
      return Out;
    }
    std::istringstream Lines(Text);
    std::string Line, Current;
    enum { Other, Call, Jump } Last = Other;
    while (std::getline(Lines, Line)) {
      size_t Open = Line.find(" <"), Close = Line.rfind(">:");
      if (!Line.empty() && std::isxdigit((unsigned char)Line[0]) && Open != std::string::npos &&
          Close != std::string::npos && Close + 2 == Line.size()) {
        Current = Line.substr(Open + 2, Close - Open - 2);
        Last = Other;
        continue;
      }
      // objdump names the x86-64 COFF relocation of a call's target "IMAGE_REL_<machine>_REL32".
      size_t Reloc = Line.find("IMAGE_REL_");
      size_t Rel32 = Reloc == std::string::npos ? std::string::npos : Line.find("_REL32", Reloc);
      if (Rel32 != std::string::npos) {
        if (Last != Other && !Current.empty()) {
          std::string Target = Line.substr(Line.find_first_not_of(" \t", Rel32 + strlen("_REL32")));
          Calls[Current].push_back(Edge{Target, Last == Jump});
        }
        Last = Other;
        continue;
      }
      if (Line.find("\tcallq\t0x") != std::string::npos || Line.find("\tcall\t0x") != std::string::npos) {
        Last = Call;
      } else if (Line.find("\tjmp\t0x") != std::string::npos) {
        Last = Jump;
      } else if (Line.find(":\t") != std::string::npos || Line.find(":      \t") != std::string::npos) {
        Last = Other;
      }
    }
  }

  if (Calls.empty()) {
    Out.Error = "no direct call found in the disassembly (has " + Objdump + " changed its output?)";
    return Out;
  }
  // Deepest chain from each function; a function met again while on the walk is a cycle.
  std::map<std::string, uint64_t> Depth;
  std::map<std::string, std::string> Next;
  std::set<std::string> OnWalk, Cyclic;
  std::function<uint64_t(const std::string &)> Walk = [&](const std::string &Function) -> uint64_t {
    auto Known = Depth.find(Function);
    if (Known != Depth.end()) {
      return Known->second;
    }
    auto Frame = Frames.find(Function);
    if (Frame == Frames.end()) {
      return 0; // not driver code
    }
    if (OnWalk.count(Function) != 0) {
      Cyclic.insert(Function);
      return 0;
    }
    OnWalk.insert(Function);
    uint64_t Own = Frame->second.Bytes + RETURN_ADDRESS_BYTES;
    uint64_t Best = Own;
    std::string BestNext;
    for (const Edge &Call : Calls[Function]) {
      uint64_t Below = Walk(Call.Callee);
      uint64_t Total = Call.Tail ? Below : Own + Below;
      if (Frames.count(Call.Callee) != 0 && Total > Best) {
        Best = Total;
        BestNext = Call.Callee;
      }
    }
    OnWalk.erase(Function);
    Depth[Function] = Best;
    Next[Function] = BestNext;
    return Best;
  };
  std::string Top;
  for (const auto &Frame : Frames) {
    uint64_t D = Walk(Frame.first);
    if (D > Out.DeepestBytes) {
      Out.DeepestBytes = D;
      Top = Frame.first;
    }
    Out.Frames.push_back(Frame.second);
  }
  for (std::string At = Top; !At.empty() && Out.DeepestChain.size() <= Frames.size(); At = Next[At]) {
    Out.DeepestChain.push_back(At);
  }
  Out.Recursion.assign(Cyclic.begin(), Cyclic.end());
  std::stable_sort(Out.Frames.begin(), Out.Frames.end(),
                   [](const StackFrame &A, const StackFrame &B) { return A.Bytes > B.Bytes; });
  return Out;
}

// ---- 3. Pool ----------------------------------------------------------------------------------
namespace {

// Compares what the allocation shows, type and size; the description is a label for readers and
// plays no part.
bool SameBlock(const PoolBlock &A, const PoolBlock &B) {
  return A.MemoryType == B.MemoryType && A.Size == B.Size;
}

} // namespace

// Boots the board on the host and compares the pool blocks still allocated with a list worked out
// from the outcome and the board's header. Extra blocks become Leaked, absent ones Missing.
PoolFootprint MeasurePool(const BenchBoard &Board) {
  PoolFootprint Out;
  BootOutcome Outcome = RunHostBoot(Board.Image);
  // The comparison still runs after a failed boot, but PoolCheck then shows this error instead of
  // the block list.
  if (!Outcome.Ran || !Outcome.Failure.empty()) {
    Out.Error = "the boot stopped: " + Outcome.Failure;
  }
  Out.Live = Outcome.PoolLive;
  const BOARD_IMAGE *Header = (const BOARD_IMAGE *)Board.Image.data();
  // Kept for the whole boot: the published context, the runtime TSC record when the
  // driver installed it (not when the board had one already), the ROM record when handed over.
  if (!Outcome.Context.empty()) {
    Out.Expected.push_back(
        PoolBlock{EfiRuntimeServicesData, sizeof(DISPLAY_FEATURE_CONTEXT), "driver context"});
  }
  if ((Header->Protocols & BOARD_HAS_TSC_TABLE) == 0) {
    Out.Expected.push_back(PoolBlock{EfiRuntimeServicesData, sizeof(TSC_FREQUENCY_RECORD), "TSC record"});
  }
  if (Outcome.RomRecordHandedOver) {
    Out.Expected.push_back(PoolBlock{EfiBootServicesData, sizeof(DISPLAY_ROM_RECORD), "ROM record"});
  }
  // Ordering by type, then size, fixes the order in which PoolCheck prints the expected blocks.
  std::sort(Out.Expected.begin(), Out.Expected.end(), [](const PoolBlock &A, const PoolBlock &B) {
    return A.MemoryType != B.MemoryType ? A.MemoryType < B.MemoryType : A.Size < B.Size;
  });
  // Matched blocks are struck off this copy one at a time, so duplicates count: two live blocks of
  // the same type and size against one expected leave one in Leaked.
  std::vector<PoolBlock> Unmatched = Out.Expected;
  for (PoolBlock Block : Out.Live) {
    auto It = std::find_if(Unmatched.begin(), Unmatched.end(),
                           [&](const PoolBlock &E) { return SameBlock(E, Block); });
    if (It != Unmatched.end()) {
      Unmatched.erase(It);
    } else {
      Out.Leaked.push_back(Block);
    }
  }
  Out.Missing = Unmatched;
  return Out;
}

// ---- 4. Instructions ----------------------------------------------------------------------
InstructionFootprint ParseCallgrind(const std::string &File, const std::set<std::string> &DriverFunctions) {
  // The profile is read line by line as a small state machine: "fn" selects the function that owns
  // the cost lines after it, and "calls" marks the next cost line as belonging to a callee. Costs
  // are summed for driver functions, with the memory routines they call added in.
  InstructionFootprint Out;
  std::ifstream In(File);
  if (!In) {
    Out.Error = File + ": no callgrind output";
    return Out;
  }
  // Name compression: "fn=(7) name" defines id 7, "fn=(7)" reuses it; files and
  // functions have separate id spaces.
  std::map<std::string, std::string> Files, Functions;
  auto Name = [](std::map<std::string, std::string> &Ids, const std::string &Value) {
    if (Value.empty() || Value[0] != '(') {
      return Value;
    }
    // For "(7) name" the bracket closes at index 2, so the id is "(7)" and the name starts at
    // index 4. A bare "(7)" skips the definition and looks the name up.
    size_t Close = Value.find(')');
    std::string Id = Value.substr(0, Close + 1);
    if (Close + 1 < Value.size()) {
      Ids[Id] = Value.substr(Close + 2);
    }
    return Ids[Id];
  };
  std::map<std::string, uint64_t> Self; // "function" of driver files
  std::string Line, CurrentFunction;
  bool CurrentIsDriver = false, SkipNext = false, CalleeIsMemoryRoutine = false;
  // Index of the instruction count among a cost line's tokens. With one position column, "12 345"
  // has its count at index 1.
  size_t IrColumn = 1; // after the positions
  while (std::getline(In, Line)) {
    if (Line.empty()) {
      continue;
    }
    char First = Line[0];
    // Cost lines start with a position, either a number or one relative to the previous line,
    // written with +, - or *.
    if ((First >= '0' && First <= '9') || First == '+' || First == '-' || First == '*') {
      if (SkipNext) {
        // The inclusive cost of a call, not this function's own, except a call of the
        // C library's memory routines: in the image, lib/ supplies those itself.
        SkipNext = false;
        if (CurrentIsDriver && CalleeIsMemoryRoutine) {
          std::istringstream Tokens(Line);
          std::string Token;
          // Stops after the wanted token; a line too short to have one adds nothing.
          for (size_t I = 0; I <= IrColumn && (Tokens >> Token); I++) {
            if (I == IrColumn) {
              Self[CurrentFunction] += std::stoull(Token);
              // The same cost also went into the caller's own sum, so MemoryRoutines is a part of
              // Instructions, not an addition to it.
              Out.MemoryRoutines += std::stoull(Token);
            }
          }
        }
        continue;
      }
      if (CurrentIsDriver) {
        std::istringstream Tokens(Line);
        std::string Token;
        for (size_t I = 0; I <= IrColumn && (Tokens >> Token); I++) {
          if (I == IrColumn) {
            Self[CurrentFunction] += std::stoull(Token);
          }
        }
      }
      continue;
    }
    size_t Equals = Line.find('=');
    std::string Key = Equals == std::string::npos ? "" : Line.substr(0, Equals);
    std::string Value = Equals == std::string::npos ? "" : Line.substr(Equals + 1);
    // Each word here is one position column: "positions: instr line" makes IrColumn 2, so the
    // count is the third token. The line has no equals sign, hence the test on its text instead of
    // on Key.
    if (Line.compare(0, 10, "positions:") == 0) {
      std::istringstream Tokens(Line.substr(10));
      std::string Token;
      IrColumn = 0;
      while (Tokens >> Token) {
        IrColumn++;
      }
    } else if (Key == "fl" || Key == "fi" || Key == "fe" || Key == "cfi" || Key == "cfl") {
      Name(Files, Value);
    } else if (Key == "fn") {
      CurrentFunction = Name(Functions, Value);
      // An exact match on the full name with its arguments, so the names from nm have to be
      // demangled the way callgrind does it.
      CurrentIsDriver = DriverFunctions.count(CurrentFunction) != 0;
    } else if (Key == "cfn") {
      // Has to be resolved even for callees of no interest: this may be the line that defines an
      // id which a later "fn" line uses alone.
      std::string Callee = Name(Functions, Value);
      CalleeIsMemoryRoutine = false;
      for (const char *Routine : {"memcpy", "memset", "memmove", "__memcpy", "__memset", "__memmove"}) {
        size_t Length = std::strlen(Routine);
        // Accepts the bare name or one followed by an underscore, so "__memcpy_avx_unaligned"
        // counts as "__memcpy" while "memcpyx" does not.
        CalleeIsMemoryRoutine = CalleeIsMemoryRoutine || (Callee.compare(0, Length, Routine) == 0 &&
                                                          (Callee.size() == Length || Callee[Length] == '_'));
      }
    } else if (Key == "calls") {
      // Callgrind follows a "calls" line with one cost line holding the inclusive cost of that
      // call. Counting it as self cost would charge the callee's work to the caller.
      SkipNext = true;
    }
  }
  // The total is taken over all driver functions before Top is cut to five entries.
  for (const auto &Function : Self) {
    Out.Instructions += Function.second;
    Out.Top.push_back(FunctionCost{Function.first, Function.second});
  }
  std::sort(Out.Top.begin(), Out.Top.end(),
            [](const FunctionCost &A, const FunctionCost &B) { return A.Instructions > B.Instructions; });
  if (Out.Top.size() > 5) {
    Out.Top.resize(5);
  }
  // Catches a set of names that does not match the profile, which would otherwise show up as zero
  // instructions and pass the budget.
  if (Self.empty()) {
    Out.Error = File + ": no driver function in the profile";
  }
  return Out;
}

std::set<std::string> DriverFunctions(const std::string &Nm, const std::string &Library) {
  std::set<std::string> Names;
  bool Ok = false;
  std::istringstream Lines(RunAndCapture({Nm, "-C", "--defined-only", Library}, &Ok));
  std::string Line;
  while (std::getline(Lines, Line)) {
    // "0000000000000000 T Name(args)"; member lines of the archive have no address
    size_t Space = Line.find(' ');
    if (Space == std::string::npos || Space + 3 > Line.size() || Line[Space + 2] != ' ') {
      continue;
    }
    char Kind = Line[Space + 1];
    if (Kind == 'T' || Kind == 't' || Kind == 'W' || Kind == 'w') {
      Names.insert(Line.substr(Space + 3));
    }
  }
  return Names;
}

InstructionFootprint MeasureInstructions(const BenchBoard &Board, const std::string &Valgrind,
                                         const std::string &BootOnce, const std::string &WorkDirectory) {
  fs::create_directories(WorkDirectory);
  std::string ImageFile = WorkDirectory + "/" + Board.Name + ".board";
  std::string Profile = WorkDirectory + "/callgrind." + Board.Name + ".out";
  std::string Log = WorkDirectory + "/callgrind." + Board.Name + ".log";
  {
    std::ofstream Image(ImageFile, std::ios::binary | std::ios::trunc);
    Image.write((const char *)Board.Image.data(), (std::streamsize)Board.Image.size());
  }
  fs::remove(Profile);
  // Collection is switched off on entry to the host's reset and on again at its return
  // (--toggle-collect alone would start switched off: --collect-atstart comes after it).
  RunRequest Callgrind;
  Callgrind.Arguments = {Valgrind,
                         "--tool=callgrind",
                         "--callgrind-out-file=" + Profile,
                         std::string("--toggle-collect=") + HOST_RESET_FUNCTION,
                         "--collect-atstart=yes",
                         BootOnce,
                         ImageFile};
  Callgrind.Output = Log;
  InstructionFootprint Out;
  if (!RunProgram(Callgrind).Succeeded()) {
    Out.Error = "callgrind failed (see " + Log + ")";
  } else {
    Out = ParseCallgrind(Profile, DriverFunctions(DF_BENCH_NM, DF_BENCH_DRIVER_LIBRARY));
  }
  Out.Board = Board.Name;
  return Out;
}

// ---- The table ------------------------------------------------------------------------------
Footprint MeasureFootprint() {
  Footprint F;
  F.Default = DefaultBenchBoard();
  F.Largest = LargestBenchBoard();
  F.Image = MeasureImage(DF_BENCH_EFI_IMAGE);
  F.Stack = MeasureStack(DF_BENCH_STACK_DIR, DF_BENCH_OBJDUMP);
  F.PoolDefault = MeasurePool(F.Default);
  F.PoolLargest = MeasurePool(F.Largest);
  for (const BenchBoard &Board : ShippedBenchBoards()) {
    F.Instructions.push_back(
        MeasureInstructions(Board, DF_BENCH_VALGRIND, DF_BENCH_BOOT_ONCE, DF_BENCH_WORK_DIR));
  }
  return F;
}

namespace {

std::string Bytes(uint64_t N) {
  return std::to_string(N) + " B";
}

// "?SaveBridge@?A0x655132A2@@YAX..." (the image's decorated name) -> "SaveBridge"
std::string PlainName(const std::string &Decorated) {
  if (Decorated.empty() || Decorated[0] != '?') {
    return Decorated;
  }
  // In the sample name the at sign is at index 11, so 10 characters are taken from index 1.
  return Decorated.substr(1, Decorated.find('@') - 1);
}

std::string ShortTypeName(uint32_t Type) {
  return Type == EfiBootServicesData ? "BS" : Type == EfiRuntimeServicesData ? "RT" : MemoryTypeName(Type);
}

// Joins blocks as in "64 B RT, 32 B BS", and gives "none" for an empty list so that the table cell
// is not blank.
std::string PoolText(const std::vector<PoolBlock> &Blocks) {
  std::string Out;
  for (const PoolBlock &Block : Blocks) {
    Out += (Out.empty() ? "" : ", ") + std::to_string(Block.Size) + " B " + ShortTypeName(Block.MemoryType);
  }
  return Out.empty() ? "none" : Out;
}

// Needs an exact match in both directions. Missing blocks fail the row without a note of their
// own; they show as the difference between the figure and the budget column.
Check PoolCheck(const std::string &Board, const PoolFootprint &P) {
  Check C{"3. pool live after boot (" + Board + ")", PoolText(P.Live), "exactly " + PoolText(P.Expected)};
  C.Pass = P.Error.empty() && P.Leaked.empty() && P.Missing.empty();
  if (!P.Error.empty()) {
    C.Figure = P.Error;
  } else if (!P.Leaked.empty()) {
    C.Figure += "; leaked " + PoolText(P.Leaked);
  }
  return C;
}

Check InstructionCheck(const InstructionFootprint &I, bool Budgeted) {
  Check C{"4. driver instructions per boot, as shipped (" + I.Board + ")",
          std::to_string(I.Instructions) + " (" + std::to_string(I.MemoryRoutines) + " in mem* routines)",
          Budgeted ? "<= " + std::to_string(INSTRUCTION_BUDGET) : "-"};
  C.Pass = I.Error.empty() && (!Budgeted || I.Instructions <= INSTRUCTION_BUDGET);
  if (!I.Error.empty()) {
    C.Figure = I.Error;
  }
  return C;
}

} // namespace

std::vector<Check> FootprintChecks(const Footprint &F) {
  std::vector<Check> Rows;
  Check Image{"1. image size (DisplayFeatureDxe.efi)", Bytes(F.Image.FileSize),
              "<= " + Bytes(IMAGE_BUDGET_BYTES)};
  Image.Pass = F.Image.Error.empty() && F.Image.FileSize <= IMAGE_BUDGET_BYTES;
  if (!F.Image.Error.empty()) {
    Image.Figure = F.Image.Error;
  } else {
    for (const ImageSection &S : F.Image.Sections) {
      Image.Figure += ", " + S.Name + " " + std::to_string(S.VirtualSize) + "/" + std::to_string(S.RawSize);
    }
  }
  Rows.push_back(Image);

  uint64_t Largest = F.Stack.Frames.empty() ? 0 : F.Stack.Frames.front().Bytes;
  Check Frame{"2. largest stack frame",
              F.Stack.Frames.empty() ? "-"
                                     : Bytes(Largest) + " " + PlainName(F.Stack.Frames.front().Function),
              "<= " + Bytes(FRAME_BUDGET_BYTES)};
  Frame.Pass = F.Stack.Error.empty() && Largest <= FRAME_BUDGET_BYTES;
  Check Chain{"2. deepest call chain",
              Bytes(F.Stack.DeepestBytes) + " (" + std::to_string(F.Stack.DeepestChain.size()) + " frames)",
              "<= " + Bytes(CHAIN_BUDGET_BYTES)};
  Chain.Pass =
      F.Stack.Error.empty() && F.Stack.DeepestBytes <= CHAIN_BUDGET_BYTES && F.Stack.Recursion.empty();
  if (!F.Stack.Recursion.empty()) {
    Chain.Figure += ", recursion through " + PlainName(F.Stack.Recursion.front());
  }
  size_t DynamicCount = std::count_if(F.Stack.Frames.begin(), F.Stack.Frames.end(),
                                      [](const StackFrame &S) { return S.Dynamic; });
  Check Dynamic{"2. dynamic stack allocations",
                std::to_string(DynamicCount) + " of " + std::to_string(F.Stack.Frames.size()) + " functions",
                "0"};
  Dynamic.Pass = F.Stack.Error.empty() && DynamicCount == 0;
  if (!F.Stack.Error.empty()) {
    Frame.Figure = Chain.Figure = Dynamic.Figure = F.Stack.Error;
  }
  Rows.push_back(Frame);
  Rows.push_back(Chain);
  Rows.push_back(Dynamic);

  Rows.push_back(PoolCheck(F.Default.Name, F.PoolDefault));
  Rows.push_back(PoolCheck(F.Largest.Name, F.PoolLargest));
  // The budget is the default board's.
  for (const InstructionFootprint &I : F.Instructions) {
    Rows.push_back(InstructionCheck(I, I.Board == F.Default.Name));
  }
  if (F.Instructions.empty()) {
    Check None{"4. driver instructions per boot, as shipped", "no board loaded",
               "<= " + std::to_string(INSTRUCTION_BUDGET)};
    None.Pass = false;
    Rows.push_back(None);
  }
  return Rows;
}

std::string FormatTable(const std::vector<Check> &Checks) {
  // The starting widths are the lengths of the headings "item", "figure" and "budget", so a column
  // is at least as wide as its heading.
  size_t ItemWidth = 4, FigureWidth = 6, BudgetWidth = 6;
  for (const Check &C : Checks) {
    ItemWidth = std::max(ItemWidth, C.Item.size());
    FigureWidth = std::max(FigureWidth, C.Figure.size());
    BudgetWidth = std::max(BudgetWidth, C.Budget.size());
  }
  // Width must not be less than the text's length, or the unsigned subtraction would wrap. The
  // maxima taken above ensure that.
  auto Pad = [](const std::string &Text, size_t Width) {
    return Text + std::string(Width - Text.size(), ' ');
  };
  std::ostringstream Out;
  Out << Pad("item", ItemWidth) << "  " << Pad("figure", FigureWidth) << "  " << Pad("budget", BudgetWidth)
      << "  verdict\n";
  Out << std::string(ItemWidth + FigureWidth + BudgetWidth + 15, '-') << "\n";
  for (const Check &C : Checks) {
    // Timing is tested before Pass, so a timing row prints "(timing)" and is not judged against
    // its budget text.
    Out << Pad(C.Item, ItemWidth) << "  " << Pad(C.Figure, FigureWidth) << "  " << Pad(C.Budget, BudgetWidth)
        << "  "
        << (C.Timing ? "(timing)"
            : C.Pass ? "ok"
                     : "OVER")
        << "\n";
  }
  return Out.str();
}

std::string FormatDetail(const Footprint &F) {
  std::ostringstream Out;
  Out << "boards: default = " << F.Default.File << " (" << F.Default.Functions << " PCI functions, "
      << F.Default.Tables << " tables); largest = " << F.Largest.File << " (" << F.Largest.Functions
      << " PCI functions, " << F.Largest.Tables << " tables)\n";
  Out << "image: headers " << F.Image.HeaderSize << " B, file alignment " << F.Image.FileAlignment
      << ", section alignment " << F.Image.SectionAlignment << "; sections (virtual/in file):";
  for (const ImageSection &S : F.Image.Sections) {
    Out << " " << S.Name << " " << S.VirtualSize << "/" << S.RawSize;
  }
  Out << "\nlargest frames (bytes, without the return address):";
  for (size_t I = 0; I < F.Stack.Frames.size() && I < 5; I++) {
    Out << " " << PlainName(F.Stack.Frames[I].Function) << " " << F.Stack.Frames[I].Bytes;
  }
  Out << "\ndeepest chain (" << F.Stack.DeepestBytes << " B with return addresses):";
  for (const std::string &Function : F.Stack.DeepestChain) {
    auto Frame = std::find_if(F.Stack.Frames.begin(), F.Stack.Frames.end(),
                              [&](const StackFrame &S) { return S.Function == Function; });
    Out << "\n  " << (Frame != F.Stack.Frames.end() ? Frame->Bytes : 0) << "  " << PlainName(Function);
  }
  Out << "\ninstructions: the driver as shipped, its decision trace points compiled out as in the RELEASE "
         "image (a bench-only build of the driver library); the host's own reset before each boot ("
      << HOST_RESET_FUNCTION << ") is not counted";
  for (const InstructionFootprint &I : F.Instructions) {
    if (I.Board != F.Default.Name && I.Board != F.Largest.Name) {
      continue;
    }
    Out << "\ntop functions (" << I.Board << "):";
    for (const FunctionCost &C : I.Top) {
      Out << "\n  " << C.Instructions << "  " << C.Function;
    }
  }
  Out << "\n";
  return Out.str();
}

} // namespace df
