// TLV: the encoding examples published with the Matter TLV format, written
// and read back, the writer's shortest encodings and container rules, and
// the reader refusing truncated and malformed input.
#include <lib/core/TLV.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "matter_test_support.h"

using namespace chip;
using namespace chip::TLV;
using vumo_test::Bytes;
using vumo_test::from_hex;
using vumo_test::to_hex;

namespace {

// Runs `write` on a fresh writer and returns what it wrote.
Bytes written(const std::function<void(TLVWriter&)>& write) {
  // 256 bytes holds every example below; a write that does not fit is refused, and the lambdas
  // ignore return codes, so it would only show as a shorter encoding.
  uint8_t buf[256];
  TLVWriter writer;
  writer.Init(buf, sizeof(buf));
  write(writer);
  // Finalize fails while a container is still open, so an unbalanced StartContainer in `write` is
  // reported here.
  EXPECT_EQ(writer.Finalize(), CHIP_NO_ERROR);
  // Only the bytes written count; the rest of `buf` is never read.
  return Bytes(buf, buf + writer.GetLengthWritten());
}

// One encoding example: `name` labels failures, `write` emits exactly one top-level element, and
// `encoding` is the expected lowercase hex.
struct PublishedExample {
  const char* name;
  std::function<void(TLVWriter&)> write;
  const char* encoding;
};

// The 32-bit profile is given as two 16-bit halves, each written low byte first: this tag encodes
// as c4 f1ff edde 0100 before the value, control byte 0xc4 being the fully-qualified 6-byte form
// (0xc0) with unsigned 1-byte (0x04).
const Tag kFullyQualified2 = ProfileTag(uint16_t{0xFFF1}, uint16_t{0xDEED}, 1);
// A tag number above 0xFFFF needs the 8-byte form: control 0xe4 and tag bytes edfe55aa.
const Tag kFullyQualified4 = ProfileTag(uint16_t{0xFFF1}, uint16_t{0xDEED}, 0xAA55FEED);

// Each control byte joins a tag form in its top three bits with an element type in its low five:
// 0x24 in 24012a is context tag (0x20) plus unsigned 1-byte (0x04), followed by tag 01 and value
// 2a; 0x64 in the 100000 case is the 4-byte common-profile form with tag a0860100.
const PublishedExample kExamples[] = {
    {"false", [](TLVWriter& w) { w.Put(AnonymousTag(), false); }, "08"},
    {"true", [](TLVWriter& w) { w.Put(AnonymousTag(), true); }, "09"},
    {"signed 42", [](TLVWriter& w) { w.Put(AnonymousTag(), int8_t{42}); }, "002a"},
    {"signed -17", [](TLVWriter& w) { w.Put(AnonymousTag(), int8_t{-17}); }, "00ef"},
    {"unsigned 42", [](TLVWriter& w) { w.Put(AnonymousTag(), uint8_t{42}); }, "042a"},
    {"signed 422", [](TLVWriter& w) { w.Put(AnonymousTag(), int16_t{422}); }, "01a601"},
    {"signed -170000", [](TLVWriter& w) { w.Put(AnonymousTag(), int32_t{-170000}); }, "02f067fdff"},
    {"signed 40000000000", [](TLVWriter& w) { w.Put(AnonymousTag(), int64_t{40000000000}); }, "0300902f5009000000"},
    {"UTF-8 Hello!", [](TLVWriter& w) { w.PutString(AnonymousTag(), "Hello!"); }, "0c0648656c6c6f21"},
    {"UTF-8 Tschüs", [](TLVWriter& w) { w.PutString(AnonymousTag(), "Tsch\xc3\xbcs"); }, "0c0754736368c3bc73"},
    {"octets 00..04",
     [](TLVWriter& w) {
       // Byte strings with a short body carry a 1-byte length: 10 05, then the five bytes.
       const uint8_t b[] = {0, 1, 2, 3, 4};
       w.PutBytes(AnonymousTag(), b, sizeof(b));
     },
     "10050001020304"},
    {"null", [](TLVWriter& w) { w.PutNull(AnonymousTag()); }, "14"},
    {"float 0.0", [](TLVWriter& w) { w.Put(AnonymousTag(), 0.0f); }, "0a00000000"},
    {"float 1/3", [](TLVWriter& w) { w.Put(AnonymousTag(), 1.0f / 3.0f); }, "0aabaaaa3e"},
    {"float 17.9", [](TLVWriter& w) { w.Put(AnonymousTag(), 17.9f); }, "0a33338f41"},
    {"float infinity", [](TLVWriter& w) { w.Put(AnonymousTag(), std::numeric_limits<float>::infinity()); }, "0a0000807f"},
    {"float -infinity", [](TLVWriter& w) { w.Put(AnonymousTag(), -std::numeric_limits<float>::infinity()); }, "0a000080ff"},
    {"double 0.0", [](TLVWriter& w) { w.Put(AnonymousTag(), 0.0); }, "0b0000000000000000"},
    {"double 1/3", [](TLVWriter& w) { w.Put(AnonymousTag(), 1.0 / 3.0); }, "0b555555555555d53f"},
    {"double 17.9", [](TLVWriter& w) { w.Put(AnonymousTag(), 17.9); }, "0b6666666666e63140"},
    {"double infinity", [](TLVWriter& w) { w.Put(AnonymousTag(), std::numeric_limits<double>::infinity()); },
     "0b000000000000f07f"},
    {"empty structure",
     [](TLVWriter& w) {
       // StartContainer stores the enclosing type in `outer`, and EndContainer needs it back to
       // close the right level; an empty container is just its type byte and the end byte 0x18.
       TLVType outer;
       w.StartContainer(AnonymousTag(), kTLVType_Structure, outer);
       w.EndContainer(outer);
     },
     "1518"},
    {"empty array",
     [](TLVWriter& w) {
       TLVType outer;
       w.StartContainer(AnonymousTag(), kTLVType_Array, outer);
       w.EndContainer(outer);
     },
     "1618"},
    {"empty list",
     [](TLVWriter& w) {
       TLVType outer;
       w.StartContainer(AnonymousTag(), kTLVType_List, outer);
       w.EndContainer(outer);
     },
     "1718"},
    {"structure {0 = 42, 1 = -17}",
     [](TLVWriter& w) {
       TLVType outer;
       w.StartContainer(AnonymousTag(), kTLVType_Structure, outer);
       // Structure members must carry tags: context tag 0 gives control 0x20, tag 00, value 2a.
       w.Put(ContextTag(0), int8_t{42});
       w.Put(ContextTag(1), int8_t{-17});
       w.EndContainer(outer);
     },
     "1520002a2001ef18"},
    {"array [0, 1, 2, 3, 4]",
     [](TLVWriter& w) {
       TLVType outer;
       w.StartContainer(AnonymousTag(), kTLVType_Array, outer);
       // Array members are anonymous, so each is just 00 (signed 1-byte) and its value.
       for (int8_t i = 0; i < 5; ++i) w.Put(AnonymousTag(), i);
       w.EndContainer(outer);
     },
     "1600000001000200030004" "18"},
    {"array of mixed elements [42, -170000, {}, 17.9, \"Hello!\"]",
     [](TLVWriter& w) {
       // Two slots because the nested structure is opened while the array is still open; each
       // EndContainer gets the slot its own StartContainer filled.
       TLVType outer, inner;
       w.StartContainer(AnonymousTag(), kTLVType_Array, outer);
       w.Put(AnonymousTag(), int8_t{42});
       w.Put(AnonymousTag(), int32_t{-170000});
       w.StartContainer(AnonymousTag(), kTLVType_Structure, inner);
       w.EndContainer(inner);
       w.Put(AnonymousTag(), 17.9f);
       w.PutString(AnonymousTag(), "Hello!");
       w.EndContainer(outer);
     },
     "16002a02f067fdff15180a33338f410c0648656c6c6f2118"},
    {"context tag 1", [](TLVWriter& w) { w.Put(ContextTag(1), uint8_t{42}); }, "24012a"},
    {"common profile tag 1", [](TLVWriter& w) { w.Put(CommonTag(1), uint8_t{42}); }, "4401002a"},
    {"common profile tag 100000", [](TLVWriter& w) { w.Put(CommonTag(100000), uint8_t{42}); }, "64a086010" "02a"},
    {"fully-qualified tag, 2-byte number", [](TLVWriter& w) { w.Put(kFullyQualified2, uint8_t{42}); },
     "c4f1ffedde01002a"},
    {"fully-qualified tag, 4-byte number", [](TLVWriter& w) { w.Put(kFullyQualified4, uint8_t{42}); },
     "e4f1ffeddeedfe55aa2a"},
};

TEST(Tlv, WriterProducesThePublishedEncodings) {
  for (const auto& example : kExamples) {
    EXPECT_EQ(to_hex(written(example.write)), example.encoding) << example.name;
  }
}

// Reads one element and writes it again through the reader's accessors:
// every published encoding must come back byte for byte.
void copy_element(TLVReader& reader, TLVWriter& writer) {
  // The tag is read first because every branch, containers included, writes the copy under the
  // same tag.
  const Tag tag = reader.GetTag();
  switch (reader.GetType()) {
    case kTLVType_SignedInteger: {
      // Read at the widest width and written back with Put, which picks the shortest width that
      // fits, so 01a601 (int16 422) comes back as 01a601 rather than an 8-byte form.
      int64_t v = 0;
      // A failing ASSERT here returns from this call only; the caller keeps going and the failure
      // is still recorded.
      ASSERT_EQ(reader.Get(v), CHIP_NO_ERROR);
      ASSERT_EQ(writer.Put(tag, v), CHIP_NO_ERROR);
      break;
    }
    case kTLVType_UnsignedInteger: {
      uint64_t v = 0;
      ASSERT_EQ(reader.Get(v), CHIP_NO_ERROR);
      ASSERT_EQ(writer.Put(tag, v), CHIP_NO_ERROR);
      break;
    }
    case kTLVType_Boolean: {
      bool v = false;
      ASSERT_EQ(reader.Get(v), CHIP_NO_ERROR);
      ASSERT_EQ(writer.Put(tag, v), CHIP_NO_ERROR);
      break;
    }
    case kTLVType_FloatingPointNumber: {
      // Float is tried first so a 4-byte value keeps its 0x0a form; reading it as double and
      // putting a double would emit the 8-byte 0x0b form. The 8-byte examples only round-trip if
      // Get(float) refuses them.
      float f = 0;
      double d = 0;
      if (reader.Get(f) == CHIP_NO_ERROR) {
        ASSERT_EQ(writer.Put(tag, f), CHIP_NO_ERROR);
      } else {
        ASSERT_EQ(reader.Get(d), CHIP_NO_ERROR);
        ASSERT_EQ(writer.Put(tag, d), CHIP_NO_ERROR);
      }
      break;
    }
    case kTLVType_UTF8String: {
      CharSpan v;
      ASSERT_EQ(reader.Get(v), CHIP_NO_ERROR);
      ASSERT_EQ(writer.Put(tag, v), CHIP_NO_ERROR);
      break;
    }
    case kTLVType_ByteString: {
      ByteSpan v;
      ASSERT_EQ(reader.Get(v), CHIP_NO_ERROR);
      ASSERT_EQ(writer.Put(tag, v), CHIP_NO_ERROR);
      break;
    }
    // Null has no value to read, only the tag.
    case kTLVType_Null:
      ASSERT_EQ(writer.PutNull(tag), CHIP_NO_ERROR);
      break;
    // The remaining types are containers: the writer opens one of the same type before the reader
    // enters, each member is copied recursively, and both sides close in reverse order.
    default: {
      TLVType reader_outer, writer_outer;
      ASSERT_EQ(writer.StartContainer(tag, reader.GetType(), writer_outer), CHIP_NO_ERROR);
      ASSERT_EQ(reader.EnterContainer(reader_outer), CHIP_NO_ERROR);
      CHIP_ERROR err;
      while ((err = reader.Next()) == CHIP_NO_ERROR) copy_element(reader, writer);
      // Next ends a container with CHIP_END_OF_TLV; any other error means the body was malformed.
      ASSERT_EQ(err, CHIP_END_OF_TLV);
      // ExitContainer moves the reader past the end byte, so the caller's next Next continues in
      // the enclosing level.
      ASSERT_EQ(reader.ExitContainer(reader_outer), CHIP_NO_ERROR);
      ASSERT_EQ(writer.EndContainer(writer_outer), CHIP_NO_ERROR);
    }
  }
}

TEST(Tlv, ReaderDecodesThePublishedEncodings) {
  for (const auto& example : kExamples) {
    const Bytes encoding = from_hex(example.encoding);
    TLVReader reader;
    reader.Init(encoding.data(), encoding.size());
    // Positions the reader on the single top-level element; nothing is read before Next.
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR) << example.name;
    // copy_element rebuilds the element through the reader's accessors, and `written` checks that
    // every container was closed.
    const Bytes copy = written([&](TLVWriter& w) { copy_element(reader, w); });
    EXPECT_EQ(to_hex(copy), example.encoding) << example.name;
    // Each example holds one top-level element, so a second Next finds the end.
    EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV) << example.name;
    // Every input byte must be consumed; a shorter read would mean part of the element was
    // ignored.
    EXPECT_EQ(reader.GetLengthRead(), encoding.size()) << example.name;
  }
}

