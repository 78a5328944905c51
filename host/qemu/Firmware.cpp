// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Firmware.h"

#include "Boundary.h"
#include "DecisionLog.h"
#include "HostBoot.h"
#include "TempFolder.h"
#include "TextIo.h"
#include "Views.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace df {

namespace {

namespace fs = std::filesystem;

constexpr unsigned QEMU_MEMORY_MIB = 256;
// Linux and its initramfs want more room than the firmware alone.
constexpr unsigned QEMU_OS_MEMORY_MIB = 512;
constexpr const char *OS_FAILURE_LINE = "DF:OS:Failure:";
constexpr const char *KERNEL_PANIC = "Kernel panic";

constexpr auto WAIT_POLL = std::chrono::milliseconds(20);
constexpr auto FAULT_POLL = std::chrono::milliseconds(250);

// The line of Log that holds Marker, without its line end; empty when none does.
std::string LineWith(const std::string &Log, const std::string &Marker) {
  size_t At = Log.find(Marker);
  if (At == std::string::npos) {
    return "";
  }
  size_t End = Log.find('\n', At);
  std::string Line = Log.substr(At, End == std::string::npos ? std::string::npos : End - At);
  while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ')) {
    Line.pop_back();
  }
  return Line;
}

uint32_t Crc32(const uint8_t *Data, size_t Size) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (size_t I = 0; I < Size; I++) {
    Crc ^= Data[I];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  return ~Crc;
}

std::vector<std::string> Split(const std::string &Line) {
  std::vector<std::string> Fields;
  size_t Start = 0;
  for (;;) {
    size_t Colon = Line.find(':', Start);
    Fields.push_back(Line.substr(Start, Colon == std::string::npos ? std::string::npos : Colon - Start));
    if (Colon == std::string::npos) {
      return Fields;
    }
    Start = Colon + 1;
  }
}

uint64_t Hex(const std::string &Text) {
  return Text.empty() ? 0 : std::stoull(Text, nullptr, 16);
}

std::vector<uint8_t> HexBytes(const std::string &Text) {
  std::vector<uint8_t> Bytes;
  for (size_t I = 0; I + 1 < Text.size(); I += 2) {
    Bytes.push_back((uint8_t)std::stoul(Text.substr(I, 2), nullptr, 16));
  }
  return Bytes;
}

std::string HexText(const std::string &Text) {
  std::vector<uint8_t> Bytes = HexBytes(Text);
  return std::string(Bytes.begin(), Bytes.end());
}

std::string OemTableIdText(uint64_t Id) {
  std::string Text;
  for (int I = 0; I < 8; I++) {
    Text += (char)((Id >> (8 * I)) & 0xFF);
  }
  return Text;
}

struct SsdtRecordLine {
  PublishedSsdt Ssdt;
  bool Published = false;
};

// Collects the DF: lines of one report.
struct Parser {
  const std::vector<uint8_t> &Board;
  BootOutcome Out;
  std::map<std::string, uint64_t> Numbers;
  std::map<std::string, std::vector<uint8_t>> Blobs;
  std::vector<std::pair<uint32_t, StepSnapshot>> Steps;
  std::map<uint32_t, SsdtRecordLine> Records;
  std::map<uint32_t, EFI_STATUS> AcpiStatus;
  std::vector<uint32_t> AcpiIndexes;
  std::vector<std::string> Progress;
  bool Begun = false;
  bool Ended = false;

