// SPDX-License-Identifier: BSD-2-Clause-Patent
// The decision events' one table: what the driver packs the host reads back, field by
// field, and a field set to its widest value touches no other field of the record.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "DecisionTrace.h"

namespace {

// Every field of one event in turn at its all-ones value, the others 0: the record has
// exactly that field's bits, and the decoder gives back that value and zeros.
template <DECISION_EVENT Event> void CheckEvent(const char *Name) {
  constexpr UINTN Count = sizeof(DECISION_FIELDS<Event>) / sizeof(UINT32);
  const DECISION_FIELD *Fields = nullptr;
  for (UINTN I = 0; I < DECISION_SCHEMA_ROWS; I++) {
    if (DECISION_SCHEMA[I].Word == DECISION_WORD_EVENT && DECISION_SCHEMA[I].Number == Event) {
      Fields = &DECISION_SCHEMA[I + 1];
    }
  }
  ASSERT_NE(Fields, nullptr) << Name;
  for (UINTN F = 0; F < Count; F++) {
    DECISION_FIELDS<Event> In{};
    UINT32 *Members = reinterpret_cast<UINT32 *>(&In);
    Members[F] = 0xFFFFFFFF;
    DECISION_RECORD R = PackDecision(In);
    EXPECT_EQ(R.Event, Event) << Name;
    const UINT32 Words[4] = {R.Index, R.A, R.B, R.C};
    for (UINT8 W = 0; W < 4; W++) {
      UINT32 Want = W == Fields[F].Word ? DecisionFieldMask(Fields[F].Bits) << Fields[F].Low : 0;
      EXPECT_EQ(Words[W], Want) << Name << "." << Fields[F].Name << " word " << (int)W;
    }
    DECISION_FIELDS<Event> Out = DecodeDecision<Event>(R);
    const UINT32 *Back = reinterpret_cast<const UINT32 *>(&Out);
    for (UINTN G = 0; G < Count; G++) {
      EXPECT_EQ(Back[G], G == F ? DecisionFieldMask(Fields[F].Bits) : 0u)
          << Name << "." << Fields[F].Name << " read back as " << Fields[G].Name;
    }
  }
}

TEST(DecisionSchema, EveryFieldPacksIntoItsOwnBitsAndReadsBack) {
#define CHECK_EVENT(Name, Number, Fields) CheckEvent<Decision##Name>(#Name);
  DECISION_EVENTS(CHECK_EVENT, DECISION_NO_FIELD)
#undef CHECK_EVENT
}

TEST(DecisionSchema, NumbersAndNamesAreEachGivenOnce) {
  std::set<UINT16> Numbers;
  std::set<std::string> Names;
  for (UINTN I = 0; I < DECISION_SCHEMA_ROWS; I++) {
    const DECISION_FIELD &F = DECISION_SCHEMA[I];
    if (F.Word == DECISION_WORD_EVENT && F.Number != 0) {
      EXPECT_TRUE(Numbers.insert(F.Number).second) << "event number " << F.Number << " twice";
      EXPECT_TRUE(Names.insert(F.Name).second) << F.Name << " twice";
      EXPECT_STREQ(DecisionEventName(F.Number), F.Name);
    }
  }
  EXPECT_EQ(DecisionEventName(0), nullptr);
  EXPECT_EQ(DecisionEventName(127), nullptr);
  EXPECT_STREQ(DecisionEventName(DecisionSsdtWord), "SsdtWord");
}

TEST(DecisionSchema, ValuesPackAsTheirFieldsSay) {
  // A value the driver writes by hand elsewhere would disagree here first.
  EXPECT_EQ(DECISION_VALUE(PciAddress, 1, 0, 0x12), 0x1201u);
  EXPECT_EQ(DECISION_VALUE(CaptureWord, 3, 4, 1), 0x010403u);
  EXPECT_EQ(DECISION_VALUE(MailboxResult, 20, 0xBEEF), 0xBEEF14u);
  auto Back = DecodeDecisionValue<DecisionValueConfigBytes>(DECISION_VALUE(ConfigBytes, 0x40, 0x47));
  EXPECT_EQ(Back.First, 0x40u);
  EXPECT_EQ(Back.Last, 0x47u);
  // A value wider than its field is cut to the field, not carried into the next one.
  EXPECT_EQ(DECISION_VALUE(EntryPort, 0x1FF, 0), 0xFFu);
}

} // namespace
