// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BoardFile.h"

#include "Bounds.h"
#include "DisplayContext.h"
#include "DisplayPcds.h"
#include "FileRead.h"
#include "FileWrite.h"
#include "PciConfig.h"
#include "QemuArguments.h"
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

namespace df {

using json = nlohmann::json;

std::string ShownText(const std::string &Bytes) {
  return EscapeInvalidUtf8(Bytes);
}

// The exception's text joins the three parts: "b.json: at $.pcd: problem", or "b.json: problem"
// when there is no path. ShownText is applied to that text, while File, Path and Problem keep the
// parts as they were given.
BoardFileError::BoardFileError(const std::string &FileName, const std::string &JsonPath,
                               const std::string &What)
    : std::runtime_error(ShownText(FileName + (JsonPath.empty() ? "" : ": at " + JsonPath) + ": " + What)),
      File(FileName), Path(JsonPath), Problem(What) {}

namespace {

// Bounds a table's "size" key and also the number of items in an array of bytes.
constexpr size_t MAX_TABLE_SIZE = 1 << 20;
// A PCI expansion ROM BAR decodes at most 16 MiB.
constexpr size_t MAX_ROM_SIZE = 16 << 20;
// Room for every table, 48 functions' whole configuration space and a 1 MiB raw table
// written out as quoted hex bytes (7 characters a byte); anything larger is not a board
// and would cost the parser hundreds of bytes of memory per input byte.
constexpr size_t MAX_BOARD_FILE_SIZE = 8 << 20;
constexpr uint8_t MAX_DEVICE = 31;
// The header type says a type-1 (bridge) layout in its low seven bits; bit 7 marks a
// multi-function device. The subordinate bus follows the secondary.
constexpr uint16_t PCI_HEADER_TYPE_OFFSET = 0x0E;
constexpr uint8_t PCI_HEADER_LAYOUT_MASK = 0x7F;
constexpr uint8_t PCI_HEADER_TYPE_BRIDGE = 0x01;
constexpr uint16_t PCI_BRIDGE_SUBORDINATE_BUS_OFFSET = PCI_BRIDGE_SECONDARY_BUS_OFFSET + 1;
constexpr uint8_t MAX_FUNCTION = 7;

// The most bytes of one of the file's texts (a key, a string, a name) a message shows: a
// 7 MB key must not make a 14 MB message. Longer ones are cut at a character's start and
// say how long they were. A path is shown whole up to the longest one the system opens.
constexpr size_t MAX_SHOWN_BYTES = 64;
constexpr size_t MAX_SHOWN_PATH = 4096;

// Moves the cut back while it would fall on a UTF-8 continuation byte (10xxxxxx). With a
// three-byte character at bytes 63 to 65 and a limit of 64, the cut becomes 63 and the character
// is dropped whole. Text must be longer than Most, which both callers have tested.
size_t CutAt(const std::string &Text, size_t Most) {
  size_t Cut = Most;
  while (Cut > 0 && ((unsigned char)Text[Cut] & 0xC0) == 0x80) {
    Cut--;
  }
  return Cut;
}

// A path the file names, as a message shows it, cut when longer than any that opens.
std::string CutPath(const std::string &Text) {
  if (Text.size() <= MAX_SHOWN_PATH) {
    return Text;
  }
  return Text.substr(0, CutAt(Text, MAX_SHOWN_PATH)) + "... (" + std::to_string(Text.size()) + " bytes)";
}

// A key or a string as JSON writes it: quoted, with control characters escaped; cut when long.
std::string Quoted(const std::string &Text) {
  if (Text.size() <= MAX_SHOWN_BYTES) {
    return json(Text).dump();
  }
  // The text is cut before it is quoted, so no escape sequence is split. The closing quote is then
  // taken off to put the dots inside it: a key of 100 letters shows 64 of them, "...", the quote
  // and "(100 bytes)".
  std::string Head = json(Text.substr(0, CutAt(Text, MAX_SHOWN_BYTES))).dump();
  return Head.substr(0, Head.size() - 1) + "...\" (" + std::to_string(Text.size()) + " bytes)";
}

// Describes the value a message refuses. Strings go through Quoted and arrays show their count
// alone, so a huge value does not make a huge message.
std::string Describe(const json &J) {
  switch (J.type()) {
  case json::value_t::null:
    return "null";
  case json::value_t::boolean:
    return J.get<bool>() ? "true" : "false";
  case json::value_t::string:
    return "the string " + Quoted(J.get_ref<const std::string &>());
  case json::value_t::number_integer:
  case json::value_t::number_unsigned:
  case json::value_t::number_float:
    return "the number " + J.dump();
  case json::value_t::array:
    return "an array of " + std::to_string(J.size());
  case json::value_t::object:
    return "an object";
  default:
    return "a value of another kind";
  }
}

std::string Hex(uint64_t Value) {
  std::ostringstream Out;
  Out << "0x" << std::uppercase << std::hex << Value;
  return Out.str();
}

// For 0 and 255 this reads "a number from 0 to 255 (0xFF)".
std::string Range(uint64_t Min, uint64_t Max) {
  return "a number from " + std::to_string(Min) + " to " + std::to_string(Max) + " (" + Hex(Max) + ")";
}

// The JSON path of an object's member: $.functions, $.pcd["845"].
std::string MemberPath(const std::string &Path, const std::string &Key) {
  // A key made of letters, digits and underscores that does not start with a digit is joined with
  // a dot. Others, the empty key and over-long keys included, go in brackets and quotes. Plain is
  // tested before Key[0], so an empty key is not indexed.
  bool Plain = !Key.empty() && Key.size() <= MAX_SHOWN_BYTES &&
               Key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                   std::string::npos;
  return Plain && !(Key[0] >= '0' && Key[0] <= '9') ? Path + "." + Key : Path + "[" + Quoted(Key) + "]";
}

// A value of the document with its JSON path; every accessor checks what it reads.
class Node {
public:
  // A Node refers to the file name and the JSON value and copies the path alone. The document and
  // the name must outlive it; ParseBoardText keeps both until the reading is done.
  Node(const std::string &File, const json &Value, std::string Where)
      : File(File), J(Value), Path(std::move(Where)) {}

  [[noreturn]] void Fail(const std::string &Problem) const { throw BoardFileError(File, Path, Problem); }

  bool IsNull() const { return J.is_null(); }
  bool IsObject() const { return J.is_object(); }
  bool IsArray() const { return J.is_array(); }
  bool IsString() const { return J.is_string(); }

  // An object whose keys are all in Allowed.
  const Node &Object(std::initializer_list<const char *> Allowed) const {
    if (!J.is_object()) {
      Fail("expected an object, got " + Describe(J));
    }
    for (auto It = J.begin(); It != J.end(); ++It) {
      bool Known = false;
      for (const char *Key : Allowed) {
        Known = Known || It.key() == Key;
      }
      if (!Known) {
        std::string List;
        for (const char *Key : Allowed) {
          List += (List.empty() ? "" : ", ") + std::string(Key);
        }
        // The failure is raised on the child, so the message carries the path of the unknown key
        // itself rather than that of the object around it.
        Child(It.key()).Fail("unknown key " + Quoted(It.key()) + "; expected one of: " + List);
      }
    }
    return *this;
  }
  bool Has(const char *Key) const { return J.is_object() && J.contains(Key); }
  Node Child(const std::string &Key) const {
    // An absent key yields a Node on this shared null, which lives as long as the program, so the
    // reference stays valid. Callers ask Has or IsNull, or let the typed accessor fail with "got
    // null" at the right path.
    static const json Null;
    auto It = J.is_object() ? J.find(Key) : J.end();
    return Node(File, It != J.end() ? *It : Null, ChildPath(Key));
  }
  std::string ChildPath(const std::string &Key) const { return MemberPath(Path, Key); }
  // A key given as null counts as present here; the typed accessor that reads it then refuses the
  // null.
  Node Required(const char *Key) const {
    if (!Has(Key)) {
      Fail(std::string("missing required key \"") + Key + "\"");
    }
    return Child(Key);
  }
  std::vector<Node> Items(size_t MaxCount, const char *What) const {
    if (!J.is_array()) {
      Fail("expected an array of " + std::string(What) + ", got " + Describe(J));
    }
    // The count is tested before the Nodes are made, so an oversized array costs no further
    // memory.
    if (J.size() > MaxCount) {
      Fail("expected at most " + std::to_string(MaxCount) + " " + What + ", got " + std::to_string(J.size()));
    }
    std::vector<Node> Out;
    for (size_t I = 0; I < J.size(); I++) {
      Out.emplace_back(File, J.at(I), Path + "[" + std::to_string(I) + "]");
    }
    return Out;
  }
  // Members of an object, keys as they are.
  std::vector<std::pair<std::string, Node>> Members(const char *What) const {
    // Keys are passed on as text; callers whose keys are numbers parse them with ParseNumber and
    // catch two spellings of one number with NumberKeys or ByteKeys.
    if (!J.is_object()) {
      Fail("expected an object of " + std::string(What) + ", got " + Describe(J));
    }
    std::vector<std::pair<std::string, Node>> Out;
    for (auto It = J.begin(); It != J.end(); ++It) {
      Out.emplace_back(It.key(), Node(File, It.value(), ChildPath(It.key())));
    }
    return Out;
  }

  // A number: a JSON integer, or a string in decimal or 0x-hex (JSON has no hex). The
  // JSON integer -0 is 0. One range for every value refused, Why saying what sets it.
  uint64_t Number(uint64_t Max) const { return Number(0, Max, ""); }
  uint64_t Number(uint64_t Min, uint64_t Max, const std::string &Why) const {
    std::string Expected = "expected " + Range(Min, Max) + Why;
    uint64_t Value = 0;
    // The parser stores a non-negative integer as unsigned and a negative one as signed, so 5 is
    // taken here while -5 is refused further down. 5.0 is a float and is refused too, although its
    // value is whole.
    if (J.is_number_unsigned()) {
      Value = J.get<uint64_t>();
    } else if (J.is_number_integer() && J.get<int64_t>() == 0) {
      Value = 0;
    } else if (J.is_number_integer() || J.is_number_float()) {
      Fail(Expected + ", got " + Describe(J));
    } else if (J.is_string()) {
      if (!ParseNumber(J.get<std::string>(), &Value)) {
        Fail(Expected + " (decimal or 0x-hex), got " + Describe(J));
      }
    } else {
      Fail(Expected + ", got " + Describe(J));
    }
    // Numbers and strings meet here, so "0x100" is refused for a byte just as 256 is.
    if (Value < Min || Value > Max) {
      Fail(Expected + ", got " + Describe(J));
    }
    return Value;
  }
  // The casts in these four lose nothing, since Number has already refused a value beyond the
  // type's maximum.
  uint8_t U8() const { return (uint8_t)Number(UINT8_MAX); }
  uint16_t U16() const { return (uint16_t)Number(UINT16_MAX); }
  uint32_t U32() const { return (uint32_t)Number(UINT32_MAX); }
  uint64_t U64() const { return Number(UINT64_MAX); }