  void Line(const std::vector<std::string> &F) {
    const std::string &Kind = F[1];
    if (Kind == "BEGIN") {
      Begun = true;
    } else if (Kind == "END") {
      Ended = true;
    } else if (Kind == "U" && F.size() >= 4) {
      Numbers[F[2]] = Hex(F[3]);
      if (F[2] == "StepBegin") {
        Progress.push_back("step " + F[3]);
      }
    } else if (Kind == "X" && F.size() >= 4) {
      if (F[2] == "Failure") {
        Out.Failure = HexText(F[3]);
      }
    } else if (Kind == "BLOB" && F.size() >= 5) {
      std::vector<uint8_t> Bytes(Hex(F[3]), 0);
      const std::string &Base = F[4];
      if (Base.size() == 3 && Base[0] == 'F') {
        std::fill(Bytes.begin(), Bytes.end(), (uint8_t)Hex(Base.substr(1)));
      } else if (Base == "B") {
        std::copy_n(Board.begin(), std::min(Board.size(), Bytes.size()), Bytes.begin());
      }
      Blobs[F[2]] = std::move(Bytes);
    } else if (Kind == "D" && F.size() >= 5) {
      std::vector<uint8_t> &Bytes = Blobs[F[2]];
      std::vector<uint8_t> Data = HexBytes(F[4]);
      size_t Offset = Hex(F[3]);
      if (Offset + Data.size() > Bytes.size()) {
        Bytes.resize(Offset + Data.size());
      }
      std::copy(Data.begin(), Data.end(), Bytes.begin() + (std::ptrdiff_t)Offset);
    } else if (Kind == "STEP" && F.size() >= 7) {
      StepSnapshot S;
      S.Step = (BOARD_STEP)Hex(F[3]);
      S.PlatformFlags = (uint32_t)Hex(F[4]);
      S.ContextPublished = Hex(F[5]) != 0;
      S.ScanFlags = (uint32_t)Hex(F[6]);
      Steps.emplace_back((uint32_t)Hex(F[2]), S);
    } else if (Kind == "T" && F.size() >= 3) {
      std::vector<uint8_t> Bytes = HexBytes(F[2]);
      BOARD_TRACE_ENTRY Entry{};
      std::memcpy(&Entry, Bytes.data(), std::min(Bytes.size(), sizeof(Entry)));
      Out.Trace.push_back(Entry);
    } else if (Kind == "SVC" && F.size() >= 5) {
      Out.Services.push_back(ServiceCall{F[2], HexText(F[4]), (EFI_STATUS)Hex(F[3])});
    } else if (Kind == "MSG" && F.size() >= 3) {
      Out.DebugMessages.push_back(HexText(F[2]));
    } else if (Kind == "POOL" && F.size() >= 5) {
      Out.PoolLive.push_back(PoolBlock{(uint32_t)Hex(F[2]), Hex(F[3]), HexText(F[4])});
    } else if (Kind == "HOOK" && F.size() >= 5) {
      Out.RomHookResults.push_back((uint32_t)Hex(F[3]));
      Out.RomHookImages.push_back(Hex(F[4]));
    } else if (Kind == "SSDTREC" && F.size() >= 10) {
      SsdtRecordLine &R = Records[(uint32_t)Hex(F[2])];
      R.Ssdt.OemTableId = OemTableIdText(Hex(F[3]));
      R.Published = Hex(F[5]) != 0;
      R.Ssdt.Status = (EFI_STATUS)Hex(F[6]);
      R.Ssdt.Error = HexText(F[9]);
    } else if (Kind == "SSDTCTX" && F.size() >= 4) {
      std::vector<uint8_t> Bytes = HexBytes(F[3]);
      if (Bytes.size() == sizeof(SSDT_PATCH_CONTEXT)) {
        std::vector<uint32_t> &Words = Records[(uint32_t)Hex(F[2])].Ssdt.ContextWords;
        Words.resize(SSDT_PATCH_CONTEXT_WORDS);
        std::memcpy(Words.data(), Bytes.data(), Bytes.size());
      }
    } else if (Kind == "PATCH" && F.size() >= 6) {
      SsdtPatch Patch;
      Patch.Offset = (uint32_t)Hex(F[3]);
      Patch.Before = HexBytes(F[4]);
      Patch.After = HexBytes(F[5]);
      Records[(uint32_t)Hex(F[2])].Ssdt.Patches.push_back(Patch);
    } else if (Kind == "SSDT" && F.size() >= 4) {
      AcpiStatus[(uint32_t)Hex(F[2])] = (EFI_STATUS)Hex(F[3]);
    } else if (Kind == "ACPI" && F.size() >= 3) {
      AcpiIndexes.push_back((uint32_t)Hex(F[2]));
    }
  }

  bool Number(const std::string &Key, uint64_t *Value) const {
    auto It = Numbers.find(Key);
    if (It == Numbers.end()) {
      return false;
    }
    *Value = It->second;
    return true;
  }
  uint64_t NumberOr(const std::string &Key, uint64_t Default) const {
    uint64_t Value = Default;
    Number(Key, &Value);
    return Value;
  }
  std::vector<uint8_t> Blob(const std::string &Key) const {
    auto It = Blobs.find(Key);
    return It == Blobs.end() ? std::vector<uint8_t>{} : It->second;
  }

