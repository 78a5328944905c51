// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "TextIo.h"

#include <fstream>
#include <sstream>

namespace df {

std::string ReadText(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  // An empty or unopened file inserts no characters, which sets failbit on Text but leaves str()
  // returning an empty string.
  Text << In.rdbuf();
  return Text.str();
}

// Replaces whatever the file held; the folder must already exist, since opening creates only the
// file.
void WriteBytes(const std::filesystem::path &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write((const char *)Bytes.data(), (std::streamsize)Bytes.size());
}

std::vector<std::string> ReportLines(const std::string &Log, const std::string &Marker) {
  std::vector<std::string> Lines;
  std::istringstream In(Log);
  std::string Line;
  while (std::getline(In, Line)) {
    size_t At = Line.find(Marker);
    if (At == std::string::npos) {
      continue;
    }
    Line = Line.substr(At);
    // getline drops the '\n' but keeps the '\r' of a CR LF ending: with marker "DFOS|", "boot
    // DFOS|x\r" is stored as "DFOS|x".
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n')) {
      Line.pop_back();
    }
    Lines.push_back(Line);
  }
  return Lines;
}

} // namespace df
