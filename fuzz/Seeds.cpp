// Writes the seed corpora of the fuzz targets: fuzz_seeds OUT SSDT_DIR BOARDS_DIR [DICT].
//   OUT/fuzz_boot:      each base board as it is (one byte: its index)
//   OUT/fuzz_aml:       each compiled template with each callback (and none), with a
//                       context of the kind the driver fills
//   OUT/fuzz_boardfile: each board file, and with DICT (fuzz/boardfile.dict) a small
//                       board for each quoted number of the dictionary as the offset of
//                       each byte map a board file has
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "FuzzBoard.h"
#include "SsdtPatch.h"

namespace {

std::vector<std::string> FilesEnding(const std::string &Folder, const std::string &Suffix) {
  std::vector<std::string> Names;
  if (DIR *Dir = opendir(Folder.c_str())) {
    while (dirent *Entry = readdir(Dir)) {
      std::string Name = Entry->d_name;
      if (Name.size() > Suffix.size() &&
          Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix) == 0) {
        Names.push_back(Name);
      }
    }
    closedir(Dir);
  }
  return Names;
}

std::vector<uint8_t> ReadAll(const std::string &File) {
  std::ifstream In(File, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string &File, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(File, std::ios::binary);
  Out.write((const char *)Bytes.data(), (std::streamsize)Bytes.size());
}

// The quoted numbers of a libFuzzer dictionary: lines NAME="\"NUMBER\"".
std::vector<std::string> QuotedNumbers(const std::string &Dictionary) {
  std::vector<std::string> Numbers;
  std::ifstream In(Dictionary);
  const std::string Open = "=\"\\\"", Close = "\\\"\"";
  for (std::string Line; std::getline(In, Line);) {
    size_t Start = Line.find(Open);
    if (Line.empty() || Line[0] == '#' || Start == std::string::npos || Line.size() < Close.size() ||
        Line.compare(Line.size() - Close.size(), Close.size(), Close) != 0) {
      continue;
    }
    Start += Open.size();
    std::string Number = Line.substr(Start, Line.size() - Close.size() - Start);
    if (!Number.empty() && Number.find_first_not_of("0123456789abcdefABCDEFx") == std::string::npos) {
      Numbers.push_back(Number);
    }
  }
  return Numbers;
}

// Every byte map of a board file, with OFFSET where the offset goes.
const char *const BYTE_MAPS[][2] = {
    {"main-table", R"({"mainTableBytes": {"OFFSET": 1}})"},
    {"raw-table", R"({"tables": {"$A99": {"size": 16, "bytes": {"OFFSET": [1, 2]}}}})"},
    {"config-table", R"({"configTable": {"bytes": {"OFFSET": 1}}})"},
    {"config",
     R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "config": {"OFFSET": 1}}]})"},
    {"config16",
     R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "config16": {"OFFSET": 1}}]})"},
    {"config32",
     R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "config32": {"OFFSET": "0x41414141"}}]})"},
};

} // namespace

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT SSDT_DIR BOARDS_DIR [DICT]\n");
    return 2;
  }
  std::string Out = argv[1];
  for (const char *Target : {"", "/fuzz_boot", "/fuzz_aml", "/fuzz_boardfile"}) {
    mkdir((Out + Target).c_str(), 0755);
  }

  const std::vector<std::string> &Bases = df::fuzz::BaseBoardNames();
  for (size_t I = 0; I < Bases.size(); I++) {
    WriteAll(Out + "/fuzz_boot/" + Bases[I], {(uint8_t)I});
  }

  SSDT_PATCH_CONTEXT Context{};
  for (UINTN I = 0; I < SSDT_PATCH_CONTEXT_WORDS; I++) {
    Context.Word[I] = 1;
  }
  Context.Word[0] = Signature32("GPP0");
  Context.Word[2] = Signature32("GP17");
  for (const std::string &Name : FilesEnding(argv[2], ".aml")) {
    std::vector<uint8_t> Aml = ReadAll(std::string(argv[2]) + "/" + Name);
    for (uint8_t Callback = 0; Callback <= 6; Callback++) {
      std::vector<uint8_t> Seed = {Callback, 0};
      Seed.insert(Seed.end(), (const uint8_t *)&Context, (const uint8_t *)(&Context + 1));
      Seed.insert(Seed.end(), Aml.begin(), Aml.end());
      WriteAll(Out + "/fuzz_aml/" + Name + "." + std::to_string(Callback), Seed);
    }
  }

  for (const std::string &Name : FilesEnding(argv[3], ".json")) {
    WriteAll(Out + "/fuzz_boardfile/" + Name, ReadAll(std::string(argv[3]) + "/" + Name));
  }
  size_t Offsets = 0;
  for (const std::string &Number : argc == 5 ? QuotedNumbers(argv[4]) : std::vector<std::string>()) {
    for (auto &Map : BYTE_MAPS) {
      std::string Text = Map[1];
      Text.replace(Text.find("OFFSET"), 6, Number);
      WriteAll(Out + "/fuzz_boardfile/offset-" + Map[0] + "-" + Number + ".json",
               std::vector<uint8_t>(Text.begin(), Text.end()));
      Offsets++;
    }
  }
  std::printf("seeds: %zu boards, %zu templates, %zu board files and %zu offsets in %s\n", Bases.size(),
              FilesEnding(argv[2], ".aml").size(), FilesEnding(argv[3], ".json").size(), Offsets,
              Out.c_str());
  return 0;
}