TEST(Tlv, WriterChoosesTheShortestIntegerAndLengthFields) {
  struct Case {
    std::function<void(TLVWriter&)> write;
    const char* encoding;
  } cases[] = {
      {[](TLVWriter& w) { w.Put(AnonymousTag(), int64_t{-128}); }, "0080"},
      {[](TLVWriter& w) { w.Put(AnonymousTag(), int64_t{-129}); }, "017fff"},
      {[](TLVWriter& w) { w.Put(AnonymousTag(), int64_t{32768}); }, "0200800000"},
      {[](TLVWriter& w) { w.Put(AnonymousTag(), uint64_t{255}); }, "04ff"},
      {[](TLVWriter& w) { w.Put(AnonymousTag(), uint64_t{256}); }, "050001"},
      {[](TLVWriter& w) { w.Put(AnonymousTag(), uint64_t{0x10000}); }, "0600000100"},
      {[](TLVWriter& w) { w.Put(AnonymousTag(), uint64_t{0x100000000}); }, "070000000001000000"},
      {[](TLVWriter& w) { w.Put(AnonymousTag(), std::numeric_limits<int64_t>::min()); }, "030000000000000080"},
  };
  // Each width is the smallest that holds the value: -128 fits one signed byte (0080) but -129
  // needs two (7fff, which is 0xff7f); 32768 is one past int16's maximum, so it takes four;
  // unsigned 256, 0x10000 and 2^32 each step up a width (types 05, 06, 07).
  for (const auto& c : cases) EXPECT_EQ(to_hex(written(c.write)), c.encoding);

  // A 300-byte string takes a 2-byte length field (type 0x11), a
  // 70000-byte one a 4-byte field (0x12).
  std::vector<uint8_t> big(70000, 0xAB);
  // Room for both strings: 3 + 300 + 5 + 70000 = 70308 bytes, under 70400.
  std::vector<uint8_t> out(70400);
  TLVWriter writer;
  writer.Init(out.data(), out.size());
  ASSERT_EQ(writer.PutBytes(AnonymousTag(), big.data(), 300), CHIP_NO_ERROR);
  ASSERT_EQ(writer.PutBytes(AnonymousTag(), big.data(), big.size()), CHIP_NO_ERROR);
  // 0x11 is a byte string with a 2-byte length; 2c01 is 0x012c = 300.
  EXPECT_EQ(to_hex(out.data(), 3), "112c01");
  // The second element starts at 303, after the first's 3 header bytes and 300 body bytes;
  // 70110100 is 0x00011170 = 70000.
  EXPECT_EQ(to_hex(out.data() + 303, 5), "1270110100");
  TLVReader reader;
  reader.Init(out.data(), writer.GetLengthWritten());
  ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
  // GetLength gives the string length from the header alone; the following Next skips the 300 body
  // bytes.
  EXPECT_EQ(reader.GetLength(), 300u);
  ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
  ByteSpan value;
  ASSERT_EQ(reader.Get(value), CHIP_NO_ERROR);
  EXPECT_EQ(value.size(), big.size());
  EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV);
}

