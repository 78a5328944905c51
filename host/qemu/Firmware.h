// SPDX-License-Identifier: BSD-2-Clause-Patent
// One boot of a board in real firmware, OVMF under QEMU (q35, TCG), in one of these worlds:
// - edk2 (edk2-debug for its DEBUG build, assertions on): OVMF built by EDK2 from Debian's
//   edk2 source with the kit integrated as its contract says and the test platform as a
//   binary module beside it; EDK2's own PCD driver serves the driver's PCDs;
// - dispatched: DisplayFeatureDxe and the test platform are firmware files inserted into
//   Debian's prebuilt OVMF's DXE volume (OVMF-DisplayFeature.fd), the world of a machine
//   without EDK2.
//   In both the DXE core dispatches the driver; the board reaches the platform through
//   fw_cfg, OVMF's boot manager signals ready-to-boot and starts Linux by QEMU's direct
//   kernel boot;
// - application: the harness application (BOOTX64.EFI) loads the driver from its boot
//   volume and plays the platform's whole sequence itself, after OVMF's own boot.
// Either way the test platform reports over the serial port; the report becomes a
// BootOutcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OsCheck.h"
#include "Outcome.h"

namespace df {

enum class FirmwareWorld { Dispatched, Application, Edk2, Edk2Debug };
const char *FirmwareWorldName(FirmwareWorld World);
// The world a name stands for ("edk2", "edk2-debug", "dispatched", "application").
bool ParseFirmwareWorld(const std::string &Name, FirmwareWorld *World);
bool IsEdk2World(FirmwareWorld World);

// The driver image a firmware world boots: the RELEASE image, or the DEBUG one, which
// prints a decision line for each of its decision events on the platform's debug output.
enum class DriverImage { Release, Debug };
const char *DriverImageName(DriverImage Image); // "release", "debug"
bool ParseDriverImage(const std::string &Name, DriverImage *Image);

struct FirmwareOptions {
  FirmwareWorld World = FirmwareWorld::Dispatched;
  // The dispatched and application worlds boot this image; an EDK2 world boots the one
  // its build target selects from the kit (edk2 RELEASE, edk2-debug DEBUG), whatever this says.
  DriverImage Image = DriverImage::Release;
  // Extra QEMU arguments for the board's real devices, e.g.
  // {"-vga", "none", "-device", "VGA,addr=0x2,romfile=/usr/share/seabios/vgabios-stdvga.bin"}.
  std::vector<std::string> QemuArguments;
  unsigned TimeoutSeconds = 90;               // a boot takes about 5 s; past this it counts as a hang
  std::string KeepDirectory;                  // when set, the boot volume and the logs are kept here
  std::string BuildDirectory = DF_BINARY_DIR; // BOOTX64.efi, DisplayFeatureDxe.efi, ssdt.pack
  std::string Qemu = "qemu-system-x86_64";
  std::string OvmfCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";
  std::string OvmfVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";
  std::string
      SsdtPack; // application world: the templates on the boot volume; empty: BuildDirectory's ssdt.pack
  // Dispatched world: the firmware image with the driver, its templates and the test
  // platform in its DXE volume; empty: BuildDirectory's OVMF-DisplayFeature.fd.
  std::string DispatchImage;
  // After the report the harness starts Linux from OsDirectory (vmlinuz, initrd.img, made
  // by scripts/os-image.sh), which reports what it made of the ACPI tables.
  bool BootOs = false;
  std::string OsDirectory = DF_SOURCE_DIR "/build/os";
  // The EDK2 worlds' images: RELEASE/ and DEBUG/, each with OVMF_CODE.fd and
  // OVMF_VARS.fd; "unavailable" there says why the last build of them failed.
  std::string Edk2Directory = DF_SOURCE_DIR "/build/edk2";
};

// The image a boot with these options runs: an EDK2 world's follows its build target.
DriverImage BootedImage(const FirmwareOptions &Options);

// The firmware world a boot takes when none is named: the EDK2 world where it is built,
// else the dispatched one; *Why says which and why.
FirmwareWorld DefaultFirmwareWorld(const FirmwareOptions &Options, std::string *Why);
// The EDK2 world's last build stopped at fetching Debian's edk2 source (an offline
// machine): its tests are skipped then, while any later step that failed fails them.
bool Edk2SourceUnfetched(const FirmwareOptions &Options = {});

// The real devices FIRMWARE-style boards use, as QEMU arguments.
std::vector<std::string> QemuStandardVgaWithRom(uint8_t Device = 2);
std::vector<std::string> QemuE1000WithRom(uint8_t Device = 3);

struct FirmwareRun {
  BootOutcome Outcome;
  std::string SerialLog;  // the harness's report and the firmware's console
  std::string DebugLog;   // the firmware's debug port
  std::string QemuOutput; // QEMU's own messages
  double WallSeconds = 0;
  bool TimedOut = false;
  bool Booted = false;               // the test platform began its report: the firmware ran
  bool ReportComplete = false;       // DF:END was seen
  std::vector<std::string> Progress; // the steps the harness began, in order
  OsReport Os;                       // what the operating system reported, when booted
  std::vector<OsProbeName> OsProbes; // the plain names the guest's probe table asked about
};

// With Edk2, the fw_cfg file that tells the test platform (DfPlatformDxe) that the
// firmware's own PCD driver holds the kit's token space, as in an OVMF that EDK2 built
// with the kit: the platform then sets the board's PCDs there (Set...Ex) before the
// driver is dispatched, and stops answering the driver's PCD reads itself.
void AddEdk2WorldArgument(bool Edk2, std::vector<std::string> *Arguments);

// QEMU, OVMF and the images the world needs are all there.
bool FirmwareBootAvailable(const FirmwareOptions &Options = {});
// What of those is missing and how to get it; "" when nothing is.
std::string FirmwareMissing(const FirmwareOptions &Options = {});
// ... and the kernel and initramfs of the operating-system check.
bool OsBootAvailable(const FirmwareOptions &Options = {});

// The kernel command line of the operating-system check (QEMU's direct kernel boot hands
// the initramfs over itself; the harness application adds its name on its volume).
extern const char *const OS_KERNEL_ARGUMENTS;

FirmwareRun RunFirmware(const std::vector<uint8_t> &BoardImage, const FirmwareOptions &Options = {});
BootOutcome RunFirmwareBoot(const std::vector<uint8_t> &BoardImage, const FirmwareOptions &Options = {});

// Rebuilds a BootOutcome from the harness's DF: lines. BoardImage is the image the
// host wrote to the boot volume (the report sends only what changed in it).
BootOutcome ParseFirmwareReport(const std::string &SerialLog, const std::vector<uint8_t> &BoardImage,
                                bool *Complete = nullptr, std::vector<std::string> *Progress = nullptr);

// Why the firmware itself stopped, from its serial or debug log: a CPU exception or a
// failed assertion; empty when neither shows.
std::string FirmwareFault(const std::string &DebugLog);

// The harness reports trace callers relative to the driver image; this bit marks a
// caller outside the image.
constexpr uint64_t FIRMWARE_CALLER_OUTSIDE_DRIVER = 0x8000000000000000ULL;

} // namespace df
