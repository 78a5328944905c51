// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BootSupport.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include "FileRead.h"
#include "FileWrite.h"
#include "Report.h"
#include "Sha256.h"

namespace df {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// Settles what must be known before a board boots, and shapes the JSON and text that say how it
// went. ChooseWorld turns parsed options into a world, an image and a reason; WithWorld and
// NotBootedReport store such a reason under worldReason, and NotBootedText prints it from there.
// ChooseWorld and PrepareSsdtDirectory return "" for success or the problem as text, and hand
// their results back through pointers. No state is kept between calls.
constexpr size_t MAX_IMAGE_SIZE = 64 << 20;

} // namespace

// Os is tested first, so the range for an operating-system boot is the same in every world.
std::string BootTimeEstimate(FirmwareWorld World, bool Os) {
  if (Os) {
    return "(9 to 50 s)";
  }
  return IsEdk2World(World) ? "(3 to 7 s)" : "(4 to 13 s)";
}

std::string VersionText() {
  std::string Text = "DisplayFeatureDxe " DF_VERSION "\n";
  std::string Image = std::string(DF_BINARY_DIR) + "/DisplayFeatureDxe.efi";
  std::vector<uint8_t> Bytes;
  // A file that cannot be read is no failure here: its problem takes the place of the size and
  // hash. The limit of 64 << 20 is 67108864 bytes.
  std::string Problem = ReadBoundedFile(Image, MAX_IMAGE_SIZE, "an image", &Bytes);
  if (!Problem.empty()) {
    return Text + "image " + Image + ": " + Problem + "\n";
  }
  return Text + "image " + Image + ": " + std::to_string(Bytes.size()) + " bytes, SHA-256 " +
         Sha256Hex(Bytes) + "\n";
}

// On "" the caller must look at *Firmware: false means the host emulator, even though Options may
// already hold a firmware world and image. *Reason is set only on "", while Options can be changed
// before an error is returned.
std::string ChooseWorld(const BootOptions &Boot, FirmwareOptions *Options, bool *Firmware,
                        std::string *Reason) {
  *Firmware = false;
  // --image and --serial-log are about a firmware boot: they ask for one, as --firmware does.
  const bool FirmwareAsked = Boot.WorldGiven || !Boot.Image.empty() || !Boot.SerialLog.empty();
  if (Boot.WorldGiven && !Boot.Firmware) {
    if (!Boot.Image.empty() || !Boot.SerialLog.empty()) {
      return std::string(Boot.Image.empty() ? "--serial-log" : "--image") +
             " is for a firmware world, not with --host";
    }
    *Reason = "host: --host asked for the emulator";
    return "";
  }
  std::string Which;
  if (!Boot.World.empty()) {
    // The result goes unchecked because ParseBootOptions has already refused any name this parser
    // does not take.
    ParseFirmwareWorld(Boot.World, &Options->World);
    Which = "--world " + Boot.World + " asked for it";
  } else {
    Options->World = DefaultFirmwareWorld(*Options, &Which);
  }
  // An EDK2 world boots the image its build target selects from the kit: --image debug
  // picks the DEBUG build where none is named, and cannot change a named one.
  DriverImage Image = DriverImage::Release;
  if (!Boot.Image.empty()) {
    ParseDriverImage(Boot.Image, &Image);
    // Only a named world can conflict. With --world edk2 --image debug, the world boots RELEASE
    // and the message points to edk2-debug. The image asked for is the one not booted, so each
    // name in the text follows from Image alone.
    if (IsEdk2World(Options->World) && BootedImage(*Options) != Image && !Boot.World.empty()) {
      return "--world " + Boot.World + " boots the " + (Image == DriverImage::Debug ? "RELEASE" : "DEBUG") +
             " image, as its build target selects it from the kit; --world " +
             (Image == DriverImage::Debug ? "edk2-debug" : "edk2") + " boots the " +
             (Image == DriverImage::Debug ? "DEBUG" : "RELEASE") + " one";
    }
    // A named world has returned above on a mismatch, so this switches the default world only.
    // Which is replaced as well, or the reason would still describe the RELEASE build.
    if (Options->World == FirmwareWorld::Edk2 && Image == DriverImage::Debug) {
      Options->World = FirmwareWorld::Edk2Debug;
      Which =
          "the EDK2 world's DEBUG build (edk2-debug), whose build target selects the DEBUG image: --image "
          "debug asked for it";
    }
  }
  Options->Image = Image;
  // World and image must both be final here, since the answer is about exactly this pair.
  std::string Missing = FirmwareMissing(*Options);
  // A fallback to the dispatched world is said where it happens, as the host's is below.
  if (Boot.World.empty() && !IsEdk2World(Options->World) && Missing.empty()) {
    std::cerr << "boot: booting in " << Which << "\n";
  }
  // The order of these tests picks the message. --world sets WorldGiven too, so it must come
  // before the FirmwareAsked case, which would blame --firmware. Only a boot that nobody asked for
  // or required reaches the fallback.
  if (!Missing.empty() && !Boot.World.empty()) {
    return "--world " + Boot.World + " cannot run: " + Missing;
  }
  if (!Missing.empty() && FirmwareAsked) {
    return std::string(Boot.WorldGiven       ? "--firmware"
                       : !Boot.Image.empty() ? "--image " + Boot.Image
                                             : "--serial-log") +
           " cannot run: " + Missing;
  }
  if (!Missing.empty() && Boot.RequireFirmware) {
    return "the firmware boot is required (--require-firmware or DF_REQUIRE_FIRMWARE) but " + Missing;
  }
  if (!Missing.empty()) {
    std::cerr << "boot: " << Missing << "; booting in the host emulator (--require-firmware forbids this)\n";
    *Reason = "host, as a fallback: " + Missing;
    return "";
  }
  *Firmware = true;
  *Reason =
      std::string("firmware: ") +
      (Boot.World.empty() ? (Boot.WorldGiven ? "--firmware asked for it, in " : "the default, in ") + Which
                          : Which) +
      (BootedImage(*Options) == DriverImage::Debug ? ", booting the DEBUG image" : "");
  return "";
}