  bool Bool() const {
    if (!J.is_boolean()) {
      Fail("expected true or false, got " + Describe(J));
    }
    return J.get<bool>();
  }
  // A string; none holds a NUL, which would cut a path or a name short where it is used.
  std::string String() const {
    if (!J.is_string()) {
      Fail("expected a string, got " + Describe(J));
    }
    const std::string &Text = J.get_ref<const std::string &>();
    if (Text.find('\0') != std::string::npos) {
      Fail("expected a string without NUL characters (\\u0000), got " + Describe(J));
    }
    return Text;
  }

  // A flags word: a number, or an array of bit names ("BITn" for unnamed bits).
  uint32_t Bits(const std::vector<BitName> &Names) const {
    if (!J.is_array()) {
      return U32();
    }
    // The named bits are combined with OR, so a name given twice has no further effect, and an
    // empty array gives 0.
    uint32_t Value = 0;
    for (const Node &Item : Items(32, "bit names")) {
      std::string Name = Item.String();
      bool Found = false;
      for (const BitName &Known : Names) {
        if (Name == Known.Name) {
          Value |= Known.Mask;
          Found = true;
        }
      }
      unsigned Bit = 0;
      if (!Found && Name.size() > 3 && Name.compare(0, 3, "BIT") == 0 &&
          Name.find_first_not_of("0123456789", 3) == std::string::npos &&
          (Bit = std::stoul(Name.substr(3))) < 32) {
        // Bit is below 32 here, which the shift needs: "BIT5" sets 0x20.
        Value |= 1u << Bit;
        Found = true;
      }
      if (!Found) {
        std::string List;
        for (const BitName &Known : Names) {
          List += (List.empty() ? "" : ", ") + std::string(Known.Name);
        }
        Item.Fail("unknown bit name " + Quoted(Name) + "; expected one of: " + List + ", or BIT0..BIT31");
      }
    }
    return Value;
  }

  // Bytes: one byte or an array of bytes.
  std::vector<uint8_t> Bytes() const {
    // A single number is short for an array of one byte. An empty array gives no bytes, and the
    // caller decides whether that will do.
    std::vector<uint8_t> Out;
    if (J.is_array()) {
      for (const Node &Item : Items(MAX_TABLE_SIZE, "bytes")) {
        Out.push_back(Item.U8());
      }
    } else {
      Out.push_back(U8());
    }
    return Out;
  }

  // Returns false for text that is not a whole number in decimal or 0x-hex, or that does not fit
  // 64 bits. Leading zeros do not mean octal: "010" is 10.
  static bool ParseNumber(const std::string &Text, uint64_t *Value) {
    // strtoull would skip a leading space and accept a sign, even turning "-1" into the largest
    // value, so these are refused first.
    if (Text.empty() || Text[0] == '-' || Text[0] == '+' || Text[0] == ' ') {
      return false;
    }
    bool IsHex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
    const char *Digits = IsHex ? Text.c_str() + 2 : Text.c_str();
    // Every character counts: a NUL inside the text ("845\u0000x") must not end it.
    size_t Count = Text.size() - (IsHex ? 2 : 0);
    if (Count == 0 || std::strspn(Digits, IsHex ? "0123456789abcdefABCDEF" : "0123456789") != Count) {
      return false;
    }
    // strtoull reports overflow through errno and does not reset it on success; without clearing
    // it here, an earlier error would make a good number fail.
    errno = 0;
    *Value = std::strtoull(Digits, nullptr, IsHex ? 16 : 10);
    return errno == 0;
  }

  const std::string &File;
  const json &J;
  std::string Path;
};

// nlohmann keeps the last of repeated keys; a board file may not repeat one. The check
// rides on the plain DOM parser's events: the library's callback parser rescans each
// array for discarded elements at every object's end, which is quadratic in the array.
// The parser's events also keep the path of each open object and array (an array counts
// its elements), so that a repeated key is named where it is. Each open level keeps its
// whole path, so the nesting is bounded before it is kept: a 2 MB file of a million
// brackets would otherwise hold paths of every length up to three million characters.
class DuplicateKeyParser : public nlohmann::detail::json_sax_dom_parser<json> {
public:
  // The base class is told to throw on errors. ParseJson ignores what sax_parse returns and
  // depends on the exception.
  DuplicateKeyParser(json &Result, const std::string &File)
      : nlohmann::detail::json_sax_dom_parser<json>(Result, true), File(File) {}
  bool start_object(size_t Length) {
    // Opening checks the nesting bound and works out the path while the parent is still the last
    // frame, so it has to finish before the new frame is pushed.
    Open.push_back({false, Opening(), 0, {}, {}});
    return json_sax_dom_parser::start_object(Length);
  }
  bool end_object() {
    Open.pop_back();
    return json_sax_dom_parser::end_object();
  }
  bool start_array(size_t Length) {
    Open.push_back({true, Opening(), 0, {}, {}});
    return json_sax_dom_parser::start_array(Length);
  }
  bool end_array() {
    Open.pop_back();
    return json_sax_dom_parser::end_array();
  }
  bool key(string_t &Key) {
    Frame &Object = Open.back();
    // The exception leaves through ParseJson untouched, because its handlers catch the JSON
    // library's own exception types and BoardFileError is none of them.
    if (!Object.Keys.insert(Key).second) {
      throw BoardFileError(File, MemberPath(Object.Path, Key),
                           "repeated key: " + Quoted(Key) + " appears twice in one object");
    }
    // Kept so that an object or array starting as this key's value can be given its path.
    Object.Key = Key;
    return json_sax_dom_parser::key(Key);
  }
  bool null() {
    Element();
    return json_sax_dom_parser::null();
  }
  bool boolean(bool Value) {
    Element();
    return json_sax_dom_parser::boolean(Value);
  }
  bool number_integer(number_integer_t Value) {
    Element();
    return json_sax_dom_parser::number_integer(Value);
  }
  bool number_unsigned(number_unsigned_t Value) {
    Element();
    return json_sax_dom_parser::number_unsigned(Value);
  }
  bool number_float(number_float_t Value, const string_t &Text) {
    Element();
    return json_sax_dom_parser::number_float(Value, Text);
  }
  bool string(string_t &Value) {
    Element();
    return json_sax_dom_parser::string(Value);
  }

private:
  // One open object or array. Path is the whole path from the root; Next serves arrays, while Key
  // and Keys serve objects. Keys exists to find a repetition and goes away when the object closes.
  struct Frame {
    bool Array;
    std::string Path;
    size_t Next;     // an array's next index
    std::string Key; // an object's current key
    std::set<std::string> Keys;
  };
  // A scalar value: the next element of an open array.
  void Element() {
    if (!Open.empty() && Open.back().Array) {
      // Scalars advance the index here, nested objects and arrays advance it in Starting. In [1,
      // {"a": 1, "a": 2}] the 1 moves Next to 1, so the object is $[1] and the repeated key is
      // reported at $[1].a.
      Open.back().Next++;
    }
  }
  // The path of an object or array that starts now, within the bound of nesting.
  std::string Opening() {
    // The test comes before the push, so exactly BOARD_FILE_MAX_DEPTH levels may be open and the
    // next one is refused.
    if (Open.size() == BOARD_FILE_MAX_DEPTH) {
      throw BoardFileError(File, Starting(),
                           "objects and arrays nest more than " + std::to_string(BOARD_FILE_MAX_DEPTH) +
                               " levels deep, the most a board file may (its own values lie 5 deep)");
    }
    return Starting();
  }
  std::string Starting() {
    if (Open.empty()) {
      return "$";
    }
    Frame &Parent = Open.back();
    return Parent.Array ? Parent.Path + "[" + std::to_string(Parent.Next++) + "]"
                        : MemberPath(Parent.Path, Parent.Key);
  }
  const std::string &File;
  std::vector<Frame> Open;
};

// Line and column of a byte offset of the text, counted from 1.
std::string LineAndColumn(const std::string &Text, size_t Offset) {
  size_t Line = 1, Column = 1;
  for (size_t I = 0; I < Offset && I < Text.size(); I++) {
    if (Text[I] == '\n') {
      Line++;
      Column = 1;
    } else {
      Column++;
    }
  }
  return "line " + std::to_string(Line) + ", column " + std::to_string(Column);
}

json ParseJson(const std::string &Text, const std::string &File) {
  // The parser takes a NUL for the end of its input, so "{}" and then a NUL and any bytes
  // would read as "{}". No NUL belongs in a board file: JSON spells one \u0000 in a string.
  size_t Nul = Text.find('\0');
  if (Nul != std::string::npos) {
    throw BoardFileError(File, "",
                         "a NUL byte at offset " + std::to_string(Nul) + " (" + LineAndColumn(Text, Nul) +
                             "): a board file is JSON text, and after its value only whitespace may follow");
  }
  json Document;
  DuplicateKeyParser Parser(Document, File);
  try {
    // The parser works strictly by default, so text after the first value is a syntax error.
    // Document is filled through the reference the parser object holds.
    json::sax_parse(Text, &Parser);
    return Document;
  } catch (const json::parse_error &Error) {
    // Line and column of the byte where parsing stopped.
    std::string What = Error.what();
    // The library's message has its own prefix and position. What follows its last ": " is kept,
    // since the position is worked out anew below.
    size_t Colon = What.rfind(": ");
    // The library counts bytes from 1 and LineAndColumn takes an offset from 0, hence the
    // subtraction; a count of 0 is left alone so that it does not wrap around.
    throw BoardFileError(File, "",
                         "JSON syntax error at " + LineAndColumn(Text, Error.byte > 0 ? Error.byte - 1 : 0) +
                             (Colon != std::string::npos ? ": " + What.substr(Colon + 2) : ""));
  } catch (const json::exception &Error) {
    // A number beyond a double's range ("1e999") is not a syntax error to the parser.
    std::string What = Error.what();
    // The library starts its messages with an identifier in brackets; the text after it is what a
    // reader of the board file can use.
    size_t Bracket = What.find("] ");
    throw BoardFileError(File, "",
                         "JSON value out of range: " +
                             (Bracket != std::string::npos ? What.substr(Bracket + 2) : What));
  }
}

// A key may be given once, and every spelling of a number is the same key: "845" and
// "0x34D" under pcd are one token. Remembers the path of each number's first spelling.
class NumberKeys {
public:
  explicit NumberKeys(std::string What) : What(std::move(What)) {}
  void Claim(uint64_t Value, const Node &At) {
    // emplace leaves an existing entry as it is, so First keeps the path of the first spelling and
    // the failure names both places.
    auto Earlier = First.emplace(Value, At.Path);
    if (!Earlier.second) {
      At.Fail("repeated key: the " + What + " " + std::to_string(Value) + " (" + Hex(Value) +
              ") is already given at " + Earlier.first->second + "; every spelling of a number is one key");
    }
  }

private:
  std::string What;
  std::map<uint64_t, std::string> First;
};

// The same for ranges of bytes (a byte map's offsets, configuration registers of any
// width): two keys that write one byte are one key given twice, whatever their spelling.
class ByteKeys {
public:
  explicit ByteKeys(std::string Rule = "every spelling of an offset is one key") : Rule(std::move(Rule)) {}
  // Offset and Length already lie inside the region; Why, when given, replaces the rule.
  void Claim(uint64_t Offset, uint64_t Length, const Node &At, const std::string &Why = "") {
    // An empty run of bytes writes nothing and so cannot clash with another key.
    if (Length == 0) {
      return;
    }
    // The stored ranges do not overlap one another, so looking at two neighbours is enough: the
    // first range starting at or after Offset, and the one before it. With 4..7 stored, a claim of
    // 2..5 meets the first kind, a claim of 6 the second.
    auto Next = Ranges.lower_bound(Offset);
    const Range *Overlap = nullptr;
    if (Next != Ranges.end() && Next->first - Offset < Length) {
      Overlap = &Next->second;
    } else if (Next != Ranges.begin() && std::prev(Next)->second.End > Offset) {
      Overlap = &std::prev(Next)->second;
    }
    if (Overlap != nullptr) {
      // The first byte both ranges write: for a stored 4..7, a claim of 2..5 gives max(2, 4) = 4
      // and a claim of 6 gives 6.
      uint64_t Byte = std::max(Offset, Overlap->Start);
      At.Fail("repeated key: the byte at offset " + std::to_string(Byte) + " (" + Hex(Byte) +
              ") is already written at " + Overlap->Path + "; " + (Why.empty() ? Rule : Why));
    }
    Ranges.emplace(Offset, Range{Offset, Offset + Length, At.Path});
  }

private:
  struct Range {
    // End is one past the last byte, so a range that starts at another's End does not overlap it.
    uint64_t Start, End;
    std::string Path;
  };
  std::map<uint64_t, Range> Ranges; // by start
  std::string Rule;
};

struct Location {
  uint8_t Bus, Device, Function;
  bool operator<(const Location &Other) const {
    return std::tie(Bus, Device, Function) < std::tie(Other.Bus, Other.Device, Other.Function);
  }
};

std::string LocationText(const Location &L) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "%02X:%02X.%u", L.Bus, L.Device, L.Function);
  return Text;
}