  BootOutcome Finish() {
    Out.World = "firmware";
    Out.Ran = NumberOr("Ran", 0) != 0 && Ended && Out.Failure.empty();
    Out.EntryRan = NumberOr("EntryRan", 0) != 0;
    Out.EntryStatus = (EFI_STATUS)NumberOr("EntryStatus", 0);
    Out.SystemTableRevision = (uint32_t)NumberOr("SystemTableRevision", 0);
    Out.TraceDropped = (uint32_t)NumberOr("TraceDropped", 0);
    Out.StallMicroseconds = NumberOr("StallMicroseconds", 0);
    std::sort(Steps.begin(), Steps.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
    for (auto &[Index, Snapshot] : Steps) {
      Snapshot.DeviceTable = Blob("Step" + std::to_string(Index) + ".DeviceTable");
      Out.Steps.push_back(Snapshot);
    }

    uint64_t Size = 0, Crc = 0;
    if (Number("BoardSize", &Size) && Number("BoardCrc", &Crc)) {
      if (Size != Board.size() || Crc != Crc32(Board.data(), Board.size())) {
        if (Out.Failure.empty()) {
          Out.Failure = "the harness read a board image other than the one written";
        }
        Out.Ran = false;
      }
      Out.BoardBefore = Board;
      Out.BoardAfter = Blob("BoardAfter");
    }
    Out.Context = Blob("Context");
    Out.RomRecordHandedOver = NumberOr("RomRecordHandedOver", 0) != 0;
    Out.RomRecord = Blob("RomRecord");
    Out.DataArea = Blob("DataArea");
    for (auto &[Index, Record] : Records) {
      if (AcpiStatus.count(Index) != 0) {
        Record.Ssdt.Table = Blob("Ssdt" + std::to_string(Index));
      }
      Out.Ssdts.push_back(Record.Ssdt);
    }
    // The emulated core lists its live pool by memory type, then size.
    std::sort(Out.PoolLive.begin(), Out.PoolLive.end(), [](const PoolBlock &A, const PoolBlock &B) {
      return A.MemoryType != B.MemoryType ? A.MemoryType < B.MemoryType : A.Size < B.Size;
    });
    Out.TscTablePresent = NumberOr("TscTablePresent", 0) != 0;
    Out.TscTable = Blob("TscTable");
    for (uint32_t Index : AcpiIndexes) {
      Out.FirmwareAcpiSsdts.push_back(Blob("Acpi" + std::to_string(Index)));
    }
    if (!Ended && Out.Failure.empty()) {
      Out.Failure = Begun ? "the firmware report is incomplete" : "the firmware sent no report";
    }
    return Out;
  }
};

// Ctrl-C, Ctrl-\ or a kill during a firmware boot: QEMU runs in a process group of its
// own (so the terminal's signal does not reach it) and the boot folder lies in the temporary
// directory, so the signal is caught while a boot runs: the handler kills QEMU (the one
// thing it can do safely), the boot returns through its one cleanup path, which removes
// the folder, and the signal is then raised again with its default action.
class InterruptCleanup {
public:
  static volatile pid_t Qemu;
  InterruptCleanup() {
    Caught = 0;
    struct sigaction Action {};
    Action.sa_handler = Handler;
    sigemptyset(&Action.sa_mask);
    for (size_t I = 0; I < SIGNAL_COUNT; I++) {
      sigaction(SIGNALS[I], nullptr, &Saved[I]);
      // A signal the caller ignores (a background job's SIGINT) stays ignored.
      if (Saved[I].sa_handler != SIG_IGN) {
        sigaction(SIGNALS[I], &Action, nullptr);
      }
    }
  }
  ~InterruptCleanup() {
    for (size_t I = 0; I < SIGNAL_COUNT; I++) {
      sigaction(SIGNALS[I], &Saved[I], nullptr);
    }
    if (Caught != 0) {
      raise(Caught);
    }
  }
  static bool Interrupted() { return Caught != 0; }

private:
  static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  static constexpr size_t SIGNAL_COUNT = sizeof(SIGNALS) / sizeof(SIGNALS[0]);
  static void Handler(int Signal) {
    Caught = Signal;
    if (Qemu > 0) {
      kill(-Qemu, SIGKILL);
    }
  }
  static volatile sig_atomic_t Caught;
  struct sigaction Saved[SIGNAL_COUNT];
};
volatile pid_t InterruptCleanup::Qemu = 0;
volatile sig_atomic_t InterruptCleanup::Caught = 0;

// Runs QEMU with its output in files, within a time bound, and stops it early once
// Stop says so (a firmware fault leaves the machine spinning); returns the wait status
// or -1 when it had to be killed.
int RunBounded(const std::vector<std::string> &Arguments, const fs::path &Output, unsigned TimeoutSeconds,
               const std::function<bool()> &Stop, bool *TimedOut) {
  *TimedOut = false;
  if (InterruptCleanup::Interrupted()) {
    return -1;
  }
  pid_t Child = fork();
  if (Child < 0) {
    return -1;
  }
  if (Child == 0) {
    setpgid(0, 0);
    int In = open("/dev/null", O_RDONLY);
    int Out = open(Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (In >= 0) {
      dup2(In, STDIN_FILENO);
    }
    if (Out >= 0) {
      dup2(Out, STDOUT_FILENO);
      dup2(Out, STDERR_FILENO);
    }
    std::vector<char *> Argv;
    for (const std::string &A : Arguments) {
      Argv.push_back(const_cast<char *>(A.c_str()));
    }
    Argv.push_back(nullptr);
    execvp(Argv[0], Argv.data());
    dprintf(STDERR_FILENO, "%s: %s\n", Argv[0], std::strerror(errno));
    _exit(127);
  }
  setpgid(Child, Child); // as the child does: a signal may come before it runs
  InterruptCleanup::Qemu = Child;
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds);
  auto NextCheck = std::chrono::steady_clock::now() + FAULT_POLL;
  int Status = 0;
  for (;;) {
    pid_t Done = waitpid(Child, &Status, WNOHANG);
    if (Done == Child || Done < 0) {
      InterruptCleanup::Qemu = 0;
      return Done == Child ? Status : -1;
    }
    auto Now = std::chrono::steady_clock::now();
    bool Stopped = false;
    if (Now >= NextCheck) {
      NextCheck = Now + FAULT_POLL;
      Stopped = Stop();
    }
    Stopped = Stopped || InterruptCleanup::Interrupted();
    if (Stopped || Now >= Deadline) {
      *TimedOut = !Stopped;
      kill(-Child, SIGKILL);
      kill(Child, SIGKILL);
      waitpid(Child, &Status, 0);
      InterruptCleanup::Qemu = 0;
      return -1;
    }
    std::this_thread::sleep_for(WAIT_POLL);
  }
}

// QEMU's own words when it ends with an error: its exit status and its first lines.
std::string QemuFailure(int Status, const std::string &Output) {
  std::string Text = Output.substr(0, 400);
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) {
    Text.pop_back();
  }
  std::string How = Status == -1 ? "QEMU could not be run"
                    : WIFSIGNALED(Status)
                        ? "QEMU was killed by signal " + std::to_string(WTERMSIG(Status))
                        : "QEMU failed (exit status " + std::to_string(WEXITSTATUS(Status)) + ")";
  return How + (Text.empty() ? ", with no message" : ": " + Text);
}

