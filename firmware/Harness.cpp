// SPDX-License-Identifier: BSD-2-Clause-Patent
// Entry of the harness application: read the board, set up the platform, run the
// board's boot sequence around the driver, report, power off.
#include "Dump.h"
#include "Os.h"
#include "Protocols.h"
#include "Services.h"
#include "State.h"
#include "Steps.h"
#include "Text.h"

namespace {

// Runs one board from the boot volume through its boot sequence, then reports and powers off.
// HarnessEntry reads the files, builds the board model, installs the protocols and lets
// RunSequence walk the steps, with LoadDriver handling the one that starts the driver. A failure
// along the way skips the remaining setup or steps but still reaches the common ending, so a
// report is sent either way. State passes between the stages through gHarness, and firmware calls
// go through H.Original, the firmware's own services, rather than the table the driver sees.
HARNESS &H = gHarness;

constexpr const CHAR16 *BOARD_FILE = u"board.bin";
constexpr const CHAR16 *SSDT_PACK_FILE = u"ssdt.pack";
constexpr const CHAR16 *DRIVER_FILE = u"DisplayFeatureDxe.efi";
constexpr const CHAR16 *OS_COMMAND_LINE_FILE = u"linux.txt";

// Reads one file of the volume the harness was loaded from into pool.
EFI_STATUS ReadFile(EFI_FILE_PROTOCOL *Root, const CHAR16 *Name, UINT8 **Data, UINTN *Size) {
  // Measures the file by seeking to its end and back, then reads it in one call. Each stage runs
  // only if the ones before it succeeded, so File is closed in one place. On success the caller
  // owns the pool buffer; on failure the outputs stay NULL and 0.
  EFI_FILE_PROTOCOL *File = NULL;
  *Data = NULL;
  *Size = 0;
  EFI_STATUS Status = Root->Open(Root, &File, Name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Length = 0;
  Status = File->SetPosition(File, EFI_FILE_POSITION_END);
  if (!EFI_ERROR(Status)) {
    Status = File->GetPosition(File, &Length);
  }
  if (!EFI_ERROR(Status)) {
    Status = File->SetPosition(File, 0);
  }
  VOID *Buffer = NULL;
  if (!EFI_ERROR(Status)) {
    // One spare byte keeps an empty file a valid buffer.
    Status = H.Original.AllocatePool(EfiBootServicesData, (UINTN)Length + 1, &Buffer);
  }
  // Read goes in as the number of bytes wanted and comes back as the number delivered.
  UINTN Read = (UINTN)Length;
  if (!EFI_ERROR(Status)) {
    Status = File->Read(File, &Read, Buffer);
  }
  File->Close(File);
  // A short read is a failure: 4000 bytes delivered of 4096 must not pass for the whole file.
  if (!EFI_ERROR(Status) && Read != Length) {
    Status = EFI_END_OF_FILE;
  }
  if (EFI_ERROR(Status)) {
    if (Buffer != NULL) {
      H.Original.FreePool(Buffer);
    }
    return Status;
  }
  *Data = (UINT8 *)Buffer;
  *Size = Read;
  return EFI_SUCCESS;
}

EFI_STATUS ReadBootVolume() {
  VOID *Loaded = NULL;
  EFI_STATUS Status =
      H.Original.HandleProtocol(H.ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, &Loaded);
  if (EFI_ERROR(Status)) {
    SetFailure("the harness has no loaded image protocol");
    return Status;
  }
  VOID *Fs = NULL;
  Status = H.Original.HandleProtocol(((EFI_LOADED_IMAGE_PROTOCOL *)Loaded)->DeviceHandle,
                                     (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, &Fs);
  EFI_FILE_PROTOCOL *Root = NULL;
  if (!EFI_ERROR(Status)) {
    Status =
        ((EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *)Fs)->OpenVolume((EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *)Fs, &Root);
  }
  if (EFI_ERROR(Status)) {
    SetFailure("the boot volume cannot be opened");
    return Status;
  }
  H.BootDevice = ((EFI_LOADED_IMAGE_PROTOCOL *)Loaded)->DeviceHandle;
  UINT8 *Board = NULL;
  UINTN BoardSize = 0;
  // Only a boot that goes on into the operating system has a command line for it.
  if (EFI_ERROR(ReadFile(Root, OS_COMMAND_LINE_FILE, &H.OsCommandLine, &H.OsCommandLineSize))) {
    H.OsCommandLine = NULL;
  }
  // The three required files are read in a chain that stops at the first failure, so the message
  // names the file that failed. The volume is closed on both outcomes.
  Status = ReadFile(Root, BOARD_FILE, &Board, &BoardSize);
  if (EFI_ERROR(Status)) {
    SetFailure("board.bin cannot be read");
  } else if ((Status = ReadFile(Root, SSDT_PACK_FILE, &H.SsdtPack, &H.SsdtPackSize), EFI_ERROR(Status))) {
    SetFailure("ssdt.pack cannot be read");
  } else if ((Status = ReadFile(Root, DRIVER_FILE, &H.DriverFile, &H.DriverFileSize), EFI_ERROR(Status))) {
    SetFailure("DisplayFeatureDxe.efi cannot be read");
  }
  Root->Close(Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return TakeBoardImage(Board, BoardSize, "board.bin is not a board image");
}

EFI_STATUS LoadDriver() {
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status =
      H.Original.LoadImage(FALSE, H.ImageHandle, NULL, H.DriverFile, H.DriverFileSize, &Handle);
  if (EFI_ERROR(Status)) {
    SetFailure("LoadImage refused the driver");
    return Status;
  }
  VOID *Loaded = NULL;
  Status = H.Original.HandleProtocol(Handle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, &Loaded);
  if (EFI_ERROR(Status)) {
    SetFailure("the driver has no loaded image protocol");
    return Status;
  }
  // This must come before StartImage, since the driver's entry point runs inside that call and its
  // calls have to be told apart from the first one.
  PrepareForDriver(Handle, (const EFI_LOADED_IMAGE_PROTOCOL *)Loaded);
  // The driver's own result is recorded, not returned: a driver whose entry fails still counts as
  // a completed step, and the sequence goes on.
  H.EntryStatus = H.Original.StartImage(Handle, NULL, NULL);
  return EFI_SUCCESS;
}

// Ends at BoardStepEnd or after BOARD_MAX_STEPS, whichever comes first. A step that fails returns
// early, without a snapshot and with Ran not set.
VOID RunSequence() {
  BOOLEAN Loaded = FALSE;
  for (UINTN I = 0; I < BOARD_MAX_STEPS && H.Image->Step[I] != BoardStepEnd; I++) {
    UINT8 Step = H.Image->Step[I];
    // Printed before the step runs, so if the boot hangs, the last such line tells which step it
    // was in.
    SerialPrint("DF:U:StepBegin:%x\r\n", Step);
    if (Step == BoardStepLoadDriver) {
      if (Loaded) {
        SetFailure("the board loads the driver twice");
        return;
      }
      if (EFI_ERROR(LoadDriver())) {
        return;
      }
      Loaded = TRUE;
    } else if (!RunPlatformStep(Step)) {
      return;
    }
    TakeSnapshot(Step);
  }
  H.Ran = TRUE;
}

} // namespace

extern "C" EFI_STATUS EFIAPI HarnessEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  StartTestPlatform(ImageHandle, SystemTable);
  // The firmware's watchdog would reset a slow boot under emulation.
  H.Original.SetWatchdogTimer(0, 0, 0, NULL);
  SerialText("\r\nDF:U:HarnessStarted:1\r\n");

  if (!EFI_ERROR(ReadBootVolume())) {
    VOID *Board = NULL;
    if (EFI_ERROR(H.Original.AllocatePool(EfiBootServicesData, sizeof(BOARD), &Board))) {
      SetFailure("no memory for the board model");
    } else if (!BoardInitialize((BOARD *)Board, H.Image)) {
      SetFailure("board.bin is not a well-formed board image");
    } else {
      // Set only once the model is initialized; until then DumpReport finds no board and sends its
      // short form.
      H.Board = (BOARD *)Board;
      if (!EFI_ERROR(InstallPlatformProtocols(TRUE))) {
        RunSequence();
      }
    }
  }

  // The firmware's services and revision are put back before the report and before an operating
  // system could start, so neither runs on the driver's view of the system table.
  UnwrapBootServices();
  SetSystemTableRevision(H.OriginalRevision);
  DumpReport();
  StartOperatingSystem();
  // Reached when no operating system was started, and ends the boot by powering off.
  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}