class BoardReader {
public:
  // B is the builder inside Out, so what the reader sets lands in the caller's BoardFile, which
  // must outlive the reader. Base is the folder that relative file names start from.
  BoardReader(BoardFile &Out, const std::string &BaseDirectory)
      : Out(Out), B(Out.Builder), Base(BaseDirectory) {}

  void Read(const Node &Root) {
    Root.Object({"description",
                 "platformFlags",
                 "mainTableBytes",
                 "systemTableRevision",
                 "protocols",
                 "dataAreaFill",
                 "sequence",
                 "functions",
                 "bridges",
                 "configTable",
                 "deviceTable",
                 "powerSteps",
                 "pciePorts",
                 "pciePortsEx",
                 "ssidDevices",
                 "ssidInherit",
                 "tables",
                 "mmio",
                 "pcd",
                 "cpuid",
                 "msr",
                 "acpiNames",
                 "gpe",
                 "romRequests",
                 "tscTable",
                 "qemu",
                 "acpiTables"});
    if (Root.Has("description")) {
      Out.Description = Root.Child("description").String();
    }
    // Shared by "mainTableBytes" and "platformFlags": both write the main table, and the common
    // record turns an overlap into an error instead of letting the later write win.
    ByteKeys MainTable;
    if (Root.Has("mainTableBytes")) {
      ReadMainTable(Root.Child("mainTableBytes"), MainTable);
    }
    if (Root.Has("platformFlags")) {
      uint32_t Flags = Root.Child("platformFlags").Bits(PlatformFlagNames());
      MainTable.Claim(offsetof(PLATFORM_MAIN_TABLE, PlatformFlags), sizeof(Flags),
                      Root.Child("platformFlags"),
                      "platformFlags is the main table's bytes " +
                          std::to_string(offsetof(PLATFORM_MAIN_TABLE, PlatformFlags)) + ".." +
                          std::to_string(offsetof(PLATFORM_MAIN_TABLE, PlatformFlags) + sizeof(Flags) - 1) +
                          "; give them one way");
      B.PlatformFlags(Flags);
    }
    if (Root.Has("systemTableRevision")) {
      ReadRevision(Root.Child("systemTableRevision"));
    }
    if (Root.Has("protocols")) {
      ReadProtocols(Root.Child("protocols"));
    }
    if (Root.Has("dataAreaFill")) {
      B.DataAreaFill(Root.Child("dataAreaFill").U8());
    }
    if (Root.Has("sequence")) {
      ReadSequence(Root.Child("sequence"));
    }
    if (Root.Has("qemu")) {
      for (const Node &Argument : Root.Child("qemu").Items(64, "QEMU arguments")) {
        Out.QemuArguments.push_back(Argument.String());
        if (std::string Problem = QemuArgumentProblem(Out.QemuArguments.back()); !Problem.empty()) {
          Argument.Fail(Problem);
        }
      }
    }
    if (Root.Has("acpiTables")) {
      ReadPlatformAcpiTables(Root.Child("acpiTables"));
    }
    ReadTopology(Root);
    // ReadConfigTable and ReadDeviceTable run even when their keys are absent, because a board has
    // both tables unless the file says null. They also come before "tables", whose entries replace
    // a table already there.
    ReadConfigTable(Root);
    ReadDeviceTable(Root);
    if (Root.Has("powerSteps")) {
      ReadPowerSteps(Root.Child("powerSteps"));
    }
    if (Root.Has("pciePorts")) {
      ReadPciePorts(Root.Child("pciePorts"), false);
    }
    if (Root.Has("pciePortsEx")) {
      ReadPciePorts(Root.Child("pciePortsEx"), true);
    }
    if (Root.Has("ssidDevices")) {
      ReadSsidDevices(Root.Child("ssidDevices"));
    }
    if (Root.Has("ssidInherit")) {
      ReadSsidInherit(Root.Child("ssidInherit"));
    }
    if (Root.Has("tables")) {
      ReadRawTables(Root.Child("tables"), Root);
    }
    if (Root.Has("mmio")) {
      ReadMmio(Root.Child("mmio"));
    }
    if (Root.Has("pcd")) {
      // PCD values pass four steps: the key must be a 32-bit number, a declared token, not given
      // before under another spelling, and its value must fit the PCD's type.
      NumberKeys Tokens("PCD token");
      for (auto &Member : Root.Child("pcd").Members("PCD tokens")) {
        uint64_t Token = 0;
        if (!Node::ParseNumber(Member.first, &Token) || Token > UINT32_MAX) {
          Member.second.Fail("expected a PCD token number as the key, got " + Quoted(Member.first));
        }
        // The platform's DSC declares the kit's PCDs and no others in its token space; EDK2's
        // PCD driver would refuse any other value, so a board cannot give one.
        if (std::none_of(std::begin(DISPLAY_PCDS), std::end(DISPLAY_PCDS),
                         [&](const DISPLAY_PCD &Pcd) { return Pcd.Token == Token; })) {
          Member.second.Fail("expected a PCD token the kit declares (" + PcdTokenList() + "), got " +
                             Quoted(Member.first));
        }
        Tokens.Claim(Token, Member.second);
        // EDK2's PCD driver takes a value of the PCD's own type only; none is cut to fit.
        const DISPLAY_PCD &Pcd = *std::find_if(std::begin(DISPLAY_PCDS), std::end(DISPLAY_PCDS),
                                               [&](const DISPLAY_PCD &P) { return P.Token == Token; });
        // The size decides the type and the largest value: 1 byte is a BOOLEAN and takes 0 or 1, 4
        // bytes take up to 0xFFFFFFFF, and other sizes are treated as UINT64.
        const char *Type = Pcd.Size == 1 ? "BOOLEAN" : Pcd.Size == 4 ? "UINT32" : "UINT64";
        uint64_t Max = Pcd.Size == 1 ? 1 : Pcd.Size == 4 ? UINT32_MAX : UINT64_MAX;
        uint64_t Value = Member.second.Number(0, Max,
                                              ", the values of the PCD's type " + std::string(Type) +
                                                  " (token " + std::to_string(Token) + ")");
        // The guard turns the builder's "full" error into one that names this token's path.
        Guard(Member.second, [&] { B.Pcd((uint32_t)Token, Value); });
      }
    }
    if (Root.Has("cpuid")) {
      NumberKeys Leaves("CPUID leaf");
      for (const Node &Leaf : Root.Child("cpuid").Items(BOARD_MAX_CPUID, "CPUID leaves")) {
        Leaf.Object({"leaf", "eax", "ebx", "ecx", "edx"});
        uint32_t Number = Leaf.Required("leaf").U32();
        Leaves.Claim(Number, Leaf.Child("leaf"));
        // A register left out, or given as null, is 0.
        B.Cpuid(Number, Leaf.Child("eax").IsNull() ? 0 : Leaf.Child("eax").U32(),
                Leaf.Child("ebx").IsNull() ? 0 : Leaf.Child("ebx").U32(),
                Leaf.Child("ecx").IsNull() ? 0 : Leaf.Child("ecx").U32(),
                Leaf.Child("edx").IsNull() ? 0 : Leaf.Child("edx").U32());
      }
    }
    if (Root.Has("msr")) {
      NumberKeys Indices("MSR");
      for (auto &Member : Root.Child("msr").Members("MSRs")) {
        uint64_t Index = 0;
        if (!Node::ParseNumber(Member.first, &Index) || Index > UINT32_MAX) {
          Member.second.Fail("expected an MSR number as the key, got " + Quoted(Member.first));
        }
        // "16" and "0x10" are one MSR; without this the file could give it two values.
        Indices.Claim(Index, Member.second);
        Guard(Member.second, [&] { B.Msr((uint32_t)Index, Member.second.U64()); });
      }
    }
    if (Root.Has("acpiNames")) {
      ReadAcpiNames(Root.Child("acpiNames"));
    }
    if (Root.Has("gpe")) {
      NumberKeys Sources("GPE source");
      for (auto &Member : Root.Child("gpe").Members("GPE numbers by source")) {
        uint64_t Source = 0;
        if (!Node::ParseNumber(Member.first, &Source) || Source > UINT8_MAX) {
          Member.second.Fail("expected a GPE source 0..255 as the key, got " + Quoted(Member.first));
        }
        Sources.Claim(Source, Member.second);
        B.Gpe((uint8_t)Source, Member.second.U8());
      }
    }
    if (Root.Has("romRequests")) {
      for (const Node &Request :
           Root.Child("romRequests").Items(BOARD_MAX_ROM_REQUESTS, "option-ROM requests")) {
        Request.Object({"bus", "device", "function", "pciAddress", "flags"});
        uint32_t Address = 0;
        if (Request.Has("pciAddress")) {
          // The two forms could disagree, so giving both is refused rather than ranking them.
          if (Request.Has("bus") || Request.Has("device") || Request.Has("function")) {
            Request.Fail("give either pciAddress or bus/device/function, not both");
          }
          Address = Request.Child("pciAddress").U32();
        } else {
          Location L = ReadLocation(Request);
          // Bus goes to bit 20, device to bit 15 and function to bit 12: 00:08.1 becomes 0x40000 +
          // 0x1000 = 0x41000.
          Address = BoardBuilder::RomRequestAddress(L.Bus, L.Device, L.Function);
        }
        uint8_t Flags = Request.Has("flags") ? Request.Child("flags").U8() : OPTION_ROM_REQUEST_ACT;
        B.RomRequest(Address, Flags);
      }
    }
    if (Root.Has("tscTable")) {
      Node Tsc = Root.Child("tscTable");
      Tsc.Object({"tscFrequency", "pstateDefinition", "currentPstate", "powerFeatures"});
      // The record starts zeroed and fields left out are 0; an empty object therefore still gives
      // the board a table, one of zeros.
      TSC_FREQUENCY_RECORD Record{};
      Record.TscFrequency = Tsc.Has("tscFrequency") ? Tsc.Child("tscFrequency").U64() : 0;
      Record.PstateDefinition = Tsc.Has("pstateDefinition") ? Tsc.Child("pstateDefinition").U64() : 0;
      Record.CurrentPstate = Tsc.Has("currentPstate") ? Tsc.Child("currentPstate").U32() : 0;
      Record.PowerFeatures = Tsc.Has("powerFeatures") ? Tsc.Child("powerFeatures").U32() : 0;
      B.TscTable(Record);
    }
  }

private:
  // The builder's capacity errors, placed at the value that overflowed.
  void Guard(const Node &At, const std::function<void()> &Step) {
    // std::length_error alone is caught, so a BoardFileError thrown inside Step keeps its own,
    // more precise path.
    try {
      Step();
    } catch (const std::length_error &Error) {
      At.Fail(std::string("the board model holds no more: ") + Error.what());
    }
  }