TEST(Tlv, ImplicitProfileTagsNeedTheProfileOnBothSides) {
  const uint32_t profile = 0xFFF1DEED;
  uint8_t buf[16];
  TLVWriter writer;
  writer.Init(buf, sizeof(buf));
  // With the implicit profile set, a tag in that profile is written in the short form: 0x84 is
  // implicit-profile 2-byte (0x80) with unsigned 1-byte, then tag 0700 and value 01.
  writer.ImplicitProfileId = profile;
  ASSERT_EQ(writer.Put(ProfileTag(profile, 7), uint8_t{1}), CHIP_NO_ERROR);
  EXPECT_EQ(to_hex(buf, writer.GetLengthWritten()), "84070001");

  TLVReader reader;
  reader.Init(buf, writer.GetLengthWritten());
  // The bytes carry only the tag number, so a reader without the profile cannot rebuild the tag
  // and refuses it.
  EXPECT_EQ(reader.Next(), CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG);
  // Init again restarts reading at the first byte after the failed Next.
  reader.Init(buf, writer.GetLengthWritten());
  reader.ImplicitProfileId = profile;
  ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
  // The reader supplies the profile, recovering the full tag the writer was given.
  EXPECT_EQ(reader.GetTag(), ProfileTag(profile, 7));
}

TEST(Tlv, ProfileFFFFFFFFIsWrittenFullyQualifiedWhenNoImplicitProfileIsSet) {
  // Vendor 0xFFFF, profile 0xFFFF is a valid profile tag; it must not be
  // mistaken for "no implicit profile" and written in the implicit form
  // (found by the TLV fuzz target).
  const Tag tag = ProfileTag(0xFFFFFFFFu, 0xC1C1);
  // Control c4 is the fully-qualified 6-byte form: ffffffff for the profile halves, c1c1 for the
  // tag number, then value 01.
  EXPECT_EQ(to_hex(written([&](TLVWriter& w) { w.Put(tag, uint8_t{1}); })), "c4ffffffffc1c101");
  const Bytes encoding = from_hex("c4ffffffffc1c101");
  TLVReader reader;
  reader.Init(encoding.data(), encoding.size());
  ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
  EXPECT_EQ(reader.GetTag(), tag);
}

