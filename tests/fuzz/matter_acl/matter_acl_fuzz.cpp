// Access control entries from outside: any bytes as one fabric's stored
// record (what the flash may hold after damage) and as one
// AccessControlEntryStruct (what a write of the Acl attribute carries).
// Besides crashes and reads past the input it checks: a record loads only
// valid entries of its own fabric, at most four; a decoded entry encodes
// and decodes again to the same fields.
#include <cstdint>
#include <vector>

#include "AccessControlImpl.h"
#include "fuzz_check.h"
#include "lib/support/TestPersistentStorageDelegate.h"

namespace {

using namespace chip;
using namespace chip::Access;

void FuzzRecord(const uint8_t* data, size_t size) {
  if (size > AccessControlImpl::kRecordBufferSize) return;
  TestPersistentStorageDelegate storage;
  FUZZ_CHECK(storage.SyncSetKeyValue("f/1/acl", data, static_cast<uint16_t>(size)) == CHIP_NO_ERROR);
  AccessControlImpl acl;
  FUZZ_CHECK(acl.Init(&storage) == CHIP_NO_ERROR);
  AccessControlEntry entries[AccessControlImpl::kMaxEntriesPerFabric];
  size_t count = 0;
  FUZZ_CHECK(acl.ReadEntries(1, entries, AccessControlImpl::kMaxEntriesPerFabric, count) == CHIP_NO_ERROR);
  for (size_t i = 0; i < count; i++) {
    FUZZ_CHECK(entries[i].fabric_index == 1);
    FUZZ_CHECK(IsValidAccessControlEntry(entries[i]));
  }
}

void FuzzEntry(const uint8_t* data, size_t size) {
  TLV::TLVReader reader;
  reader.Init(data, size);
  if (reader.Next() != CHIP_NO_ERROR) return;
  AccessControlEntry entry;
  if (DecodeAccessControlEntry(reader, entry) != CHIP_NO_ERROR) return;
  FUZZ_CHECK(entry.subject_count <= AccessControlEntry::kMaxSubjects);
  FUZZ_CHECK(entry.target_count <= AccessControlEntry::kMaxTargets);
  uint8_t buffer[AccessControlImpl::kRecordBufferSize];
  TLV::TLVWriter writer;
  writer.Init(buffer, sizeof buffer);
  FUZZ_CHECK(EncodeAccessControlEntry(writer, TLV::AnonymousTag(), entry) == CHIP_NO_ERROR);
  TLV::TLVReader again;
  again.Init(buffer, writer.GetLengthWritten());
  FUZZ_CHECK(again.Next() == CHIP_NO_ERROR);
  AccessControlEntry back;
  FUZZ_CHECK(DecodeAccessControlEntry(again, back) == CHIP_NO_ERROR);
  FUZZ_CHECK(entry == back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRecord(data, size);
  FuzzEntry(data, size);
  return 0;
}