  void ReadMainTable(const Node &Bytes, ByteKeys &Written) {
    for (auto &Member : Bytes.Members("bytes by offset")) {
      uint64_t Offset = 0;
      std::vector<uint8_t> Values = Member.second.Bytes();
      // The key is parsed before Offset is used in the range test; the order of the two conditions
      // matters. An entry "0x10": [1, 2] writes bytes 0x10 and 0x11.
      if (!Node::ParseNumber(Member.first, &Offset) ||
          !RangeInside(Offset, Values.size(), BOARD_MAIN_TABLE_SIZE)) {
        Member.second.Fail("expected an offset with its bytes inside the " +
                           std::to_string(BOARD_MAIN_TABLE_SIZE) + "-byte main table, got offset " +
                           Quoted(Member.first));
      }
      Written.Claim(Offset, Values.size(), Member.second);
      std::memcpy(B.Header().MainTable + Offset, Values.data(), Values.size());
    }
  }

  // The system table's revision is (major << 16) | minor, the minor revision a decimal
  // 0..99 of two digits: 2.70 is 70, 2.3.1 is 31. So "2.7" is 2.70 as UEFI names it,
  // "2.3.1" is 2.31, and a minor of three digits is none.
  void ReadRevision(const Node &Revision) {
    // Text with a dot is a version; a number, or text without a dot, is taken as the encoded word.
    // "2.70" and "2.7" both give 2 << 16 | 70 = 0x20046, and "2.3.1" gives 2 << 16 | 31 = 0x2001F.
    if (Revision.IsString() && Revision.String().find('.') != std::string::npos) {
      std::string Text = Revision.String();
      size_t Dot = Text.find('.');
      std::string Major = Text.substr(0, Dot), Minor = Text.substr(Dot + 1);
      if (Minor.size() == 3 && Minor[1] == '.') {
        Minor.erase(1, 1); // "3.1": the minor and its update, one digit each
      } else if (Minor.size() == 1) {
        Minor += '0';
      }
      auto Decimal = [](const std::string &Digits, size_t Most) {
        return !Digits.empty() && Digits.size() <= Most &&
               Digits.find_first_not_of("0123456789") == std::string::npos;
      };
      // The digits and their count are checked before std::stoul runs, so it can neither throw nor
      // overflow. Five digits still allow 99999, hence the separate test against 65535.
      if (!Decimal(Major, 5) || std::stoul(Major) > UINT16_MAX || !Decimal(Minor, 2)) {
        Revision.Fail(
            "expected a revision \"MAJOR.MINOR\" such as \"2.70\" or \"2.7\" (a minor of one or two "
            "decimal digits, or \"2.3.1\"), or a number, got " +
            Describe(Revision.J));
      }
      B.Revision((uint32_t)(std::stoul(Major) << 16 | std::stoul(Minor)));
      return;
    }
    B.Revision(Revision.U32());
  }

  void ReadProtocols(const Node &Protocols) {
    Protocols.Object({"platformTable", "pcd", "efiPcd", "debugPrint", "dataArea", "mainTable"});
    static const std::pair<const char *, uint32_t> Bits[] = {{"platformTable", BOARD_HAS_PLATFORM_TABLE},
                                                             {"pcd", BOARD_HAS_PCD},
                                                             {"efiPcd", BOARD_HAS_EFI_PCD},
                                                             {"debugPrint", BOARD_HAS_DEBUG_PRINT},
                                                             {"dataArea", BOARD_HAS_DATA_AREA}};
    // Starts from the builder's present mask, so a protocol the file does not mention keeps its
    // setting. Unlike the other bits, the one for "mainTable" marks an absence: true clears it.
    uint32_t Mask = B.Header().Protocols;
    for (auto &Bit : Bits) {
      if (Protocols.Has(Bit.first)) {
        Mask = Protocols.Child(Bit.first).Bool() ? (Mask | Bit.second) : (Mask & ~Bit.second);
      }
    }
    // The protocol's MainTable pointer: a platform may give none.
    if (Protocols.Has("mainTable")) {
      Mask =
          Protocols.Child("mainTable").Bool() ? (Mask & ~BOARD_NO_MAIN_TABLE) : (Mask | BOARD_NO_MAIN_TABLE);
    }
    B.Protocols(Mask);
  }

  void ReadSequence(const Node &Sequence) {
    std::vector<BOARD_STEP> Steps;
    std::string List;
    for (auto &Known : StepNames()) {
      List += (List.empty() ? "" : ", ") + std::string(Known.second);
    }
    for (const Node &Item : Sequence.Items(BOARD_MAX_STEPS, "boot steps")) {
      std::string Name = Item.String();
      // BoardStepEnd doubles as "no such name" while the list of names is searched.
      BOARD_STEP Step = BoardStepEnd;
      for (auto &Known : StepNames()) {
        if (Name == Known.second) {
          Step = Known.first;
        }
      }
      if (Step == BoardStepEnd) {
        Item.Fail("unknown boot step " + Quoted(Name) + "; expected one of: " + List);
      }
      for (BOARD_STEP Earlier : Steps) {
        if (Earlier == Step) {
          Item.Fail("the step " + Quoted(Name) + " appears twice; each step happens once in a boot");
        }
      }
      Steps.push_back(Step);
    }
    bool Loads = false;
    for (BOARD_STEP Step : Steps) {
      Loads = Loads || Step == BoardStepLoadDriver;
    }
    if (!Loads) {
      // An empty array ends here too, since it holds no loadDriver step.
      Sequence.Fail("the sequence never loads the driver; expected \"loadDriver\" among its steps");
    }
    B.Sequence(Steps);
  }

  // Bus, device and function are all required, with the ranges PCI gives them: 0..255, 0..31 and
  // 0..7. The message of a failure points at the single number that is wrong.
  Location ReadLocation(const Node &At) {
    Location L{};
    L.Bus = At.Required("bus").U8();
    L.Device = (uint8_t)At.Required("device").Number(MAX_DEVICE);
    L.Function = (uint8_t)At.Required("function").Number(MAX_FUNCTION);
    return L;
  }

