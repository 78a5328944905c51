// SPDX-License-Identifier: BSD-2-Clause-Patent
// dffv: writes firmware files and puts them into a copy of a firmware image.
//   dffv driver --guid GUID --name NAME --version TEXT [--depex GUID]... --pe32 FILE -o OUT.ffs
//   dffv freeform --guid GUID [--raw FILE]... -o OUT.ffs
//   dffv insert --image IN.fd [--ffs FILE]... -o OUT.fd
//   dffv list IMAGE
// Bad input of any kind: a message and exit status 2, and no output file.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FileWrite.h"
#include "FvList.h"
#include "ImageBuilder.h"

namespace {

using namespace df::fv;

// Runs one of four subcommands on firmware files. main looks the name up and passes argc and argv
// on unshifted; driver, freeform and insert parse them with Options, read their inputs, build the
// result in memory and write it only then, while list prints to standard output. Problems travel
// as FvError up to main, which prints them and returns this status, so the subcommands themselves
// return only 0.
constexpr int EXIT_REFUSED = 2;

const char USAGE[] =
    "usage:\n"
    "  dffv driver --guid GUID --name NAME --version TEXT [--depex GUID]... --pe32 FILE -o OUT.ffs\n"
    "  dffv freeform --guid GUID [--raw FILE]... -o OUT.ffs\n"
    "  dffv insert --image IN.fd [--ffs FILE]... -o OUT.fd\n"
    "  dffv list IMAGE\n";

// Options of one subcommand: each name maps to the values given, in order.
struct Options {
  // After construction each Single name has exactly one value; a Repeated name has one or more, or
  // is absent.
  std::map<std::string, std::vector<std::string>> Values;

