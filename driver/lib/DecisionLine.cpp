// SPDX-License-Identifier: BSD-2-Clause-Patent
// The decision line (DecisionTrace.h): how the DEBUG image prints an event, and what the
// host's tests hold the log reader to.
#include "Driver.h"

#if defined(DF_DECISION_TRACE)
namespace {

constexpr UINTN DECISION_MARK_LENGTH = sizeof(DECISION_LINE_MARK) - 1;
constexpr UINTN DECISION_LINE_FIELDS =
    sizeof(DECISION_LINE_FIELD_DIGITS) / sizeof(DECISION_LINE_FIELD_DIGITS[0]);
static_assert(DECISION_LINE_VERSION < 10, "the version is one digit");

constexpr UINTN DecisionLineLength() {
  UINTN Length = DECISION_MARK_LENGTH + 1;
  for (UINTN Digits : DECISION_LINE_FIELD_DIGITS) {
    Length += 1 + Digits;
  }
  return Length + 1 + DECISION_LINE_CHECK_DIGITS + 1;
}
static_assert(DecisionLineLength() + 1 == DECISION_LINE_MAX, "DECISION_LINE_MAX holds a line and its NUL");

CHAR8 *PutHex(CHAR8 *Out, UINT32 Value, UINTN Digits) {
  *Out++ = ' ';
  for (UINTN Digit = Digits; Digit-- > 0;) {
    *Out++ = "0123456789ABCDEF"[(Value >> (4 * Digit)) & 0xF];
  }
  return Out;
}

UINT32 ByteSum(UINT32 Value) {
  return (Value & 0xFF) + ((Value >> 8) & 0xFF) + ((Value >> 16) & 0xFF) + (Value >> 24);
}

} // namespace

UINTN FormatDecisionLine(CHAR8 *Line, UINT16 Sequence, const DECISION_RECORD *Record) {
  CopyMem(Line, DECISION_LINE_MARK, DECISION_MARK_LENGTH);
  CHAR8 *Out = Line + DECISION_MARK_LENGTH;
  *Out++ = (CHAR8)('0' + DECISION_LINE_VERSION);
  const UINT32 Fields[DECISION_LINE_FIELDS] = {Sequence,  Record->Event, Record->Index,
                                               Record->A, Record->B,     Record->C};
  UINT32 Sum = 0;
  for (UINTN I = 0; I < DECISION_LINE_FIELDS; I++) {
    Out = PutHex(Out, Fields[I], DECISION_LINE_FIELD_DIGITS[I]);
    Sum += ByteSum(Fields[I]);
  }
  Out = PutHex(Out, Sum & 0xFF, DECISION_LINE_CHECK_DIGITS);
  *Out++ = '\n';
  *Out = 0;
  return (UINTN)(Out - Line);
}
#endif