// The guest's initramfs: the name probe for the tables the host world predicts for
// this board in front of the check's own initramfs. The prediction uses the built
// templates (the differential check holds the two worlds to the same tables), so a boot
// with other templates is asked about the names the built ones declare. Returns why the
// probe could not be made, or "".
std::string WriteOsInitrd(const BootOutcome &Host, const FirmwareOptions &Options, const fs::path &Initrd,
                          std::vector<OsProbeName> *Probes) {
  std::string Main = ReadText(fs::path(Options.OsDirectory) / "initrd.img");
  std::vector<uint8_t> Bytes;
  std::string Why;
  *Probes = OsProbeNames(Host);
  if (!Probes->empty()) {
    std::vector<uint8_t> Table = OsProbeTable(*Probes, &Why);
    if (Table.empty()) {
      Probes->clear();
    } else {
      Bytes = EarlyAcpiArchive(Table);
    }
  }
  Bytes.insert(Bytes.end(), Main.begin(), Main.end());
  WriteBytes(Initrd, Bytes);
  return Why;
}

fs::path Edk2BuildDirectory(const FirmwareOptions &Options) {
  return fs::path(Options.Edk2Directory) / (Options.World == FirmwareWorld::Edk2Debug ? "DEBUG" : "RELEASE");
}

// The image the DXE core dispatches the driver from: EDK2's own build, or Debian's OVMF
// with our files inserted.
fs::path DispatchImagePath(const FirmwareOptions &Options) {
  if (IsEdk2World(Options.World)) {
    return Edk2BuildDirectory(Options) / "OVMF_CODE.fd";
  }
  if (!Options.DispatchImage.empty()) {
    return Options.DispatchImage;
  }
  return fs::path(Options.BuildDirectory) / (BootedImage(Options) == DriverImage::Debug
                                                 ? "OVMF-DisplayFeature-debug.fd"
                                                 : "OVMF-DisplayFeature.fd");
}

// The driver image the application world loads from its boot volume.
fs::path DriverImagePath(const FirmwareOptions &Options) {
  fs::path Build = Options.BuildDirectory;
  return BootedImage(Options) == DriverImage::Debug ? Build / "debug" / "DisplayFeatureDxe.efi"
                                                    : Build / "DisplayFeatureDxe.efi";
}

// Each code image needs the variable store of its own build.
fs::path VarsPath(const FirmwareOptions &Options) {
  return IsEdk2World(Options.World) ? Edk2BuildDirectory(Options) / "OVMF_VARS.fd"
                                    : fs::path(Options.OvmfVars);
}

// Why the EDK2 world's last build failed, as its build wrote it; "" when it did not say.
std::string Edk2Unavailable(const FirmwareOptions &Options) {
  std::string Text = ReadText(fs::path(Options.Edk2Directory) / "unavailable");
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) {
    Text.pop_back();
  }
  return Text.substr(0, Text.find('\n'));
}