// Never returns "": call it once the image is known to be unusable. The last line covers the case
// where both files exist.
std::string OsImageMissing(const FirmwareOptions &Options) {
  for (const char *Name : {"vmlinuz", "initrd.img"}) {
    fs::path File = fs::path(Options.OsDirectory) / Name;
    std::error_code Error;
    if (!fs::exists(File, Error)) {
      return "the operating-system check needs " + File.string() + ": " + std::strerror(ENOENT) +
             " (./boot --os fetches it with scripts/os-image.sh)";
    }
  }
  return "the kernel or initramfs of the operating-system check cannot be used";
}

// On "" the directory exists and held no .aml entry once the stale ones were removed. If a removal
// fails midway, Removed still lists the files already gone.
std::string PrepareSsdtDirectory(const std::string &Directory, bool Force,
                                 std::vector<std::string> *Removed) {
  std::error_code Error;
  // Through a symlink the tables go to its target, made when its folder exists.
  bool Link = false;
  std::string Problem;
  const std::string Target = WriteTarget(Directory, &Link, &Problem);
  if (!Problem.empty()) {
    return Directory + ": " + Problem;
  }
  // A dangling link already occupies its own name, so the directory has to be made at the target,
  // and only one level deep.
  if (Link && !fs::exists(Target, Error)) {
    const fs::path Parent = fs::path(Target).parent_path();
    // A relative target such as "tables" has an empty parent path, which stands for the current
    // folder.
    if (!fs::is_directory(Parent.empty() ? fs::path(".") : Parent, Error)) {
      return Directory + " is a symlink to " + Target + ", whose folder " + Parent.string() + " is missing";
    }
    fs::create_directory(Target, Error);
  } else {
    fs::create_directories(Directory, Error);
  }
  if (Error) {
    return "cannot create the directory " + Directory + ": " + Error.message();
  }
  if (!fs::is_directory(Directory, Error)) {
    return Directory + ": " + std::strerror(ENOTDIR);
  }
  // Adding or removing entries in a directory takes both write and search permission.
  if (access(Directory.c_str(), W_OK | X_OK) != 0) {
    return "cannot write in " + Directory + ": " + std::strerror(errno);
  }
  // Only regular files are an earlier run's tables; anything else named .aml (a folder,
  // a FIFO, a symlink) is never removed, and all are checked before any is.
  std::vector<fs::path> Stale, Other;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Directory, Error)) {
    if (Entry.path().extension() == ".aml") {
      // A separate error code keeps a failed status from looking like a failed listing; such an
      // entry has no regular type and lands in Other.
      std::error_code Ignored;
      (Entry.symlink_status(Ignored).type() == fs::file_type::regular ? Stale : Other)
          .push_back(Entry.path());
    }
  }
  // When the directory cannot be opened the loop runs zero times, so without this test it would
  // pass for empty.
  if (Error) {
    return "cannot list " + Directory + ": " + Error.message();
  }
  // Comes before the Force test, so --force cannot get past it. Three such entries read as the
  // first name "and 2 more".
  if (!Other.empty()) {
    return Directory + " holds " + Other.front().filename().string() +
           (Other.size() > 1 ? " and " + std::to_string(Other.size() - 1) + " more" : "") +
           " named .aml that " + (Other.size() > 1 ? "are" : "is") +
           " not a regular file (a folder, FIFO, device or symlink), which --force never removes; move " +
           (Other.size() > 1 ? "them" : "it") + ", or give another directory";
  }
  if (!Stale.empty() && !Force) {
    return Directory + " already holds " + std::to_string(Stale.size()) +
           " .aml files of an earlier run (such as " + Stale.front().filename().string() +
           "); give --force to replace them, or another directory";
  }
  for (const fs::path &File : Stale) {
    if (!fs::remove(File, Error)) {
      return "cannot remove " + File.string() + ": " + Error.message();
    }
    Removed->push_back(File.string());
  }
  return "";
}