  // Functions and bridges: where each is, what its header says, and that the buses
  // form a tree the scan can walk. A function whose configuration makes it a bridge
  // (class 0x0604, which the scan follows, or a type-1 header) is held to the same rules
  // as an entry of "bridges".
  void ReadTopology(const Node &Root) {
    // The work goes in stages: collect and check both lists, write the plain functions, find the
    // bridges among them from their configuration, settle the subordinate buses, check that each
    // bus can be reached, and write the entries of "bridges" last, since they need the settled
    // numbers.
    struct BridgeInfo {
      Location Where;
      uint8_t Secondary;
      int Subordinate; // -1: not given
      std::string Path;
    };
    std::vector<BridgeInfo> Bridges;
    // One map serves both lists, so a bridge cannot share an address with a plain function either.
    std::map<Location, std::string> Seen; // path of the first definition
    auto Claim = [&](const Location &L, const Node &At) {
      auto Earlier = Seen.find(L);
      if (Earlier != Seen.end()) {
        At.Fail("the PCI function " + LocationText(L) + " is already defined at " + Earlier->second);
      }
      Seen[L] = At.Path;
    };
    // SecondaryAt and SubordinateAt are where each number was given; Kind names the bridge.
    auto CheckBridge = [&](const BridgeInfo &Info, const Node &SecondaryAt, const Node &SubordinateAt,
                           const std::string &Kind) {
      // Bus numbers must grow on the way down. This rules out loops, and it is what makes the
      // reachability test further down sufficient.
      if (Info.Secondary <= Info.Where.Bus) {
        SecondaryAt.Fail(Kind + " on bus " + std::to_string(Info.Where.Bus) +
                         " needs a secondary bus above its own, got " + std::to_string(Info.Secondary));
      }
      if (Info.Subordinate >= 0 && Info.Subordinate < Info.Secondary) {
        SubordinateAt.Fail("expected a subordinate bus of at least the secondary bus " +
                           std::to_string(Info.Secondary) + ", got " + std::to_string(Info.Subordinate));
      }
      // A bus hangs below one bridge. Callers add Info to Bridges after this check, so a bridge is
      // not compared with itself.
      for (const BridgeInfo &Other : Bridges) {
        if (Other.Secondary == Info.Secondary) {
          SecondaryAt.Fail("bus " + std::to_string(Info.Secondary) +
                           " is already the secondary bus of the bridge at " + Other.Path);
        }
      }
    };
    std::vector<std::pair<Location, Node>> Functions;
    if (Root.Has("functions")) {
      for (const Node &F : Root.Child("functions").Items(BOARD_MAX_FUNCTIONS, "PCI functions")) {
        F.Object({"bus", "device", "function", "vendor", "deviceId", "class", "revision", "pciIo",
                  "realDevice", "config", "config16", "config32", "rom"});
        Location L = ReadLocation(F);
        Claim(L, F);
        Functions.emplace_back(L, F);
      }
    }
    size_t FunctionEntries = Functions.size();
    if (Root.Has("bridges")) {
      for (const Node &F : Root.Child("bridges").Items(BOARD_MAX_FUNCTIONS, "bridges")) {
        F.Object({"bus", "device", "function", "vendor", "deviceId", "secondary", "subordinate", "pciIo",
                  "realDevice", "config", "config16", "config32", "rom"});
        Location L = ReadLocation(F);
        Claim(L, F);
        // -1 stands for a subordinate bus that was not given; it is computed later from the
        // bridges below.
        BridgeInfo Info{L, F.Required("secondary").U8(), -1, F.Path};
        if (F.Has("subordinate")) {
          Info.Subordinate = F.Child("subordinate").U8();
        }
        CheckBridge(Info, F.Child("secondary"), F.Child("subordinate"), "a bridge");
        Bridges.push_back(Info);
        Functions.emplace_back(L, F);
      }
    }
    // Bridges found among the plain functions are appended after this point, so the final loop
    // stops at this count and the pairing of the two lists by index stays right.
    size_t BridgeEntries = Bridges.size();
    // Each list was bounded on its own; together they could still exceed what the image holds.
    if (Functions.size() > BOARD_MAX_FUNCTIONS) {
      Root.Fail("expected at most " + std::to_string(BOARD_MAX_FUNCTIONS) +
                " PCI functions and bridges together, got " + std::to_string(Functions.size()));
    }
    // The plain functions first (in order, so the image lists them as before), then the
    // bridges their configuration makes.
    for (size_t I = 0; I < FunctionEntries; I++) {
      WriteFunction(Functions[I].second, Functions[I].first, nullptr);
    }
    for (size_t I = 0; I < FunctionEntries; I++) {
      const Location &L = Functions[I].first;
      // The bytes are read back from the builder because the class and header type may come from
      // "class", "config", "config16" or "config32" alike.
      const uint8_t *Config = B.Function(L.Bus, L.Device, L.Function).Config;
      // The word is stored low byte first: 04 then 06 reads as 0x0604.
      uint16_t Class = (uint16_t)(Config[PCI_CLASS_WORD_OFFSET] | Config[PCI_CLASS_WORD_OFFSET + 1] << 8);
      if (Class != PCI_CLASS_BRIDGE_P2P &&
          (Config[PCI_HEADER_TYPE_OFFSET] & PCI_HEADER_LAYOUT_MASK) != PCI_HEADER_TYPE_BRIDGE) {
        continue;
      }
      // A zero here is taken as "not given", like a missing "subordinate" in an entry of
      // "bridges".
      uint8_t Below = Config[PCI_BRIDGE_SUBORDINATE_BUS_OFFSET];
      BridgeInfo Info{L, Config[PCI_BRIDGE_SECONDARY_BUS_OFFSET], Below != 0 ? Below : -1,
                      Functions[I].second.Path};
      CheckBridge(
          Info, Functions[I].second, Functions[I].second,
          "a function that is a bridge (class 0x0604 or header type 1, secondary bus in configuration "
          "byte 0x19)");
      Bridges.push_back(Info);
    }
    // Subordinate bus defaults to the highest bus below the bridge.
    std::vector<uint8_t> Subordinate(Bridges.size());
    for (size_t I = 0; I < Bridges.size(); I++) {
      Subordinate[I] = Bridges[I].Subordinate >= 0 ? (uint8_t)Bridges[I].Subordinate : Bridges[I].Secondary;
    }
    // Repeats until nothing changes, so that numbers travel up through several levels. With bridge
    // A on bus 0 leading to bus 1 and bridge B on bus 1 leading to bus 2, the start is 1 and 2; A
    // contains bus 1, so it takes B's 2. Values grow and end at 255 at the latest, so the loop
    // stops.
    for (bool Changed = true; Changed;) {
      Changed = false;
      for (size_t I = 0; I < Bridges.size(); I++) {
        for (size_t J = 0; J < Bridges.size(); J++) {
          uint8_t Bus = Bridges[J].Where.Bus;
          // A subordinate bus given in the file is left as it is, even when a bridge below reaches
          // further.
          if (I != J && Bridges[I].Subordinate < 0 && Bus >= Bridges[I].Secondary && Bus <= Subordinate[I] &&
              Subordinate[J] > Subordinate[I]) {
            Subordinate[I] = Subordinate[J];
            Changed = true;
          }
        }
      }
    }
    // Every bus but 0 must be reached through a bridge.
    for (auto &F : Functions) {
      uint8_t Bus = F.first.Bus;
      if (Bus == 0) {
        continue;
      }
      // Functions includes the bridge entries, so a bridge's own bus is tested as well. As a
      // secondary bus is higher than the bus its bridge sits on, following the bridges upwards
      // ends at bus 0.
      bool Reached = false;
      for (const BridgeInfo &Bridge : Bridges) {
        Reached = Reached || Bridge.Secondary == Bus;
      }
      if (!Reached) {
        F.second.Child("bus").Fail("no bridge has bus " + std::to_string(Bus) +
                                   " as its secondary bus, so the function " + LocationText(F.first) +
                                   " cannot be reached");
      }
    }
    for (size_t I = 0; I < BridgeEntries; I++) {
      const Node &At = Functions[FunctionEntries + I].second;
      const Location &L = Functions[FunctionEntries + I].first;
      // The settled subordinate bus is written for entries of "bridges" alone; a plain function
      // that turned out to be a bridge keeps the bytes the file gave it.
      uint8_t Buses[2] = {Bridges[I].Secondary, Subordinate[I]};
      WriteFunction(At, L, Buses);
      // Configuration bytes are written last: one that moved the secondary bus would
      // bypass every check above.
      uint8_t Written = B.Function(L.Bus, L.Device, L.Function).Config[PCI_BRIDGE_SECONDARY_BUS_OFFSET];
      if (Written != Bridges[I].Secondary) {
        At.Child("secondary")
            .Fail("the configuration bytes set the secondary bus (byte 0x19) to " + std::to_string(Written) +
                  ", not to this " + std::to_string(Bridges[I].Secondary) + "; give it once");
      }
    }
  }

  // One function's header, configuration bytes and ROM; Buses (secondary, subordinate)
  // for an entry of "bridges", nullptr for a plain function.
  void WriteFunction(const Node &At, const Location &L, const uint8_t *Buses) {
    // The order of writing is the order of precedence: header fields first, then the configuration
    // bytes, which may replace them. The ROM comes last because its default IDs are read from the
    // finished bytes.
    BOARD_PCI_FUNCTION &Pci = B.Function(L.Bus, L.Device, L.Function);
    if (Buses != nullptr) {
      B.Bridge(L.Bus, L.Device, L.Function, At.Has("vendor") ? At.Child("vendor").U16() : 0x1022, Buses[0],
               Buses[1]);
    } else {
      // "vendor" is required for a plain function, while an entry of "bridges" has a default for
      // it.
      B.Config16(L.Bus, L.Device, L.Function, 0x00, At.Required("vendor").U16());
      if (At.Has("class")) {
        B.Config16(L.Bus, L.Device, L.Function, PCI_CLASS_WORD_OFFSET, At.Child("class").U16());
      }
    }
    if (At.Has("deviceId")) {
      B.Config16(L.Bus, L.Device, L.Function, 0x02, At.Child("deviceId").U16());
    }
    if (At.Has("revision")) {
      B.Config8(L.Bus, L.Device, L.Function, 0x08, At.Child("revision").U8());
    }
    // B.Function creates the function with a PCI I/O handle, so the flag has to be cleared for
    // false and needs nothing for true.
    if (At.Has("pciIo") && !At.Child("pciIo").Bool()) {
      Pci.Flags &= (uint8_t)~BOARD_PCI_HAS_PCI_IO;
    }
    if (At.Has("realDevice") && At.Child("realDevice").Bool()) {
      Pci.Flags |= BOARD_PCI_REAL_DEVICE;
    }
    // One record covers all three widths: a "config32" register at 0x10 holds bytes 0x10..0x13, so
    // a "config" byte at 0x11 is refused as a repetition.
    ByteKeys Written;
    ReadConfigBytes(At, L, "config", 1, Written);
    ReadConfigBytes(At, L, "config16", 2, Written);
    ReadConfigBytes(At, L, "config32", 4, Written);
    WarnFieldsOverwritten(At, Pci.Config);
    if (At.Has("rom")) {
      ReadRom(At.Child("rom"), L, Pci);
    }
  }

  // The import writes a function's IDs both as fields and among its configuration bytes,
  // which are written last; where the two disagree, the bytes are what the board holds.
  void WarnFieldsOverwritten(const Node &At, const uint8_t *Config) {
    static const struct {
      const char *Key;
      uint16_t Offset;
      unsigned Width;
    } Fields[] = {{"vendor", 0x00, 2}, {"deviceId", 0x02, 2}, {"revision", 0x08, 1}, {"class", 0x0A, 2}};
    for (const auto &F : Fields) {
      // Without configuration bytes nothing can have replaced the field, so there is nothing to
      // compare.
      if (!At.Has(F.Key) || !(At.Has("config") || At.Has("config16") || At.Has("config32"))) {
        continue;
      }
      uint64_t Given = At.Child(F.Key).Number(F.Width == 1 ? UINT8_MAX : UINT16_MAX);
      // Reads the value back low byte first. With "class" 0x0300 and the bytes 80 03 at 0x0A, Held
      // is 0x0380 and the warning shows both.
      uint64_t Held = Config[F.Offset] | (F.Width == 2 ? (uint64_t)Config[F.Offset + 1] << 8 : 0);
      if (Given == Held) {
        continue;
      }
      Out.Warnings.push_back({"config-overrides-field", At.ChildPath(F.Key),
                              std::string(F.Key) + " says " + Hex(Given) +
                                  ", but the function's configuration bytes at " + Hex(F.Offset) + " say " +
                                  Hex(Held) + ", which the board holds (they are written after the fields)",
                              "give the value once, or make the field and the configuration bytes agree"});
    }
  }

  void ReadConfigBytes(const Node &At, const Location &L, const char *Key, unsigned Width,
                       ByteKeys &Written) {
    if (!At.Has(Key)) {
      return;
    }
    for (auto &Member : At.Child(Key).Members("configuration registers by offset")) {
      uint64_t Offset = 0;
      std::vector<uint64_t> Values;
      // A single value stands for a list of one. In a list the values fill consecutive registers:
      // under "config16" two values at 0x2C go to 0x2C and 0x2E.
      if (Member.second.IsArray()) {
        for (const Node &Item : Member.second.Items(BOARD_CONFIG_SPACE_SIZE, "values")) {
          Values.push_back(Item.Number(Width == 4 ? UINT32_MAX : (1ull << (8 * Width)) - 1));
        }
      } else {
        Values.push_back(Member.second.Number(Width == 4 ? UINT32_MAX : (1ull << (8 * Width)) - 1));
      }
      // The offset must be a multiple of the width, and the whole run must end inside the
      // configuration space, so the cast of Register to 16 bits below loses nothing.
      if (!Node::ParseNumber(Member.first, &Offset) || Offset % Width != 0 ||
          !ArrayInside(Offset, Values.size(), Width, BOARD_CONFIG_SPACE_SIZE)) {
        Member.second.Fail("expected a register offset" +
                           std::string(Width > 1 ? " aligned to " + std::to_string(Width) : "") +
                           " with its values inside the " + std::to_string(BOARD_CONFIG_SPACE_SIZE) +
                           "-byte configuration space, got offset " + Quoted(Member.first));
      }
      Written.Claim(Offset, Values.size() * Width, Member.second);
      for (size_t I = 0; I < Values.size(); I++) {
        uint16_t Register = (uint16_t)(Offset + I * Width);
        if (Width == 1) {
          B.Config8(L.Bus, L.Device, L.Function, Register, (uint8_t)Values[I]);
        } else if (Width == 2) {
          B.Config16(L.Bus, L.Device, L.Function, Register, (uint16_t)Values[I]);
        } else {
          B.Config32(L.Bus, L.Device, L.Function, Register, (uint32_t)Values[I]);
        }
      }
    }
  }