// The application world: a boot volume with the harness, the driver, the templates,
// the board and, for the operating system, the kernel and its command line.
std::error_code PrepareApplicationBoot(const std::vector<uint8_t> &BoardImage, const BootOutcome &Host,
                                       const FirmwareOptions &Options, const fs::path &Dir,
                                       std::vector<std::string> *Arguments, FirmwareRun *Run,
                                       std::string *ProbeError) {
  fs::path Build = Options.BuildDirectory;
  fs::path Volume = Dir / "volume";
  std::error_code Error;
  fs::create_directories(Volume / "EFI" / "BOOT", Error);
  fs::copy_file(Build / "BOOTX64.efi", Volume / "EFI" / "BOOT" / "BOOTX64.EFI", Error);
  if (!Error) {
    fs::copy_file(DriverImagePath(Options), Volume / "DisplayFeatureDxe.efi", Error);
  }
  if (!Error) {
    fs::copy_file(Options.SsdtPack.empty() ? Build / "ssdt.pack" : fs::path(Options.SsdtPack),
                  Volume / "ssdt.pack", Error);
  }
  if (!Error && Options.BootOs) {
    fs::copy_file(fs::path(Options.OsDirectory) / "vmlinuz", Volume / "vmlinuz", Error);
    if (!Error) {
      *ProbeError = WriteOsInitrd(Host, Options, Volume / "initrd.img", &Run->OsProbes);
      // The EFI stub finds the initramfs on the volume it was loaded from.
      std::ofstream(Volume / "linux.txt") << OS_KERNEL_ARGUMENTS << " initrd=\\initrd.img\n";
    }
  }
  if (!Error) {
    WriteBytes(Volume / "board.bin", BoardImage);
  }
  *Arguments = {"-drive", "if=pflash,format=raw,readonly=on,file=" + Options.OvmfCode};
  return Error;
}

// The dispatched world: the built firmware image, the board in fw_cfg, a boot volume
// whose only program is the halt application, and Linux by QEMU's direct kernel boot.
std::error_code PrepareDispatchedBoot(const std::vector<uint8_t> &BoardImage, const BootOutcome &Host,
                                      const FirmwareOptions &Options, const fs::path &Dir,
                                      std::vector<std::string> *Arguments, FirmwareRun *Run,
                                      std::string *ProbeError) {
  fs::path Volume = Dir / "volume";
  std::error_code Error;
  fs::create_directories(Volume / "EFI" / "BOOT", Error);
  fs::copy_file(fs::path(Options.BuildDirectory) / "DfHalt.efi", Volume / "EFI" / "BOOT" / "BOOTX64.EFI",
                Error);
  if (Error) {
    return Error;
  }
  *Arguments = {"-drive", "if=pflash,format=raw,readonly=on,file=" + DispatchImagePath(Options).string()};
  AddEdk2WorldArgument(IsEdk2World(Options.World), Arguments);
  // No board at all: the platform is to find none.
  if (!BoardImage.empty()) {
    WriteBytes(Dir / "board.bin", BoardImage);
    Arguments->push_back("-fw_cfg");
    Arguments->push_back("name=opt/displayfeature/board,file=" + (Dir / "board.bin").string());
  }
  if (Options.BootOs) {
    *ProbeError = WriteOsInitrd(Host, Options, Dir / "initrd.img", &Run->OsProbes);
    std::vector<std::string> Os = {"-fw_cfg", "name=opt/displayfeature/os,string=1",
                                   "-kernel", (fs::path(Options.OsDirectory) / "vmlinuz").string(),
                                   "-initrd", (Dir / "initrd.img").string(),
                                   "-append", OS_KERNEL_ARGUMENTS};
    Arguments->insert(Arguments->end(), Os.begin(), Os.end());
  }
  return Error;
}

// The decision events of a firmware boot: the DEBUG image's lines in the serial log
// (the last boot the log holds: a reset starts the driver again), beside the host world's
// for the check; the RELEASE image prints none, so its boot is explained from the host
// world's, which the differential check holds to the same outcome.
void TakeDecisionEvents(const std::string &SerialLog, const BootOutcome &Host, DriverImage Image,
                        BootOutcome *Outcome) {
  if (Image == DriverImage::Release) {
    Outcome->DecisionEvents = Host.DecisionEvents;
    Outcome->DecisionEventsDropped = Host.DecisionEventsDropped;
    Outcome->DecisionEventsFrom = DecisionEventsHost;
    return;
  }
  DecisionLog Log = ReadDecisionLog(SerialLog);
  if (Log.Readable()) {
    Outcome->DecisionEvents = Log.Boots[Log.Chosen].Source.Events;
    Outcome->DecisionEventsDropped = Log.Boots[Log.Chosen].Source.Dropped;
  }
  Outcome->DecisionEventsFrom = DecisionEventsFirmware;
  Outcome->HostDecisionEvents = Host.DecisionEvents;
  Outcome->HostDecisionEventsDropped = Host.DecisionEventsDropped;
  Outcome->DriverImage = DriverImageName(Image);
}