// An ordered_json appends new keys at the end, so the report is rebuilt to place these two right
// after the world. A report with neither key is copied unchanged.
ojson WithWorld(const ojson &Report, const std::string &Reason, bool Booted) {
  ojson Out;
  const char *After = Report.contains("firmwareWorld") ? "firmwareWorld" : "world";
  for (auto It = Report.begin(); It != Report.end(); ++It) {
    Out[It.key()] = It.value();
    if (It.key() == After) {
      Out["worldReason"] = Reason;
      Out["booted"] = Booted;
    }
  }
  return Out;
}

// Keys are inserted in the order WithWorld yields: world, firmwareWorld, worldReason, booted.
ojson NotBootedReport(const std::string &Board, const std::string &FirmwareWorld, const std::string &Reason,
                      const std::string &Failure) {
  ojson R;
  R["schema"] = REPORT_SCHEMA;
  R["version"] = REPORT_SCHEMA_VERSION;
  R["board"] = Board;
  R["world"] = "firmware";
  R["firmwareWorld"] = FirmwareWorld;
  R["worldReason"] = Reason;
  R["booted"] = false;
  R["ran"] = false;
  R["failure"] = Failure;
  return R;
}

// R must hold board, firmwareWorld, worldReason and failure as strings, as NotBootedReport fills
// them; a const lookup does not create a missing key.
std::string NotBootedText(const ojson &R) {
  return "DisplayFeatureDxe boot report: board \"" + R["board"].get<std::string>() + "\", firmware world (" +
         R["firmwareWorld"].get<std::string>() + ")\n" + "World: " + R["worldReason"].get<std::string>() +
         "\n" + "Boot: did not happen; nothing was checked\n" +
         "FAILURE: " + R["failure"].get<std::string>() + "\n";
}

} // namespace df