  // The platform's own tables (AcpiTables.h): a file or folder, or a list of them.
  void ReadPlatformAcpiTables(const Node &At) {
    // A lone path is handled as a list of one, so both forms share the code below.
    std::vector<Node> Items = At.IsArray() ? At.Items(ACPI_MAX_TABLES, "table files") : std::vector<Node>{At};
    for (const Node &Item : Items) {
      std::string Name = Item.String();
      if (Name.empty()) {
        Item.Fail(
            "an empty path: name the acpidump file, the table file or the folder of tables (the board's "
            "own folder is \".\")");
      }
      std::string Full = !Name.empty() && Name[0] == '/' ? Name : Base + "/" + Name;
      // The tables of this item are those from First on; the renaming below must leave those of
      // earlier items alone.
      size_t First = Out.AcpiTables.size();
      std::string Problem = ReadAcpiTables(Full, &Out.AcpiTables);
      if (!Problem.empty()) {
        Item.Fail("cannot use the ACPI tables " + Full + ": " + Problem);
      }
      // Named as the board file names them, so a report does not depend on where it lies.
      for (size_t I = First; I < Out.AcpiTables.size(); I++) {
        std::string &Source = Out.AcpiTables[I].Source;
        // The full path at the front is replaced by the name from the board file: with the base
        // folder "boards", "boards/dump.txt, table 3 (SSDT)" becomes "dump.txt, table 3 (SSDT)".
        Source = Source.compare(0, Full.size(), Full) == 0 ? Name + Source.substr(Full.size()) : Source;
      }
    }
    std::vector<const AcpiTable *> Ordered;
    // The set is judged after the last item, because the DSDT and the SSDTs may come from
    // different files. An empty list fails here, as it holds no tables.
    std::string Problem = NamespaceTables(Out.AcpiTables, &Ordered);
    if (!Problem.empty()) {
      At.Fail(Problem);
    }
    std::string Driver;
    for (const AcpiTable &T : Out.AcpiTables) {
      Driver += IsDriverTable(T) ? (Driver.empty() ? "" : ", ") + TableName(T) : "";
    }
    // A warning and not an error: the board stays usable, but the results need to be read with
    // these tables in mind.
    if (!Driver.empty()) {
      Out.Warnings.push_back(
          {"acpi-tables-hold-driver-tables", At.Path,
           "the platform's tables hold tables this driver installs, its output from an earlier boot: " +
               ShownText(Driver) +
               "; this boot's tables load on top of them: one the same byte for byte is refused as already "
               "loaded (by ACPICA as by the operating system) and so not judged, any other collides with "
               "them name by name",
           "take the dump again with ./boot import --acpidump (which leaves them out), or remove them from "
           "the "
           "tables"});
    }
  }

  void ReadRom(const Node &Rom, const Location &L, const BOARD_PCI_FUNCTION &Pci) {
    Rom.Object({"file", "units", "vendor", "deviceId", "size", "reportedSize"});
    std::vector<uint8_t> Image;
    if (Rom.Has("file")) {
      // These keys describe a ROM to be generated. Beside a file they would have no effect, so
      // they are refused instead of being ignored.
      for (const char *Other : {"units", "vendor", "deviceId", "size"}) {
        if (Rom.Has(Other)) {
          Rom.Child(Other).Fail("a ROM read from a file takes no \"" + std::string(Other) + "\"");
        }
      }
      std::string Name = Rom.Child("file").String();
      std::string Full = !Name.empty() && Name[0] == '/' ? Name : Base + "/" + Name;
      std::string Problem = ReadBoundedFile(
          Full, MAX_ROM_SIZE, "an option-ROM file (the most a PCI expansion-ROM BAR decodes)", &Image);
      if (!Problem.empty()) {
        Rom.Child("file").Fail("cannot read the option-ROM file " + CutPath(Full) + ": " + Problem);
      }
      WarnOutsideFolder(Rom.Child("file"), Name, Full);
    } else {
      uint16_t Vendor, Device;
      // The generated ROM takes the function's own IDs unless the file gives others, so it matches
      // its device by default. They are copied from the finished configuration bytes.
      std::memcpy(&Vendor, Pci.Config + 0x00, 2);
      std::memcpy(&Device, Pci.Config + 0x02, 2);
      // The count is held in one byte and zero is refused: 1 to 255 units, that is 512 to 130560
      // bytes.
      uint8_t Units = (uint8_t)Rom.Required("units").Number(1, UINT8_MAX, " units of 512 bytes");
      Vendor = Rom.Has("vendor") ? Rom.Child("vendor").U16() : Vendor;
      Device = Rom.Has("deviceId") ? Rom.Child("deviceId").U16() : Device;
      // A size left out is passed as 0, the default of MakeRom's own parameter.
      size_t Size = Rom.Has("size") ? (size_t)Rom.Child("size").Number(
                                          0x60, MAX_ROM_SIZE, " bytes (at least the ROM header and PCI data)")
                                    : 0;
      Image = BoardBuilder::MakeRom(Vendor, Device, Units, Size);
    }
    // UINT64_MAX tells the builder to report the image's length. A file cannot give that value
    // itself, since a reported size above the image's length is refused next.
    uint64_t Reported = Rom.Has("reportedSize") ? Rom.Child("reportedSize").U64() : UINT64_MAX;
    // PCI I/O's RomImage holds RomSize bytes: a larger size describes no platform.
    if (Rom.Has("reportedSize") && Reported > Image.size()) {
      Rom.Child("reportedSize")
          .Fail("expected at most the image's " + std::to_string(Image.size()) +
                " bytes (PCI I/O's RomImage holds RomSize bytes), got " + std::to_string(Reported));
    }
    B.Rom(L.Bus, L.Device, L.Function, Image, Reported);
  }