// The host world boots the board with every table and ROM against a guard page. When
// the driver reached past one there, what it read or wrote in firmware was whatever
// memory followed: the firmware outcome depends on it and is no verdict on the board.
void CarryHostBoundaryFault(const BootOutcome &Host, BootOutcome *Outcome) {
  if (!Host.Boundary.Happened) {
    return;
  }
  std::string Line = "the host world's boot of this board stopped: " + BoundaryFaultLine(Host.Boundary) +
                     "; the firmware outcome depends on memory the board does not give";
  Outcome->Ran = false;
  Outcome->Boundary = Host.Boundary;
  Outcome->Failure = Outcome->Failure.empty() ? Line : Line + "; " + Outcome->Failure;
}

} // namespace

namespace {

struct WorldName {
  FirmwareWorld World;
  const char *Name;
};
constexpr WorldName WORLD_NAMES[] = {{FirmwareWorld::Edk2, "edk2"},
                                     {FirmwareWorld::Edk2Debug, "edk2-debug"},
                                     {FirmwareWorld::Dispatched, "dispatched"},
                                     {FirmwareWorld::Application, "application"}};

} // namespace

const char *FirmwareWorldName(FirmwareWorld World) {
  for (const WorldName &W : WORLD_NAMES) {
    if (W.World == World) {
      return W.Name;
    }
  }
  return "unknown";
}

bool ParseFirmwareWorld(const std::string &Name, FirmwareWorld *World) {
  for (const WorldName &W : WORLD_NAMES) {
    if (Name == W.Name) {
      *World = W.World;
      return true;
    }
  }
  return false;
}

bool IsEdk2World(FirmwareWorld World) {
  return World == FirmwareWorld::Edk2 || World == FirmwareWorld::Edk2Debug;
}

const char *DriverImageName(DriverImage Image) {
  return Image == DriverImage::Debug ? "debug" : "release";
}

bool ParseDriverImage(const std::string &Name, DriverImage *Image) {
  for (DriverImage Each : {DriverImage::Release, DriverImage::Debug}) {
    if (Name == DriverImageName(Each)) {
      *Image = Each;
      return true;
    }
  }
  return false;
}

DriverImage BootedImage(const FirmwareOptions &Options) {
  if (IsEdk2World(Options.World)) {
    return Options.World == FirmwareWorld::Edk2Debug ? DriverImage::Debug : DriverImage::Release;
  }
  return Options.Image;
}

bool Edk2SourceUnfetched(const FirmwareOptions &Options) {
  return Edk2Unavailable(Options).rfind("fetching Debian's edk2 source failed", 0) == 0;
}

FirmwareWorld DefaultFirmwareWorld(const FirmwareOptions &Options, std::string *Why) {
  FirmwareOptions Edk2 = Options;
  Edk2.World = FirmwareWorld::Edk2;
  std::string Missing = FirmwareMissing(Edk2);
  if (Missing.empty()) {
    *Why = "the EDK2 world (OVMF built by EDK2 with the kit), which is built";
    return FirmwareWorld::Edk2;
  }
  *Why = "the dispatched world (Debian's OVMF with the driver inserted), as " + Missing;
  return FirmwareWorld::Dispatched;
}

std::string FirmwareMissing(const FirmwareOptions &Options) {
  namespace fs = std::filesystem;
  bool Qemu = Options.Qemu.find('/') != std::string::npos
                  ? fs::exists(Options.Qemu)
                  : std::system(("command -v " + ShellQuote(Options.Qemu) + " >/dev/null 2>&1").c_str()) == 0;
  if (!Qemu) {
    return "QEMU (" + Options.Qemu + ") is missing: scripts/deps.sh installs Debian's qemu-system-x86";
  }
  fs::path Build = Options.BuildDirectory;
  if (IsEdk2World(Options.World)) {
    for (const fs::path &File : {DispatchImagePath(Options), VarsPath(Options)}) {
      if (!fs::exists(File)) {
        std::string Why = Edk2Unavailable(Options);
        return "the EDK2 world is not built (" + File.string() +
               " is missing): " + (Why.empty() ? "scripts/build.sh release builds it" : Why);
      }
    }
  }
  // The dispatched world boots its own copy of the code image; both need the variables.
  std::vector<std::string> Ovmf = {VarsPath(Options).string()};
  if (Options.World == FirmwareWorld::Application) {
    Ovmf.push_back(Options.OvmfCode);
  }
  for (const std::string &File : Ovmf) {
    if (!fs::exists(File)) {
      return "OVMF (" + File + ") is missing: scripts/deps.sh installs Debian's ovmf";
    }
  }
  std::vector<fs::path> Images = Options.World != FirmwareWorld::Application
                                     ? std::vector<fs::path>{DispatchImagePath(Options), Build / "DfHalt.efi"}
                                     : std::vector<fs::path>{Build / "BOOTX64.efi", DriverImagePath(Options)};
  for (const fs::path &Image : Images) {
    if (!fs::exists(Image)) {
      return "the firmware image " + Image.string() + " is missing: scripts/build.sh release builds it";
    }
  }
  return "";
}

bool FirmwareBootAvailable(const FirmwareOptions &Options) {
  return FirmwareMissing(Options).empty();
}