TEST(Tlv, WriterRefusesTagsTheContainerForbidsAndWhatDoesNotFit) {
  // 8 bytes: room for two container headers, one small member and the two end bytes, but not a
  // 4-byte string as well.
  uint8_t buf[8];
  TLVWriter writer;
  writer.Init(buf, sizeof(buf));
  TLVType outer, inner;
  ASSERT_EQ(writer.StartContainer(AnonymousTag(), kTLVType_Structure, outer), CHIP_NO_ERROR);
  // Structure members need a tag, so an anonymous one is refused.
  EXPECT_EQ(writer.Put(AnonymousTag(), uint8_t{1}), CHIP_ERROR_INVALID_TLV_TAG);
  // A context-tagged array (36 01) inside brings the bytes written to 3.
  ASSERT_EQ(writer.StartContainer(ContextTag(1), kTLVType_Array, inner), CHIP_NO_ERROR);
  // Array members must be anonymous, so a context tag is refused.
  EXPECT_EQ(writer.Put(ContextTag(2), uint8_t{1}), CHIP_ERROR_INVALID_TLV_TAG);
  // Finalize refuses while containers are open, and the writer goes on accepting elements
  // afterwards.
  EXPECT_EQ(writer.Finalize(), CHIP_ERROR_TLV_CONTAINER_OPEN);
  // 3 bytes written, 2 reserved for the ends: a 4-byte string cannot fit,
  // and nothing of it is written.
  EXPECT_EQ(writer.PutString(AnonymousTag(), "abcd"), CHIP_ERROR_BUFFER_TOO_SMALL);
  // The string would need 6 bytes (0c 04 and the text), but only 8 - 3 - 2 = 3 are free.
  EXPECT_EQ(writer.GetLengthWritten(), 3u);
  // 04 09 takes 2 bytes: 5 written plus 2 reserved is 7, within 8.
  ASSERT_EQ(writer.Put(AnonymousTag(), uint8_t{9}), CHIP_NO_ERROR);
  // The reserved end bytes always fit.
  ASSERT_EQ(writer.EndContainer(inner), CHIP_NO_ERROR);
  ASSERT_EQ(writer.EndContainer(outer), CHIP_NO_ERROR);
  EXPECT_EQ(writer.Finalize(), CHIP_NO_ERROR);
  // 15, then 36 01, then 04 09, then the array's and the structure's end bytes.
  EXPECT_EQ(to_hex(buf, writer.GetLengthWritten()), "1536010409" "1818");
}

