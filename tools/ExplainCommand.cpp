// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ExplainCommand.h"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "DecisionLog.h"
#include "Explain.h"
#include "FileRead.h"
#include "FileWrite.h"

namespace df {

using ojson = nlohmann::ordered_json;

namespace {

// Turns a serial log into the decisions of one boot. ExplainCommand parses the arguments, reads
// the log within a size bound, has ReadDecisionLog pick out the boots, and prints the chosen one's
// decisions as JSON or text. Notes and problems go to standard error, so standard output holds
// only the result or the help. Failures return through Refuse, whose status 2 is the one this
// usage text promises.
const char *USAGE = "usage: ./boot explain LOG [--json]\n"
                    "\n"
                    "The Decisions section of a boot, read from the decision lines the DEBUG image\n"
                    "(DisplayFeatureDxe built with its decision trace) prints on the firmware's debug\n"
                    "output: a serial log of any platform, a real board's console or one kept with\n"
                    "./boot --image debug --serial-log FILE. Other drivers' lines are passed over;\n"
                    "the lines that carry the decision mark but cannot be read, the boots left out (a\n"
                    "log of several boots is explained by its last) and the lines missing are named\n"
                    "on standard error.\n"
                    "  LOG             the log, as text\n"
                    "  --json          print the decisions as JSON: the boot report's \"decisions\"\n"
                    "  -h, --help      this text\n"
                    "Exit status: 0 when the log holds a decision line it could read, 2 when it holds\n"
                    "none, or for a LOG or an option that cannot be used.\n";

// A serial log of one boot is far smaller (an OVMF DEBUG boot's is under 1 MiB); a bound
// keeps a wrong file (a disk image) from being read whole.
constexpr size_t LOG_MAX_BYTES = 256u << 20;

// Returns the exit status so that a caller can report and leave in one statement. OptionError adds
// the pointer to --help, for mistakes on the command line rather than in the log.
int Refuse(const std::string &Problem, bool OptionError = false) {
  std::cerr << "boot explain: " << Problem << "\n"
            << (OptionError ? "./boot explain --help for the options\n" : "");
  return 2;
}

// Where a file that is not text shows it: a NUL byte, which no console writes.
std::string NotText(const std::vector<uint8_t> &Bytes) {
  // Stops at the first NUL: the bytes 'a', 'b', 0 give "byte 2 is 0x00". Empty input counts as
  // text.
  for (size_t I = 0; I < Bytes.size(); I++) {
    if (Bytes[I] == 0) {
      return "byte " + std::to_string(I) + " is 0x00";
    }
  }
  return "";
}

} // namespace

int ExplainCommand(int argc, char **argv) {
  bool Json = false;
  std::string LogFile;
  bool OptionsEnded = false;
  for (int I = 1; I < argc; I++) {
    std::string Arg = argv[I];
    if (!OptionsEnded && Arg == "--") {
      // Later arguments are names even with a leading dash, so "-- -x.log" opens a log called
      // -x.log.
      OptionsEnded = true;
    } else if (!OptionsEnded && (Arg == "-h" || Arg == "--help")) {
      std::cout << USAGE;
      return 0;
    } else if (!OptionsEnded && Arg == "--json") {
      Json = true;
    } else if (!OptionsEnded && Arg.size() > 1 && Arg[0] == '-') {
      // Cut at '=' to name the option alone: --color=red is reported as --color. A lone "-" is not
      // an option and is taken as the log's name.
      return Refuse("unknown option " + Arg.substr(0, Arg.find('=')), true);
    } else if (!LogFile.empty()) {
      return Refuse("one log at a time (got " + LogFile + " and " + Arg + ")", true);
    } else {
      LogFile = Arg;
    }
  }
  // An empty LogFile doubles as "none given", so an empty argument ends here too.
  if (LogFile.empty()) {
    return Refuse("name the serial log to explain", true);
  }
  std::vector<uint8_t> Bytes;
  std::string Problem = ReadBoundedFile(LogFile, LOG_MAX_BYTES, "serial log", &Bytes, true);
  if (!Problem.empty()) {
    return Refuse(EscapeInvalidUtf8(LogFile) + ": " + Problem);
  }
  DecisionLog Log = ReadDecisionLog(std::string(Bytes.begin(), Bytes.end()));
  // Printed before the readability test, so the notes appear even when the log is then refused.
  for (const std::string &Note : DecisionLogNotes(Log)) {
    std::cerr << "boot explain: " << EscapeInvalidUtf8(LogFile) << ": " << Note << "\n";
  }
  if (!Log.Readable()) {
    std::string Why =
        Bytes.empty() ? "it is empty"
        : !Log.Unreadable.empty()
            ? "none of its " + std::to_string(Log.Unreadable.size()) + " decision lines can be read"
            : "no line carries the decision mark \"" DECISION_LINE_MARK "\": is it a log of the DEBUG image?";
    // The NUL is mentioned only if no marked line was found; a file with decision lines, even
    // unreadable ones, is evidently a log.
    std::string Binary = NotText(Bytes);
    return Refuse(EscapeInvalidUtf8(LogFile) + ": nothing to explain: " + Why +
                  (Binary.empty() || !Log.Unreadable.empty() ? "" : " (it is not text: " + Binary + ")"));
  }
  // Must stay behind the Readable() test, since Chosen is used as an index into Boots.
  ojson Decisions = LoggedDecisions(Log.Boots[Log.Chosen].Source);
  std::string Text;
  if (Json) {
    // Text from a log may be invalid UTF-8, on which dump throws by default; replace puts U+FFFD
    // there instead.
    Text = Decisions.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
  } else {
    try {
      // Wrapped under "decisions" because DecisionsText is given the shape of a boot report, not
      // the bare section.
      Text = DecisionsText(ojson{{"decisions", Decisions}});
    } catch (const ojson::exception &Error) {
      // A section whose shape its text does not know: the data is still there.
      return Refuse(std::string("the decisions cannot be shown as text (") + Error.what() +
                    "); --json prints them");
    }
  }
  // The text is complete by now, so a rendering failure leaves no partial output, and a failed
  // write is not reported as success.
  Problem = WriteStandardOutput(Text);
  if (!Problem.empty()) {
    return Refuse("cannot write to standard output: " + Problem);
  }
  return 0;
}

} // namespace df