// loglevel=1 keeps the kernel's own console to panics, so the guest's lines are not
// broken up; the guest reads the whole log itself. panic=-1 ends a panicking guest at
// once (QEMU runs with -no-reboot) instead of leaving it to the time bound.
const char *const OS_KERNEL_ARGUMENTS = "console=ttyS0 loglevel=1 panic=-1 rdinit=/init";

bool OsBootAvailable(const FirmwareOptions &Options) {
  return FirmwareBootAvailable(Options) && fs::exists(fs::path(Options.OsDirectory) / "vmlinuz") &&
         fs::exists(fs::path(Options.OsDirectory) / "initrd.img");
}

void AddEdk2WorldArgument(bool Edk2, std::vector<std::string> *Arguments) {
  if (Edk2) {
    Arguments->insert(Arguments->end(), {"-fw_cfg", "name=opt/displayfeature/world,string=edk2"});
  }
}

std::vector<std::string> QemuStandardVgaWithRom(uint8_t Device) {
  char Text[96];
  std::snprintf(Text, sizeof(Text), "VGA,addr=0x%x,romfile=/usr/share/seabios/vgabios-stdvga.bin", Device);
  return {"-vga", "none", "-device", Text};
}

std::vector<std::string> QemuE1000WithRom(uint8_t Device) {
  char Text[96];
  std::snprintf(Text, sizeof(Text), "e1000,addr=0x%x,romfile=/usr/lib/ipxe/qemu/efi-e1000.rom,netdev=n0",
                Device);
  return {"-device", Text, "-netdev", "user,id=n0,restrict=on"};
}

std::string FirmwareFault(const std::string &DebugLog) {
  // OVMF's debug library starts a line with "ASSERT <file>(<line>): <expression>", others
  // put the module's name in brackets first; ASSERT_EFI_ERROR's status line comes before
  // either. At a line's start only: the serial log carries other programs' text too.
  std::string Exception = LineWith(DebugLog, "!!!! X64 Exception");
  if (!Exception.empty()) {
    return Exception;
  }
  size_t Assert = ("\n" + DebugLog).find("\nASSERT ");
  if (Assert != std::string::npos) {
    return LineWith(DebugLog.substr(Assert), "ASSERT ");
  }
  return LineWith(DebugLog, "ASSERT_EFI_ERROR");
}

BootOutcome ParseFirmwareReport(const std::string &SerialLog, const std::vector<uint8_t> &BoardImage,
                                bool *Complete, std::vector<std::string> *Progress) {
  Parser P{BoardImage, {}, {}, {}, {}, {}, {}, {}, {}, false, false};
  for (const std::string &Line : ReportLines(SerialLog, "DF:")) {
    std::vector<std::string> Fields = Split(Line);
    if (Fields.size() >= 2) {
      try {
        P.Line(Fields);
      } catch (const std::exception &) {
        // A damaged line leaves its field out; the report as a whole says whether it ended.
      }
    }
  }
  if (Complete != nullptr) {
    *Complete = P.Ended;
  }
  if (Progress != nullptr) {
    *Progress = P.Progress;
  }
  return P.Finish();
}