  // "$A80": present by default with both GPE sources set to none; null removes it.
  void ReadConfigTable(const Node &Root) {
    // Three cases: null gives no table, a missing key gives the default table, and an object gives
    // the default table with its fields written over it.
    if (Root.Has("configTable") && Root.Child("configTable").IsNull()) {
      return;
    }
    B.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, OvtpGpeSource), CONFIG_GPE_NONE);
    B.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, CnevGpeSource), CONFIG_GPE_NONE);
    if (!Root.Has("configTable")) {
      return;
    }
    Node Config = Root.Child("configTable");
    if (!Config.IsObject()) {
      Config.Fail("expected an object of fields, or null for no table, got " + Describe(Config.J));
    }
    // This is a reference into the builder's list of tables. Adding another table could move that
    // list's elements, so none may be added while Table is in use.
    std::vector<uint8_t> &Table = B.Table(DISPLAY_CONFIG_TABLE_SIGNATURE, sizeof(DISPLAY_CONFIG_TABLE));
    // A field and an offset of "bytes" that write one byte are one key given twice.
    ByteKeys Written("a field's name and every spelling of an offset under \"bytes\" are one key");
    for (auto &Member : Config.Members("fields")) {
      const std::string &Key = Member.first;
      const Node &Value = Member.second;
      if (Key == "size") {
        Table.resize((size_t)Value.Number(16, MAX_TABLE_SIZE, " bytes (at least the table's header)"), 0);
        continue;
      }
      if (Key == "bytes") {
        continue; // after the size is known
      }
      const ConfigField *Field = nullptr;
      for (const ConfigField &Known : ConfigFields()) {
        if (Key == Known.Name) {
          Field = &Known;
        }
      }
      if (Field == nullptr) {
        std::string List;
        for (const ConfigField &Known : ConfigFields()) {
          List += std::string(", ") + Known.Name;
        }
        Value.Fail("unknown key " + Quoted(Key) + "; expected size, bytes" + List);
      }
      std::vector<uint8_t> Bytes;
      // A field of several bytes may be given as text or as an array of bytes, and must fill the
      // field exactly; nothing is padded or cut. Characters matters for the wording of the message
      // alone.
      if (Field->Count > 1) {
        bool Characters = Value.IsString();
        if (Characters) {
          std::string Text = Value.String();
          Bytes.assign(Text.begin(), Text.end());
        } else {
          Bytes = Value.Bytes();
        }
        if (Field->Offset == offsetof(DISPLAY_CONFIG_TABLE, MuxHardwareId)) {
          CheckAmlString(Value, Bytes, Field->Count);
        }
        if (Bytes.size() != Field->Count) {
          Value.Fail("expected " + std::to_string(Field->Count) +
                     (Characters ? " characters, got " : " bytes, got ") + std::to_string(Bytes.size()));
        }
      } else {
        // Options may be given by bit names, which Bits collects in 32 bits, so its limit of one
        // byte needs a test of its own. The other fields are limited by their width: 2 bytes give
        // (1 << 16) - 1 = 65535.
        uint64_t Number = Key == "Options" ? Value.Bits(ConfigOptionNames()) : 0;
        if (Key != "Options") {
          Number = Value.Number(Field->Width == 4 ? UINT32_MAX : (1ull << (8 * Field->Width)) - 1);
        } else if (Number > UINT8_MAX) {
          Value.Fail("expected bits of one byte, got " + Hex(Number));
        }
        // Splits the number into bytes, lowest first: 0x1234 in a field of width 2 becomes 34 12.
        for (uint32_t I = 0; I < Field->Width; I++) {
          Bytes.push_back((uint8_t)(Number >> (8 * I)));
        }
      }
      if (!RangeInside(Field->Offset, Bytes.size(), Table.size())) {
        Value.Fail("the field lies beyond the table's " + std::to_string(Table.size()) + " bytes");
      }
      // The claim comes before the copy, so a clash is reported and no byte is written twice.
      Written.Claim(Field->Offset, Bytes.size(), Value);
      std::memcpy(&Table[Field->Offset], Bytes.data(), Bytes.size());
    }
    if (Config.Has("bytes")) {
      PatchBytes(Config.Child("bytes"), Table, Written);
    }
  }

  // The driver copies MuxHardwareId over the characters of a string in KTBSMMUX: an AML
  // string holds ASCII 0x01..0x7F and ends at a NUL. A NUL is taken (the table still
  // parses; the report warns that the ID cannot match), a byte above 0x7F is not: the
  // table would no longer parse. A string's characters are counted in bytes.
  static void CheckAmlString(const Node &Value, const std::vector<uint8_t> &Bytes, size_t Count) {
    // Text arrives as UTF-8, so an accented letter takes two bytes above 0x7F and is refused at
    // the first of them, even if the byte count would fit.
    for (size_t I = 0; I < Bytes.size(); I++) {
      if (Bytes[I] > 0x7F) {
        Value.Fail("expected " + std::to_string(Count) +
                   " bytes of ASCII (0x00..0x7F: the driver copies them into an AML string, which holds no "
                   "other byte), got the byte " +
                   Hex(Bytes[I]) + " at byte " + std::to_string(I) + " of " + Describe(Value.J));
      }
    }
  }

  // Writes runs of bytes at the given offsets without changing the table's size. Written may
  // already hold named fields of the same table, which the configuration table uses to catch a
  // byte given both ways.
  void PatchBytes(const Node &Bytes, std::vector<uint8_t> &Table, ByteKeys &Written) {
    for (auto &Member : Bytes.Members("bytes by offset")) {
      uint64_t Offset = 0;
      std::vector<uint8_t> Values = Member.second.Bytes();
      if (!Node::ParseNumber(Member.first, &Offset) || !RangeInside(Offset, Values.size(), Table.size())) {
        Member.second.Fail("expected an offset with its bytes inside the table's " +
                           std::to_string(Table.size()) + " bytes, got offset " + Quoted(Member.first));
      }
      Written.Claim(Offset, Values.size(), Member.second);
      std::memcpy(Table.data() + Offset, Values.data(), Values.size());
    }
  }

  // A ROM kept elsewhere is read (a firmware engineer may keep ROMs anywhere), but one
  // that leaves the board's folder, by "..", an absolute path or a symlink, is named with
  // where it resolved to: its bytes go into the data area and to QEMU.
  void WarnOutsideFolder(const Node &At, const std::string &Name, const std::string &Full) {
    namespace fs = std::filesystem;
    std::error_code Error;
    // weakly_canonical follows symbolic links, so a link inside the folder that points elsewhere
    // is noticed.
    fs::path Resolved = fs::weakly_canonical(Full, Error);
    if (Error) {
      // If resolving fails, the path is tidied as text alone; links then go unnoticed, but ".." is
      // still worked out.
      Resolved = fs::absolute(Full, Error).lexically_normal();
    }
    fs::path Folder = fs::weakly_canonical(Base.empty() ? "." : Base, Error);
    if (Error) {
      Folder = fs::absolute(Base.empty() ? "." : Base, Error).lexically_normal();
    }
    // Paths are compared component by component, not as text, so "/boards-old/a.rom" does not
    // count as lying inside "/boards". The file is inside when the folder's components run out
    // first.
    auto Mismatch = std::mismatch(Folder.begin(), Folder.end(), Resolved.begin(), Resolved.end());
    bool Inside = Mismatch.first == Folder.end() ||
                  (std::next(Mismatch.first) == Folder.end() && Mismatch.first->empty()); // "dir/" ends in ""
    if (Inside) {
      return;
    }
    // ShownText comes before dump, because the JSON library throws when it is asked to write a
    // string that is not valid UTF-8.
    Out.Warnings.push_back({"rom-outside-board", At.Path,
                            "the option-ROM file " + json(ShownText(Name)).dump() +
                                " lies outside the board's folder " + ShownText(Folder.string()) +
                                ": read from " + ShownText(Resolved.string()),
                            "keep the ROM beside the board file if it belongs to the board; otherwise check "
                            "that this is the file meant"});
  }

  // Packs a device and function into the one-byte form of the tables: device 8, function 1 is 8 |
  // 1 << 5 = 0x28. A function left out is 0.
  uint8_t ReadDevFn(const Node &At) {
    At.Object({"device", "function"});
    uint8_t Device = (uint8_t)At.Required("device").Number(MAX_DEVICE);
    uint8_t Function = At.Has("function") ? (uint8_t)At.Child("function").Number(MAX_FUNCTION) : 0;
    return TableDevFn(Device, Function);
  }

  // "$A81": present by default (empty); null removes it.
  void ReadDeviceTable(const Node &Root) {
    if (Root.Has("deviceTable") && Root.Child("deviceTable").IsNull()) {
      return;
    }
    // Creates the zero-filled table even if the file gives no entries, so the board has one that
    // lists no device.
    B.Table(DISPLAY_DEVICE_TABLE_SIGNATURE, sizeof(DISPLAY_DEVICE_TABLE));
    if (!Root.Has("deviceTable")) {
      return;
    }
    Node Table = Root.Child("deviceTable");
    unsigned Index = 0;
    for (const Node &E : Table.Items(DISPLAY_DEVICE_MAX_ENTRIES, "device entries")) {
      E.Object({"flags", "kind", "rootPort", "device", "powerDeviceId", "powerMode", "d3ColdConfig", "group",
                "bus"});
      // Flags left out mean a valid entry. Flags that are given stand as they are:
      // DISPLAY_DEVICE_VALID is not added to them.
      uint32_t Flags = E.Has("flags") ? E.Child("flags").Bits(DeviceFlagNames()) : DISPLAY_DEVICE_VALID;
      if (E.Has("group")) {
        // "group" and "bus" each replace their own bits of the flags word and leave the others, so
        // they win over the same bits set through "flags". A group has four bits, hence 0..15.
        Flags = (Flags & ~DISPLAY_DEVICE_GROUP_MASK) |
                ((uint32_t)E.Child("group").Number(15) << DISPLAY_DEVICE_GROUP_SHIFT);
      }
      if (E.Has("bus")) {
        Flags =
            (Flags & ~DISPLAY_DEVICE_BUS_MASK) | ((uint32_t)E.Child("bus").U8() << DISPLAY_DEVICE_BUS_SHIFT);
      }
      uint8_t Kind = DISPLAY_DEVICE_KIND_INTEGRATED;
      Node KindNode = E.Required("kind");
      if (KindNode.IsString() && KindNode.String() == "integrated") {
        Kind = DISPLAY_DEVICE_KIND_INTEGRATED;
      } else if (KindNode.IsString() && KindNode.String() == "discrete") {
        Kind = DISPLAY_DEVICE_KIND_DISCRETE;
      } else {
        uint64_t Number = 0;
        // Text that is neither of the two names must at least be a number, so that a misspelt name
        // gets a message listing the names. U8 below then checks the range.
        if (!KindNode.J.is_number_unsigned() &&
            !(KindNode.IsString() && Node::ParseNumber(KindNode.String(), &Number))) {
          KindNode.Fail("expected \"integrated\", \"discrete\" or a number 0..255, got " +
                        Describe(KindNode.J));
        }
        Kind = KindNode.U8();
      }
      uint8_t RootPort = E.Has("rootPort") ? ReadDevFn(E.Child("rootPort")) : 0;
      uint8_t Device = ReadDevFn(E.Required("device"));
      // The position in the array is the entry's index in the table.
      B.Entry(Index++, MakeEntry(Flags, Kind, RootPort, Device,
                                 E.Has("powerDeviceId") ? E.Child("powerDeviceId").U8() : 0,
                                 E.Has("powerMode") ? E.Child("powerMode").U8() : 0,
                                 E.Has("d3ColdConfig") ? E.Child("d3ColdConfig").U8() : 0));
    }
  }

  void ReadPowerSteps(const Node &Steps) {
    std::vector<Node> Items = Steps.Items(POWER_STEP_MAX_ENTRIES, "power steps");
    // A terminator follows the steps unless all 64 are used: the driver reads up to it.
    size_t Count = Items.size() < POWER_STEP_MAX_ENTRIES ? Items.size() + 1 : Items.size();
    // The table is created for exactly Count entries and zero-filled: three steps make room for
    // four, and the fourth becomes the terminator.
    std::vector<uint8_t> &Table = B.Table(POWER_STEP_TABLE_SIGNATURE, offsetof(POWER_STEP_TABLE, Step) +
                                                                          Count * sizeof(POWER_STEP_ENTRY));
    for (size_t I = 0; I < Items.size(); I++) {
      const Node &S = Items[I];
      S.Object({"powerDeviceId", "powerMode", "phase", "pin", "value", "pinGroup"});
      POWER_STEP_ENTRY Step{};
      Step.PowerDeviceId = S.Required("powerDeviceId").U8();
      Step.PowerMode = S.Has("powerMode") ? S.Child("powerMode").U8() : 0;
      Step.Phase = S.Has("phase") ? S.Child("phase").U8() : 0;
      Step.Pin = S.Required("pin").U16();
      Step.Value = S.Required("value").U8();
      Step.PinGroup = S.Has("pinGroup") ? S.Child("pinGroup").U8() : 0;
      // Copied with memcpy because the table is a vector of bytes, with no promise that an entry
      // is aligned for its type.
      std::memcpy(&Table[offsetof(POWER_STEP_TABLE, Step) + I * sizeof(POWER_STEP_ENTRY)], &Step,
                  sizeof(Step));
    }
    if (Count > Items.size()) {
      // The terminator is marked in its first byte; the rest of it stays zero.
      Table[offsetof(POWER_STEP_TABLE, Step) + Items.size() * sizeof(POWER_STEP_ENTRY)] = POWER_DEVICE_END;
    }
  }

  void ReadPciePorts(const Node &Ports, bool Extended) {
    std::vector<Node> Items = Ports.Items(64, "PCIe ports");
    // The end of this table is marked in its last port entry, not in an extra one, so a table
    // without ports could not be ended.
    if (Items.empty()) {
      Ports.Fail("expected at least one PCIe port (leave the key out for no table)");
    }
    size_t EntrySize = Extended ? sizeof(PCIE_PORT_ENTRY_EX) : sizeof(PCIE_PORT_ENTRY);
    std::vector<uint8_t> &Table = B.Table(Extended ? PCIE_PORT_TABLE_EX_SIGNATURE : PCIE_PORT_TABLE_SIGNATURE,
                                          PCIE_PORT_TABLE_HEADER_SIZE + Items.size() * EntrySize);
    for (size_t I = 0; I < Items.size(); I++) {
      uint8_t Raw = ReadDevFn(Items[I]);
      TABLE_DEVFN DevFn{Raw};
      uint8_t *Entry = &Table[PCIE_PORT_TABLE_HEADER_SIZE + I * EntrySize];
      // The last port alone carries the end marker: with three ports that is the one at index 2.
      INT32 Control = I + 1 == Items.size() ? PCIE_PORT_LAST_ENTRY : 0;
      std::memcpy(Entry, &Control, sizeof(Control));
      if (Extended) {
        // The extended entry keeps the device number shifted inside its byte, while the plain
        // entry below stores device and function unshifted in bytes of their own.
        Entry[offsetof(PCIE_PORT_ENTRY_EX, DeviceBits)] =
            (uint8_t)(DevFn.Device() << PCIE_PORT_EX_DEVICE_SHIFT);
        Entry[offsetof(PCIE_PORT_ENTRY_EX, FunctionBits)] = DevFn.Function();
      } else {
        Entry[offsetof(PCIE_PORT_ENTRY, Device)] = DevFn.Device();
        Entry[offsetof(PCIE_PORT_ENTRY, Function)] = DevFn.Function();
      }
    }
  }

  void ReadSsidDevices(const Node &Devices) {
    std::vector<Node> Items = Devices.Items(SSID_DEVICE_MAX_ENTRIES, "SSID devices");
    size_t Count = Items.size() < SSID_DEVICE_MAX_ENTRIES ? Items.size() + 1 : Items.size();
    std::vector<uint8_t> &Table = B.Table(SSID_DEVICE_TABLE_SIGNATURE, offsetof(SSID_DEVICE_TABLE, Entry) +
                                                                           Count * sizeof(SSID_DEVICE_ENTRY));
    for (size_t I = 0; I < Count; I++) {
      // Entries start as the end marker and are overwritten by a listed device. The extra entry
      // keeps the marker, so an empty list gives a table that ends at once; a full list has no
      // marker.
      SSID_DEVICE_ENTRY Entry{SSID_LIST_END, SSID_LIST_END};
      if (I < Items.size()) {
        Items[I].Object({"vendor", "deviceId"});
        Entry.VendorId = Items[I].Required("vendor").U16();
        Entry.DeviceId = Items[I].Required("deviceId").U16();
      }
      std::memcpy(&Table[offsetof(SSID_DEVICE_TABLE, Entry) + I * sizeof(Entry)], &Entry, sizeof(Entry));
    }
  }

  void ReadSsidInherit(const Node &Inherit) {
    Inherit.Object({"mode", "subsystemVendorId", "entries"});
    std::vector<uint8_t> &Table = B.Table(SSID_INHERIT_TABLE_SIGNATURE, sizeof(SSID_INHERIT_TABLE));
    // The mode is read before the entries, since it decides which keys an entry takes and how its
    // bytes are laid out.
    uint8_t Mode = Inherit.Required("mode").U8();
    Table[offsetof(SSID_INHERIT_TABLE, Mode)] = Mode;
    uint16_t Vendor = Inherit.Has("subsystemVendorId") ? Inherit.Child("subsystemVendorId").U16() : 0;
    std::memcpy(&Table[offsetof(SSID_INHERIT_TABLE, SubsystemVendorId)], &Vendor, 2);
    std::vector<Node> Items;
    if (Inherit.Has("entries")) {
      Items = Inherit.Child("entries").Items(SSID_INHERIT_MAX_ENTRIES, "inheritance entries");
    }
    // The table has a fixed number of entries. The given ones come first, the next one gets FF FF
    // as its end, and those behind it stay zero. A full list has no end marker.
    for (size_t I = 0; I < SSID_INHERIT_MAX_ENTRIES; I++) {
      uint8_t *Entry = &Table[offsetof(SSID_INHERIT_TABLE, Entry) + I * sizeof(SSID_INHERIT_ENTRY)];
      if (I >= Items.size()) {
        if (I == Items.size()) {
          std::memset(Entry, 0xFF, 2); // the list ends here
        }
        continue;
      }
      const Node &E = Items[I];
      // Raw bytes are accepted in each mode, and in a mode without a layout of its own they are
      // the one way to give an entry.
      if (E.Has("bytes")) {
        E.Object({"bytes"});
        std::vector<uint8_t> Bytes = E.Child("bytes").Bytes();
        if (Bytes.size() != sizeof(SSID_INHERIT_ENTRY)) {
          E.Child("bytes").Fail("expected 5 bytes, got " + std::to_string(Bytes.size()));
        }
        std::memcpy(Entry, Bytes.data(), Bytes.size());
      } else if (Mode == SSID_INHERIT_MODE_DEVICE_ID) {
        E.Object({"vendor", "deviceId", "kind"});
        SSID_INHERIT_DEVICE_ENTRY Value{};
        Value.VendorId = E.Required("vendor").U16();
        Value.DeviceId = E.Required("deviceId").U16();
        Node Kind = E.Required("kind");
        // Kind may be one of two names or a number of one byte; other text fails in U8 as not
        // being a number.
        if (Kind.IsString() && (Kind.String() == "integrated" || Kind.String() == "discrete")) {
          Value.DeviceKind =
              Kind.String() == "integrated" ? SSID_INHERIT_KIND_INTEGRATED : SSID_INHERIT_KIND_DISCRETE;
        } else {
          Value.DeviceKind = Kind.U8();
        }
        std::memcpy(Entry, &Value, sizeof(Value));
      } else if (Mode == SSID_INHERIT_MODE_SUBSYSTEM_ID) {
        E.Object({"deviceId", "revision", "subsystemId"});
        SSID_INHERIT_REVISION_ENTRY Value{};
        Value.DeviceId = E.Required("deviceId").U16();
        Value.RevisionId = E.Required("revision").U8();
        Value.SubsystemId = E.Required("subsystemId").U16();
        std::memcpy(Entry, &Value, sizeof(Value));
      } else {
        E.Fail("with mode " + std::to_string(Mode) + " an entry is given as {\"bytes\": [five bytes]}");
      }
    }
  }

  void ReadRawTables(const Node &Tables, const Node &Root) {
    static const std::pair<const char *, const char *> Named[] = {
        {"$A80", "configTable"}, {"$A81", "deviceTable"}, {"$A13", "powerSteps"},  {"$A20", "pciePorts"},
        {"$A26", "pciePortsEx"}, {"$A82", "ssidDevices"}, {"$A83", "ssidInherit"},
    };
    for (auto &Member : Tables.Members("tables by signature")) {
      const std::string &Signature = Member.first;
      const Node &T = Member.second;
      if (Signature.size() != 4 || Signature.find('\0') != std::string::npos) {
        T.Fail("expected a four-character table signature without NUL as the key, got " + Quoted(Signature));
      }
      for (auto &N : Named) {
        // Has is true for a null as well, so "configTable": null together with "$A80" here is
        // refused too. To give the table raw, leave the named key out.
        if (Signature == N.first && Root.Has(N.second)) {
          T.Fail("the table " + Signature + " is already described by \"" + N.second + "\"; give it one way");
        }
      }
      T.Object({"size", "bytes"});
      size_t Size = (size_t)T.Required("size").Number(1, MAX_TABLE_SIZE, " bytes");
      uint32_t Value;
      // The four characters are copied as they lie in memory, so the number has the same bytes as
      // the signature in the file.
      std::memcpy(&Value, Signature.data(), 4);
      Guard(T, [&] {
        // The default "$A80" and "$A81" exist by now, and B.Table returns an existing table as it
        // is. Without the removal, "size" would have no effect and old bytes would show through.
        B.RemoveTable(Value);
        std::vector<uint8_t> &Table = B.Table(Value, Size);
        if (T.Has("bytes")) {
          ByteKeys Written;
          PatchBytes(T.Child("bytes"), Table, Written);
        }
      });
    }
  }

  void ReadMmio(const Node &Mmio) {
    // Addresses are compared as numbers, so two spellings of one address count as a repetition.
    std::set<uint64_t> Seen;
    for (const Node &R : Mmio.Items(BOARD_MAX_MMIO, "MMIO registers")) {
      R.Object({"address", "value", "mailbox"});
      uint64_t Address = R.Required("address").U64();
      if (!Seen.insert(Address).second) {
        R.Child("address").Fail("the MMIO register " + Hex(Address) + " is given twice");
      }
      if (R.Has("mailbox")) {
        if (R.Has("value")) {
          R.Child("value").Fail(
              "a mailbox register answers from its phases; give \"value\" or \"mailbox\", not both");
        }
        std::vector<BOARD_MMIO_PHASE> Phases;
        for (const Node &P : R.Child("mailbox").Items(BOARD_MAX_MMIO_PHASES, "mailbox phases")) {
          P.Object({"readsUntilReady", "value"});
          BOARD_MMIO_PHASE Phase{};
          // Left out or null means 0 reads, so the value is ready at once. "never" is stored as
          // UINT32_MAX, which a file can also give as a number.
          Node Reads = P.Child("readsUntilReady");
          if (Reads.IsString() && Reads.String() == "never") {
            Phase.ReadsUntilReady = UINT32_MAX;
          } else if (!Reads.IsNull()) {
            Phase.ReadsUntilReady = Reads.U32();
          }
          Phase.Value = P.Has("value") ? P.Child("value").U32() : 0;
          Phases.push_back(Phase);
        }
        B.Mailbox(Address, Phases);
      } else {
        B.Mmio(Address, R.Has("value") ? R.Child("value").U32() : 0);
      }
    }
  }

  void ReadAcpiNames(const Node &Names) {
    std::set<std::pair<uint8_t, uint8_t>> Seen;
    for (const Node &N : Names.Items(BOARD_MAX_ACPI_NAMES, "ACPI names")) {
      N.Object({"device", "function", "name"});
      uint8_t Device = (uint8_t)N.Required("device").Number(MAX_DEVICE);
      uint8_t Function = N.Has("function") ? (uint8_t)N.Child("function").Number(MAX_FUNCTION) : 0;
      std::string Name = N.Required("name").String();
      // The length is tested first, so Name[0] is not read from an empty name. The loop then
      // checks the characters: "GP17" passes, "1GPP" and "gp17" do not.
      bool Valid = Name.size() == 4 && ((Name[0] >= 'A' && Name[0] <= 'Z') || Name[0] == '_');
      for (char C : Name) {
        Valid = Valid && ((C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_');
      }
      if (!Valid) {
        N.Child("name").Fail(
            "expected a four-character ACPI name (A-Z, 0-9, _; not starting with a digit), got " +
            Describe(N.Child("name").J));
      }
      // A device and function can have one name. This keeps a second entry from giving it another.
      if (!Seen.insert({Device, Function}).second) {
        N.Fail("device " + std::to_string(Device) + " function " + std::to_string(Function) +
               " already has a name");
      }
      B.AcpiName(Device, Function, Name);
    }
  }

  BoardFile &Out;
  BoardBuilder &B;
  std::string Base;
};

std::string Stem(const std::string &File) {
  size_t Slash = File.find_last_of('/');
  std::string Name = Slash == std::string::npos ? File : File.substr(Slash + 1);
  size_t Dot = Name.rfind(".json");
  // The ending must be at the very end: "boards/default.json" gives "default", while
  // "default.json.bak" stays whole.
  return Dot != std::string::npos && Dot + 5 == Name.size() ? Name.substr(0, Dot) : Name;
}

} // namespace