TEST(Tlv, ReaderWalksNestedContainersAndSkipsWhatIsNotEntered) {
  // {1 = [1, 2, {3 = "x"}], 2 = 7}
  const Bytes encoding = from_hex("1536010401040215" "2c030178" "1818" "240207" "18");
  TLVReader reader;
  reader.Init(encoding.data(), encoding.size());
  TLVType outer;
  // This Next overload fails unless the element has the given type and tag.
  ASSERT_EQ(reader.Next(kTLVType_Structure, AnonymousTag()), CHIP_NO_ERROR);
  ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
  ASSERT_EQ(reader.Next(kTLVType_Array, ContextTag(1)), CHIP_NO_ERROR);
  // Not entered: Next skips the whole array.
  ASSERT_EQ(reader.Next(ContextTag(2)), CHIP_NO_ERROR);
  uint8_t value = 0;
  ASSERT_EQ(reader.Get(value), CHIP_NO_ERROR);
  EXPECT_EQ(value, 7);
  int8_t wrong_sign = 0;
  // 7 fits an int8, but an unsigned element is refused for a signed target regardless of its
  // value.
  EXPECT_EQ(reader.Get(wrong_sign), CHIP_ERROR_WRONG_TLV_TYPE);
  // Member 2 is the structure's last, so what follows is its end.
  EXPECT_EQ(reader.VerifyEndOfContainer(), CHIP_NO_ERROR);
  ASSERT_EQ(reader.ExitContainer(outer), CHIP_NO_ERROR);
  // After ExitContainer the reader is back at the top level, where nothing follows the structure.
  EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV);
}

