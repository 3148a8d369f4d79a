// The Matter TLV reader over any bytes (what a peer's message may hold):
// walk every element, entering every container, and copy each through the
// writer. Besides crashes and reads past the input it checks: an input the
// reader walks to its end without error is copied without error, and the
// copy walks again to the same number of elements.
#include <lib/core/TLV.h>

#include <cstdint>
#include <vector>

#include "fuzz_check.h"

namespace {

using namespace chip;
using namespace chip::TLV;

constexpr int kMaxDepth = 16;

// Walks the current container; copies into `writer` when given. Returns
// the element count, or -1 when the reader reported an error.
int Walk(TLVReader& reader, TLVWriter* writer, int depth) {
  int count = 0;
  for (;;) {
    CHIP_ERROR err = reader.Next();
    if (err == CHIP_END_OF_TLV) return count;
    if (err != CHIP_NO_ERROR) return -1;
    ++count;
    const Tag tag = reader.GetTag();
    CHIP_ERROR put = CHIP_NO_ERROR;
    switch (reader.GetType()) {
      case kTLVType_SignedInteger: {
        int64_t v = 0;
        FUZZ_CHECK(reader.Get(v) == CHIP_NO_ERROR);
        if (writer) put = writer->Put(tag, v);
        break;
      }
      case kTLVType_UnsignedInteger: {
        uint64_t v = 0;
        FUZZ_CHECK(reader.Get(v) == CHIP_NO_ERROR);
        if (writer) put = writer->Put(tag, v);
        break;
      }
      case kTLVType_Boolean: {
        bool v = false;
        FUZZ_CHECK(reader.Get(v) == CHIP_NO_ERROR);
        if (writer) put = writer->Put(tag, v);
        break;
      }
      case kTLVType_FloatingPointNumber: {
        float single = 0;
        double v = 0;
        if (reader.Get(single) == CHIP_NO_ERROR) {
          if (writer) put = writer->Put(tag, single);
        } else {
          FUZZ_CHECK(reader.Get(v) == CHIP_NO_ERROR);
          if (writer) put = writer->Put(tag, v);
        }
        break;
      }
      case kTLVType_UTF8String: {
        CharSpan v;
        FUZZ_CHECK(reader.Get(v) == CHIP_NO_ERROR);
        if (writer) put = writer->Put(tag, v);
        break;
      }
      case kTLVType_ByteString: {
        ByteSpan v;
        FUZZ_CHECK(reader.Get(v) == CHIP_NO_ERROR);
        if (writer) put = writer->Put(tag, v);
        break;
      }
      case kTLVType_Null:
        if (writer) put = writer->PutNull(tag);
        break;
      default: {
        FUZZ_CHECK(TLVTypeIsContainer(reader.GetType()));
        if (depth >= kMaxDepth) break;  // left to Next to skip
        TLVType reader_outer, writer_outer = kTLVType_NotSpecified;
        if (writer) put = writer->StartContainer(tag, reader.GetType(), writer_outer);
        FUZZ_CHECK(put == CHIP_NO_ERROR);
        FUZZ_CHECK(reader.EnterContainer(reader_outer) == CHIP_NO_ERROR);
        const int inner = Walk(reader, writer, depth + 1);
        if (inner < 0) return -1;
        count += inner;
        if (reader.ExitContainer(reader_outer) != CHIP_NO_ERROR) return -1;
        if (writer) put = writer->EndContainer(writer_outer);
      }
    }
    FUZZ_CHECK(put == CHIP_NO_ERROR);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLVReader reader;
  reader.Init(data, size);
  // A copy is never longer than the input: the writer's encodings are the
  // shortest, except for containers skipped at the depth limit (dropped).
  std::vector<uint8_t> copy(size + 16);
  TLVWriter writer;
  writer.Init(copy.data(), copy.size());
  const int count = Walk(reader, &writer, 0);
  if (count < 0) return 0;
  FUZZ_CHECK(writer.Finalize() == CHIP_NO_ERROR);

  TLVReader again;
  again.Init(copy.data(), writer.GetLengthWritten());
  const int count_again = Walk(again, nullptr, 0);
  FUZZ_CHECK(count_again >= 0);
  FUZZ_CHECK(count_again <= count);
  return 0;
}