FirmwareRun RunFirmware(const std::vector<uint8_t> &BoardImage, const FirmwareOptions &Options) {
  InterruptCleanup Interrupt; // declared first: it raises a caught signal after every cleanup
  FirmwareRun Run;
  Run.Outcome.World = "firmware";
  fs::path Dir;
  // The boot's own folder goes with the run; a run killed outright leaves it to the next.
  std::unique_ptr<RunFolder> Temporary;
  if (!Options.KeepDirectory.empty()) {
    Dir = Options.KeepDirectory;
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  } else {
    try {
      Temporary = std::make_unique<RunFolder>("dffw");
    } catch (const std::exception &Error) {
      Run.Outcome.Failure = std::string("no temporary folder for the boot volume: ") + Error.what();
      return Run;
    }
    Dir = Temporary->Path();
  }
  fs::path Volume = Dir / "volume";
  std::string ProbeError;
  std::vector<std::string> WorldArguments;
  // The host world's boot of the same board, once: the guest's name probe asks about the
  // names it predicts, and a reach past what the board gives fails the firmware's too.
  BootOutcome Host = RunHostBoot(BoardImage);
  std::error_code Error =
      Options.World != FirmwareWorld::Application
          ? PrepareDispatchedBoot(BoardImage, Host, Options, Dir, &WorldArguments, &Run, &ProbeError)
          : PrepareApplicationBoot(BoardImage, Host, Options, Dir, &WorldArguments, &Run, &ProbeError);
  if (!Error) {
    fs::copy_file(VarsPath(Options), Dir / "vars.fd", Error);
  }
  if (Error) {
    Run.Outcome.Failure = "the boot volume cannot be prepared: " + Error.message();
    return Run;
  }

  std::vector<std::string> Arguments = {
      Options.Qemu,
      "-machine",
      "q35",
      "-accel",
      "tcg",
      "-m",
      std::to_string(Options.BootOs ? QEMU_OS_MEMORY_MIB : QEMU_MEMORY_MIB),
      "-display",
      "none",
      "-no-reboot",
      "-net",
      "none",
      "-monitor",
      "none",
      "-serial",
      "file:" + (Dir / "serial.log").string(),
      "-debugcon",
      "file:" + (Dir / "debug.log").string(),
      "-global",
      "isa-debugcon.iobase=0x402",
  };
  Arguments.insert(Arguments.end(), WorldArguments.begin(), WorldArguments.end());
  std::vector<std::string> Disks = {
      "-drive",
      "if=pflash,format=raw,file=" + (Dir / "vars.fd").string(),
      "-drive",
      "format=raw,file=fat:rw:" + Volume.string(),
  };
  Arguments.insert(Arguments.end(), Disks.begin(), Disks.end());
  Arguments.insert(Arguments.end(), Options.QemuArguments.begin(), Options.QemuArguments.end());

  auto Start = std::chrono::steady_clock::now();
  // The firmware's exception handler writes to the serial port even in a release
  // build; its debug port carries assertions in a debug build.
  auto Faulted = [&] {
    return !FirmwareFault(ReadText(Dir / "serial.log")).empty() ||
           !FirmwareFault(ReadText(Dir / "debug.log")).empty();
  };
  int Status = RunBounded(Arguments, Dir / "qemu.log", Options.TimeoutSeconds, Faulted, &Run.TimedOut);
  Run.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();

  Run.SerialLog = ReadText(Dir / "serial.log");
  Run.DebugLog = ReadText(Dir / "debug.log");
  Run.QemuOutput = ReadText(Dir / "qemu.log");
  Run.Outcome = ParseFirmwareReport(Run.SerialLog, BoardImage, &Run.ReportComplete, &Run.Progress);
  Run.Outcome.FirmwareWorld = FirmwareWorldName(Options.World);
  TakeDecisionEvents(Run.SerialLog, Host, BootedImage(Options), &Run.Outcome);
  std::string Fault = FirmwareFault(Run.SerialLog);
  if (Fault.empty()) {
    Fault = FirmwareFault(Run.DebugLog);
  }
  std::string Problem;
  if (!Fault.empty()) {
    Problem = "firmware fault: " + Fault;
  } else if (Run.TimedOut) {
    Problem = "the firmware boot did not finish within " + std::to_string(Options.TimeoutSeconds) + " s";
  } else if (InterruptCleanup::Interrupted()) {
    Problem = "the firmware boot was interrupted";
  } else if (Status == -1 || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    Problem = QemuFailure(Status, Run.QemuOutput);
  }
  Run.Booted = !ReportLines(Run.SerialLog, "DF:BEGIN").empty();
  if (!Problem.empty()) {
    if (!Run.Progress.empty()) {
      Problem += " (last step begun: " + Run.Progress.back() + ")";
    }
    Run.Outcome.Ran = false;
    Run.Outcome.Failure =
        Run.Outcome.Failure.empty() || !Run.ReportComplete ? Problem : Run.Outcome.Failure + "; " + Problem;
  }
  CarryHostBoundaryFault(Host, &Run.Outcome);
  if (Options.BootOs && (!Run.Booted || InterruptCleanup::Interrupted())) {
    // Nothing booted, or the boot was cut short, so there is nothing to check: the
    // reason is the only result.
    Run.Outcome.OsBooted = true;
    Run.Outcome.Os.Failure =
        (Run.Booted ? "the boot was interrupted: " : "the firmware boot did not happen: ") +
        Run.Outcome.Failure;
  } else if (Options.BootOs) {
    Run.Os = ParseOsReport(Run.SerialLog);
    Run.Outcome.OsBooted = true;
    Run.Outcome.Os = CheckOperatingSystem(Run.Outcome, Run.Os, Run.OsProbes);
    if (!ProbeError.empty()) {
      Run.Outcome.Os.Checks.push_back({"the name probe was built", false, ProbeError});
    }
    std::string Why = LineWith(Run.SerialLog, OS_FAILURE_LINE);
    if (Why.empty()) {
      Why = LineWith(Run.SerialLog, KERNEL_PANIC);
    } else {
      Why = "the harness could not start the kernel: " + Why.substr(std::strlen(OS_FAILURE_LINE));
    }
    if (Why.empty() && !Problem.empty()) {
      Why = Problem;
    }
    if (!Why.empty()) {
      Run.Outcome.Os.Failure = Why;
    }
  }
  return Run;
}

BootOutcome RunFirmwareBoot(const std::vector<uint8_t> &BoardImage, const FirmwareOptions &Options) {
  return RunFirmware(BoardImage, Options).Outcome;
}

} // namespace df