TEST(Tlv, ReaderChecksThatIntegersFit) {
  const Bytes encoding = from_hex("050001" "0080");  // unsigned 256, signed -128
  TLVReader reader;
  reader.Init(encoding.data(), encoding.size());
  ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
  uint8_t narrow = 0;
  uint16_t wide = 0;
  // The type matches, but 256 exceeds uint8's 255: this is a different error from the wrong-sign
  // one.
  EXPECT_EQ(reader.Get(narrow), CHIP_ERROR_INVALID_INTEGER_VALUE);
  ASSERT_EQ(reader.Get(wide), CHIP_NO_ERROR);
  EXPECT_EQ(wide, 256);
  ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
  int8_t negative = 0;
  // -128 is the lowest int8 and fits exactly.
  ASSERT_EQ(reader.Get(negative), CHIP_NO_ERROR);
  EXPECT_EQ(negative, -128);
}

TEST(Tlv, ReaderRefusesTruncatedAndMalformedInput) {
  // Example inputs: 02f067fd is a 4-byte integer with 3 bytes; c4f1ffed a 6-byte tag with 3; 1101
  // a 2-byte length with 1; 1538 an end byte carrying a context tag (0x38 = 0x20 | 0x18); 15240101
  // a structure with a member but no end byte.
  struct Case {
    const char* name;
    const char* encoding;
    CHIP_ERROR error;
  } cases[] = {
      {"integer cut short", "02f067fd", CHIP_ERROR_TLV_UNDERRUN},
      {"tag cut short", "c4f1ffed", CHIP_ERROR_TLV_UNDERRUN},
      {"string longer than the buffer", "0c0648656c6c", CHIP_ERROR_TLV_UNDERRUN},
      {"8-byte string length beyond the buffer", "13ffffffffffffffff00", CHIP_ERROR_TLV_UNDERRUN},
      {"length field cut short", "1101", CHIP_ERROR_TLV_UNDERRUN},
      {"reserved element type", "19", CHIP_ERROR_INVALID_TLV_ELEMENT},
      {"end of container at the top level", "18", CHIP_ERROR_INVALID_TLV_ELEMENT},
      {"end of container with a tag", "1538", CHIP_ERROR_INVALID_TLV_ELEMENT},
      {"anonymous member of a structure", "150401" "18", CHIP_ERROR_INVALID_TLV_TAG},
      {"tagged member of an array", "16240101" "18", CHIP_ERROR_INVALID_TLV_TAG},
      {"structure never closed", "15240101", CHIP_ERROR_TLV_UNDERRUN},
  };
  for (const auto& c : cases) {
    const Bytes encoding = from_hex(c.encoding);
    TLVReader reader;
    reader.Init(encoding.data(), encoding.size());
    // Walk everything, entering each container, until an error.
    CHIP_ERROR err = CHIP_NO_ERROR;
    // Up to 8 levels of saved outer types; deeper containers are not entered, so Next skips them
    // whole.
    TLVType outers[8];
    int depth = 0;
    // The 32-step cap stops the walk even if the reader never reports an error.
    for (int steps = 0; steps < 32 && err == CHIP_NO_ERROR; ++steps) {
      err = reader.Next();
      // The end of an entered container is left through ExitContainer; at the top level
      // CHIP_END_OF_TLV stays and stops the loop, which no case expects.
      if (err == CHIP_END_OF_TLV && depth > 0) err = reader.ExitContainer(outers[--depth]);
      // Entering containers makes each member get decoded and tag-checked, as the anonymous-member
      // and tagged-member cases need.
      if (err == CHIP_NO_ERROR && TLVTypeIsContainer(reader.GetType()) && depth < 8) {
        err = reader.EnterContainer(outers[depth++]);
      }
    }
    EXPECT_EQ(err, c.error) << c.name;
  }
}