  // Single names are required exactly once, Repeated ones are optional: --depex A --depex B gives
  // Values["--depex"] = {A, B}.
  Options(int argc, char **argv, const std::vector<std::string> &Single,
          const std::vector<std::string> &Repeated) {
    // Starts at 2, past the program and the subcommand.
    for (int I = 2; I < argc; I++) {
      const std::string Name = argv[I];
      const bool IsSingle = std::find(Single.begin(), Single.end(), Name) != Single.end();
      const bool IsRepeated = std::find(Repeated.begin(), Repeated.end(), Name) != Repeated.end();
      if (!IsSingle && !IsRepeated) {
        throw FvError("unknown option " + Name + " for " + argv[1]);
      }
      if (I + 1 >= argc) {
        throw FvError(Name + " needs a value");
      }
      if (IsSingle && Values.count(Name)) {
        throw FvError(Name + " given twice");
      }
      Values[Name].push_back(argv[++I]);
    }
    // Checked after the loop because options may come in any order.
    for (const std::string &Name : Single) {
      if (!Values.count(Name)) {
        throw FvError(std::string(argv[1]) + " needs " + Name);
      }
    }
  }
  // Ask only for a Single name, which the constructor guarantees; for an absent one at() throws
  // std::out_of_range, not FvError.
  const std::string &One(const std::string &Name) const { return Values.at(Name).front(); }
  std::vector<std::string> All(const std::string &Name) const {
    auto It = Values.find(Name);
    return It == Values.end() ? std::vector<std::string>{} : It->second;
  }
};

int Driver(int argc, char **argv) {
  Options O(argc, argv, {"--guid", "--name", "--version", "--pe32", "-o"}, {"--depex"});
  std::vector<Guid> Depex;
  for (const std::string &Text : O.All("--depex")) {
    Depex.push_back(Guid::Parse(Text));
  }
  const Bytes Pe32 = ReadWholeFile(O.One("--pe32"));
  // The size goes first so that both bytes exist. Only this signature is tested here, not the
  // headers after it.
  if (Pe32.size() < 2 || Pe32[0] != 'M' || Pe32[1] != 'Z') {
    throw FvError(O.One("--pe32") + ": not a PE image (no MZ header)");
  }
  // The arguments are evaluated before the call, so a malformed --guid throws before anything is
  // written.
  WriteFileAtomically(O.One("-o"), DriverFile(Guid::Parse(O.One("--guid")), O.One("--name"),
                                              O.One("--version"), Depex, Pe32));
  return 0;
}

int Freeform(int argc, char **argv) {
  Options O(argc, argv, {"--guid", "-o"}, {"--raw"});
  std::vector<Bytes> Blobs;
  // Blobs keep the order of the command line; without --raw the list is empty.
  for (const std::string &Path : O.All("--raw")) {
    Blobs.push_back(ReadWholeFile(Path));
  }
  WriteFileAtomically(O.One("-o"), FreeformFile(Guid::Parse(O.One("--guid")), Blobs));
  return 0;
}

int Insert(int argc, char **argv) {
  Options O(argc, argv, {"--image", "-o"}, {"--ffs"});
  std::vector<FfsInput> Files;
  for (const std::string &Path : O.All("--ffs")) {
    Files.push_back(ReadFfs(ReadWholeFile(Path), Path));
  }
  // The output is checked first: a bad path costs no decompression and compression.
  const std::string Problem = df::OutputPathProblem(O.One("-o"));
  if (!Problem.empty()) {
    throw FvError("cannot write " + O.One("-o") + ": " + Problem);
  }
  InsertStats St;
  const std::string ImagePath = O.One("--image");
  const Bytes Input = ReadWholeFile(ImagePath);
  Bytes Image;
  // Only InsertFiles is inside the try: its errors get the image's path in front, while those of
  // ReadWholeFile above pass unchanged.
  try {
    Image = InsertFiles(Input, Files, &St);
  } catch (const FvError &E) {
    throw FvError(ImagePath + ": " + E.what());
  }
  WriteFileAtomically(O.One("-o"), Image);
  std::printf("dffv: %zu file(s) into the DXE volume: free %zu -> %zu bytes; LZMA %zu -> %zu bytes of %zu in "
              "%.2f s; outer volume free %zu -> %zu bytes\n",
              Files.size(), St.DxeFreeBefore, St.DxeFreeAfter, St.CompressedBefore, St.CompressedAfter,
              St.Uncompressed, St.CompressSeconds, St.OuterFreeBefore, St.OuterFreeAfter);
  // printf may only fill a buffer, so a full disk or closed pipe can show first at the flush. The
  // image is already written by then, and the message says so although the status is 2.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    throw FvError(O.One("-o") + " was written, but not this summary to standard output");
  }
  return 0;
}

int List(int argc, char **argv) {
  if (argc != 3) {
    throw FvError("list takes one image");
  }
  // Collected in memory, so an image that fails halfway prints no partial listing.
  std::ostringstream Listing;
  try {
    ListImage(ReadWholeFile(argv[2]), Listing);
  } catch (const FvError &E) {
    // Read errors name the file already.
    const std::string What = E.what();
    // rfind with position 0 is a prefix test: "cannot read a.fd" stays as it is, another message
    // becomes "a.fd: " and the message.
    throw FvError(What.rfind("cannot read ", 0) == 0 ? What : std::string(argv[2]) + ": " + What);
  }
  const std::string Problem = df::WriteStandardOutput(Listing.str());
  if (!Problem.empty()) {
    throw FvError("cannot write the listing to standard output: " + Problem);
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::map<std::string, int (*)(int, char **)> Commands = {
      {"driver", Driver}, {"freeform", Freeform}, {"insert", Insert}, {"list", List}};
  // argc is tested first, as argv[1] is null without a subcommand; count() makes the at() below
  // certain to find its entry.
  if (argc < 2 || !Commands.count(argv[1])) {
    std::fprintf(stderr, "%s", USAGE);
    return EXIT_REFUSED;
  }
  try {
    return Commands.at(argv[1])(argc, argv);
  } catch (const FvError &E) {
    std::fprintf(stderr, "dffv %s: %s\n", argv[1], E.what());
    return EXIT_REFUSED;
  }
}