BoardFile ParseBoardText(const std::string &Text, const std::string &File, const std::string &BaseDirectory) {
  json Document = ParseJson(Text, File);
  BoardFile Out;
  Out.File = File;
  Out.Name = ShownText(Stem(File));
  BoardReader Reader(Out, BaseDirectory);
  // Root refers to Document and File, so both must stay alive until Read returns.
  Node Root(File, Document, "$");
  try {
    Reader.Read(Root);
  } catch (const BoardFileError &) {
    // Passed on unchanged. Without this handler the next one would catch it as a std::exception
    // and wrap it, losing its path.
    throw;
  } catch (const std::exception &Error) {
    // Errors from the builder or the standard library get the file's name here, so callers have a
    // single exception type to handle for a board that cannot be read.
    throw BoardFileError(File, "", std::string("the board cannot be built: ") + Error.what());
  }
  return Out;
}

std::string DefaultBoardFile() {
  return std::string(DF_SOURCE_DIR) + "/boards/default.json";
}

BoardFile LoadBoardFile(const std::string &File) {
  std::vector<uint8_t> Bytes;
  // The size is bounded while reading, before the parser runs, since its memory use grows with the
  // text.
  std::string Problem = ReadBoundedFile(File, MAX_BOARD_FILE_SIZE,
                                        "a board file (a whole board fits in far less, and parsing costs "
                                        "many times a file's size in memory)",
                                        &Bytes);
  if (!Problem.empty()) {
    throw BoardFileError(File, "", Problem);
  }
  // The files a board names are beside the board file itself: through a symlink, beside
  // its target, where an import through that link writes them.
  bool Link = false;
  std::string Unfollowed;
  const std::string Where = WriteTarget(File, &Link, &Unfollowed);
  size_t Slash = Where.find_last_of('/');
  // The folder is the part before the last slash: "a/b.json" gives "a", a bare file name gives
  // ".", and "/b.json" keeps its slash and gives "/" rather than an empty path.
  return ParseBoardText(std::string(Bytes.begin(), Bytes.end()), File,
                        Slash == std::string::npos ? "." : Where.substr(0, Slash == 0 ? 1 : Slash));
}

} // namespace df