TEST(Tlv, SkippingAnUnenteredContainerChecksItsWholeBody) {
  // An array whose third element is cut short: Next over it must fail, not
  // run past the buffer.
  const Bytes encoding = from_hex("1600010002000c05616263");
  TLVReader reader;
  reader.Init(encoding.data(), encoding.size());
  // Positions on the array without entering it.
  ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
  // Skipping must scan the body for the closing 0x18, and the buffer ends before any appears.
  EXPECT_EQ(reader.Next(), CHIP_ERROR_TLV_UNDERRUN);
}

TEST(Tlv, CopyElementRetagsAWholeContainer) {
  const Bytes encoding = from_hex("1520002a2001ef18");
  TLVReader reader;
  reader.Init(encoding.data(), encoding.size());
  ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
  const Bytes copy = written([&](TLVWriter& w) {
    TLVType outer;
    ASSERT_EQ(w.StartContainer(AnonymousTag(), kTLVType_Structure, outer), CHIP_NO_ERROR);
    // The reader stands on the anonymous structure; CopyElement writes the whole element, members
    // and end byte included, under ContextTag(5) instead.
    ASSERT_EQ(w.CopyElement(ContextTag(5), reader), CHIP_NO_ERROR);
    ASSERT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
  });
  // 35 05 is a context-tagged structure with tag 5; the members follow unchanged, then the outer
  // end byte.
  EXPECT_EQ(to_hex(copy), "153505" "20002a2001ef18" "18");
}

}  // namespace
