// Stored attributes: slots laid out in table order, defaults, bounds,
// persistence and data versions.
#include "attribute_storage.h"

#include <crypto/CHIPCryptoPAL.h>
#include <lib/support/logging.h>

#include <cstdio>
#include <cstring>

namespace chip {
namespace app {
namespace {

// Set only by an Init that passes every check and draws the data versions; Instance() returns it,
// so it stays null while every Init so far has failed.
AttributeStore* g_instance = nullptr;

bool IsString(AttributeType type) { return type == AttributeType::kCharString || type == AttributeType::kLongCharString; }
// Scalar means anything but a list, a struct or a string: booleans, integers, enums and bitmaps
// each take one 64-bit slot in scalars_ plus a null flag in nulls_.
bool IsScalar(AttributeType type) {
  return type != AttributeType::kList && type != AttributeType::kStruct && !IsString(type);
}

// Largest value the type allows, checked by LoadPersisted and WriteScalar; unlisted types get
// UINT64_MAX, so only the table's min and max can bound them. Example: a kUint16 given 0x10000 is
// above 0xFFFF and is refused.
uint64_t TypeMax(AttributeType type) {
  switch (type) {
    case AttributeType::kBoolean: return 1;
    case AttributeType::kUint8:
    case AttributeType::kEnum8:
    case AttributeType::kBitmap8:
    case AttributeType::kFabricIndex: return 0xFF;
    case AttributeType::kUint16:
    case AttributeType::kVendorId: return 0xFFFF;
    case AttributeType::kUint32:
    case AttributeType::kBitmap32: return 0xFFFFFFFF;
    default: return UINT64_MAX;
  }
}

// Calls f(path, meta) for every attribute that is not external, in table
// order; stops early when f returns true.
template <typename F>
void ForEachStoredAttribute(F f) {
  // The walk goes endpoint, then cluster, then attribute, so the visiting order is the table order
  // and FindSlot can derive offsets from it.
  const EndpointMetadata* endpoints = Endpoints();
  for (size_t e = 0; e < kEndpointCount; e++) {
    for (uint8_t c = 0; c < endpoints[e].cluster_count; c++) {
      const ClusterMetadata& cluster = endpoints[e].clusters[c];
      for (uint8_t a = 0; a < cluster.attribute_count; a++) {
        const AttributeMetadata& meta = cluster.attributes[a];
        if (meta.Has(AttributeFlags::kExternal)) continue;
        // FindSlot's callback returns true at its match to stop here; Init's callback always
        // returns false, so it visits every stored attribute.
        if (f(ConcreteAttributePath{endpoints[e].id, cluster.id, meta.id}, meta)) return;
      }
    }
  }
}

// Gives the stored attribute its slot, in table order: scalars one each,
// strings their size in bytes.
bool FindSlot(const ConcreteAttributePath& path, int16_t& scalar, int16_t& string) {
  // Running totals of the slots taken by the stored attributes visited before the current one.
  int scalars = 0;
  int strings = 0;
  bool found = false;
  // Walks from the first stored attribute on every call, so a slot depends only on table order.
  // Example: stored scalar A, string B of size 33, scalar C, string D give A scalar 0, B string 0,
  // C scalar 1, D string 33.
  ForEachStoredAttribute([&](const ConcreteAttributePath& here, const AttributeMetadata& meta) {
    // Reassigned on each visit; since the callback stops as soon as it is true, it ends true only
    // when the path was reached.
    found = here == path;
    if (IsScalar(meta.type)) {
      if (found) scalar = static_cast<int16_t>(scalars);
      scalars++;
    } else if (IsString(meta.type)) {
      if (found) string = static_cast<int16_t>(strings);
      // A string's size includes its length byte, so the next string starts size bytes further on.
      strings += meta.size;
    }
    // Lists and structs match neither branch and leave both outputs as the caller set them.
    return found;
  });
  return found;
}

// The room the tables need, checked against the store's fixed arrays.
constexpr size_t kStoredScalarsNeeded = 25;
// Init counts the tables itself and fails when its totals differ from these, so both numbers must
// follow any change to the tables.
constexpr size_t kStringBytesNeeded = 33;
// These asserts keep what the tables need within the fixed arrays, so slot indices from FindSlot
// stay inside scalars_ and strings_.
static_assert(kStoredScalarsNeeded <= AttributeStore::kScalarSlots);
static_assert(kStringBytesNeeded <= AttributeStore::kStringBytes);

}  // namespace

// snprintf stops at the buffer's size, kKeyLengthMax characters plus the terminator. Example:
// endpoint 1, cluster 0x0006, attribute 0x4003 give "g/a/1/6/4003".
void PersistedAttributeKey(const ConcreteAttributePath& path, char (&key)[PersistentStorageDelegate::kKeyLengthMax + 1]) {
  std::snprintf(key, sizeof(key), "g/a/%x/%lx/%lx", static_cast<unsigned>(path.endpoint),
                static_cast<unsigned long>(path.cluster), static_cast<unsigned long>(path.attribute));
}

AttributeStore* AttributeStore::Instance() { return g_instance; }

CHIP_ERROR AttributeStore::Init(PersistentStorageDelegate* storage) {
  storage_ = storage;
  // Every string starts empty with a zero length byte; no string defaults are copied from the
  // tables.
  std::memset(strings_, 0, sizeof(strings_));
  size_t scalars_used = 0;
  size_t strings_used = 0;
  // Each stored attribute gets its default, then its persisted value on top when it has one, one
  // attribute at a time in table order.
  ForEachStoredAttribute([&](const ConcreteAttributePath& path, const AttributeMetadata& meta) {
    Slot slot;
    if (!FindSlot(path, slot.scalar, slot.string)) return false;
    if (slot.scalar >= 0) {
      scalars_[slot.scalar] = meta.default_value;
      nulls_[slot.scalar] = false;
      scalars_used++;
    } else {
      // Every non-scalar is counted by its table size, for the comparison with kStringBytesNeeded
      // below.
      strings_used += meta.size;
    }
    if (meta.Has(AttributeFlags::kPersisted)) LoadPersisted(path, meta, slot);
    return false;
  });
  // A mismatch means the constants no longer describe the tables; Init then fails before drawing
  // data versions and before this store becomes the instance.
  if (scalars_used != kStoredScalarsNeeded || strings_used != kStringBytesNeeded) {
    ChipLogError(DataModel, "attribute store: the tables need %u scalars and %u string bytes, not %u and %u: "
                 "update kStoredScalarsNeeded and kStringBytesNeeded",
                 static_cast<unsigned>(scalars_used), static_cast<unsigned>(strings_used),
                 static_cast<unsigned>(kStoredScalarsNeeded), static_cast<unsigned>(kStringBytesNeeded));
    return CHIP_ERROR_INTERNAL;
  }
  // The data versions start at random values; a DRBG failure returns before g_instance is set.
  CHIP_ERROR err = Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(versions_), sizeof(versions_));
  if (!err.IsSuccess()) return err;
  g_instance = this;
  return CHIP_NO_ERROR;
}

void AttributeStore::LoadPersisted(const ConcreteAttributePath& path, const AttributeMetadata& meta, const Slot& slot) {
  // Without storage nothing can have been saved, so the defaults just set stay.
  if (storage_ == nullptr) return;
  char key[PersistentStorageDelegate::kKeyLengthMax + 1];
  PersistedAttributeKey(path, key);
  // size goes in as the buffer's capacity and comes back as the number of bytes read.
  uint8_t bytes[kStringBytes];
  uint16_t size = sizeof(bytes);
  CHIP_ERROR err = storage_->SyncGetKeyValue(key, bytes, size);
  // A key never saved keeps the default without a log; other read errors are logged below.
  if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return;
  if (slot.scalar >= 0) {
    // 1 byte "is null", then the value in 8 little-endian bytes.
    if (!err.IsSuccess() || size != 9 || bytes[0] > 1 || (bytes[0] == 1 && !meta.Has(AttributeFlags::kNullable))) {
      ChipLogError(DataModel, "attribute %s: the stored value is unreadable (%u bytes); the default stays", key,
                   static_cast<unsigned>(size));
      return;
    }
    uint64_t value = 0;
    // Reads byte 8 down to byte 1, so byte 1 ends as the lowest byte. Example: {0, 0x03, 0, 0, 0,
    // 0, 0, 0, 0} gives 3.
    for (int i = 8; i >= 1; i--) value = value << 8 | bytes[i];
    const bool out_of_range = value > TypeMax(meta.type) ||
                              (meta.Has(AttributeFlags::kMinMax) && (value < meta.min || value > meta.max));
    // A null record's value bytes are not range-checked, since the value becomes 0.
    if (bytes[0] == 0 && out_of_range) {
      ChipLogError(DataModel, "attribute %s: the stored value is out of range; the default stays", key);
      return;
    }
    nulls_[slot.scalar] = bytes[0] == 1;
    // A null is kept as 0, as WriteScalar does, so two nulls compare equal there.
    scalars_[slot.scalar] = bytes[0] == 1 ? 0 : value;
  } else {
    // The record holds the characters only; the slot needs one more byte for the length, so at
    // most meta.size - 1 characters load.
    if (!err.IsSuccess() || size + 1u > meta.size) {
      ChipLogError(DataModel, "attribute %s: the stored text is too long; the default stays", key);
      return;
    }
    // Length byte first, characters right after it: the layout ReadString, WriteString and Encode
    // read back.
    strings_[slot.string] = static_cast<uint8_t>(size);
    std::memcpy(&strings_[slot.string + 1], bytes, size);
  }
}

// Checks go endpoint, cluster, attribute, so the status names the first level the path misses.
Status AttributeStore::Locate(const ConcreteAttributePath& path, const AttributeMetadata*& meta, Slot& slot) const {
  const EndpointMetadata* endpoint = FindEndpoint(path.endpoint);
  if (endpoint == nullptr) return Status::UnsupportedEndpoint;
  const ClusterMetadata* cluster = endpoint->FindCluster(path.cluster);
  if (cluster == nullptr) return Status::UnsupportedCluster;
  meta = cluster->FindAttribute(path.attribute);
  if (meta == nullptr) return Status::UnsupportedAttribute;
  // External attributes and attributes FindSlot does not reach report UnsupportedRead; the write
  // paths turn this into UnsupportedWrite.
  if (meta->Has(AttributeFlags::kExternal) || !FindSlot(path, slot.scalar, slot.string)) return Status::UnsupportedRead;
  return Status::Success;
}

Status AttributeStore::ReadScalar(const ConcreteAttributePath& path, uint64_t& value, bool& is_null) const {
  const AttributeMetadata* meta = nullptr;
  Slot slot;
  Status status = Locate(path, meta, slot);
  if (status != Status::Success) return status;
  // A string or other non-scalar has no scalar slot, so this call does not fit its type.
  if (slot.scalar < 0) return Status::InvalidDataType;
  value = scalars_[slot.scalar];
  is_null = nulls_[slot.scalar];
  return Status::Success;
}

Status AttributeStore::ReadString(const ConcreteAttributePath& path, CharSpan& value) const {
  const AttributeMetadata* meta = nullptr;
  Slot slot;
  Status status = Locate(path, meta, slot);
  if (status != Status::Success) return status;
  if (slot.string < 0) return Status::InvalidDataType;
  // The span points into strings_, so a later write changes what it shows; it has no terminating
  // zero.
  value = CharSpan(reinterpret_cast<const char*>(&strings_[slot.string + 1]), strings_[slot.string]);
  return Status::Success;
}

void AttributeStore::Persist(const ConcreteAttributePath& path, const uint8_t* bytes, uint16_t size, bool& ok) {
  // With no storage the write counts as saved and only RAM changes.
  ok = true;
  if (storage_ == nullptr) return;
  char key[PersistentStorageDelegate::kKeyLengthMax + 1];
  PersistedAttributeKey(path, key);
  CHIP_ERROR err = storage_->SyncSetKeyValue(key, bytes, size);
  if (!err.IsSuccess()) {
    ChipLogError(DataModel, "attribute %s: saving failed (%s); the old value stays", key, ErrorStr(err));
    ok = false;
  }
}

Status AttributeStore::WriteScalar(const ConcreteAttributePath& path, uint64_t value, bool is_null) {
  const AttributeMetadata* meta = nullptr;
  Slot slot;
  Status status = Locate(path, meta, slot);
  // Only UnsupportedRead is renamed; the missing endpoint, cluster and attribute statuses pass
  // through.
  if (status != Status::Success) return status == Status::UnsupportedRead ? Status::UnsupportedWrite : status;
  if (slot.scalar < 0) return Status::InvalidDataType;
  if (is_null) {
    if (!meta->Has(AttributeFlags::kNullable)) return Status::ConstraintError;
    // Null is kept as value 0, matching LoadPersisted, so writing null over null counts as
    // unchanged.
    value = 0;
  } else if (value > TypeMax(meta->type) ||
             (meta->Has(AttributeFlags::kMinMax) && (value < meta->min || value > meta->max))) {
    return Status::ConstraintError;
  }
  // An unchanged value returns here, so neither storage, the data version nor listeners see it.
  if (scalars_[slot.scalar] == value && nulls_[slot.scalar] == is_null) return Status::Success;
  if (meta->Has(AttributeFlags::kPersisted)) {
    // The 9-byte record LoadPersisted reads: null flag, then the value little-endian. Example:
    // 0x0102 saves as {0, 0x02, 0x01, 0, 0, 0, 0, 0, 0}.
    uint8_t bytes[9] = {static_cast<uint8_t>(is_null ? 1 : 0)};
    for (int i = 1; i <= 8; i++) bytes[i] = static_cast<uint8_t>(value >> (8 * (i - 1)));
    bool ok = false;
    Persist(path, bytes, sizeof(bytes), ok);
    // Saving comes before the RAM update, so a failed save leaves the old value and data version
    // untouched.
    if (!ok) return Status::Failure;
  }
  scalars_[slot.scalar] = value;
  nulls_[slot.scalar] = is_null;
  Changed(path);
  return Status::Success;
}

Status AttributeStore::WriteString(const ConcreteAttributePath& path, CharSpan value) {
  const AttributeMetadata* meta = nullptr;
  Slot slot;
  Status status = Locate(path, meta, slot);
  if (status != Status::Success) return status == Status::UnsupportedRead ? Status::UnsupportedWrite : status;
  if (slot.string < 0) return Status::InvalidDataType;
  // One slot byte holds the length, so the text needs value.size() + 1 bytes of the attribute's
  // size.
  if (value.size() + 1 > meta->size) return Status::ConstraintError;
  uint8_t* stored = &strings_[slot.string];
  if (stored[0] == value.size() && std::memcmp(stored + 1, value.data(), value.size()) == 0) return Status::Success;
  if (meta->Has(AttributeFlags::kPersisted)) {
    bool ok = false;
    // Only the characters are saved; LoadPersisted recovers the length from the record's size.
    Persist(path, reinterpret_cast<const uint8_t*>(value.data()), static_cast<uint16_t>(value.size()), ok);
    if (!ok) return Status::Failure;
  }
  stored[0] = static_cast<uint8_t>(value.size());
  std::memcpy(stored + 1, value.data(), value.size());
  Changed(path);
  return Status::Success;
}

Status AttributeStore::Encode(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag) const {
  const AttributeMetadata* meta = nullptr;
  Slot slot;
  Status status = Locate(path, meta, slot);
  if (status != Status::Success) return status;
  CHIP_ERROR err;
  // A string slot is checked first; a scalar is then written as null, boolean or unsigned integer,
  // in that order.
  if (slot.string >= 0) {
    err = writer.PutString(tag, reinterpret_cast<const char*>(&strings_[slot.string + 1]), strings_[slot.string]);
  } else if (nulls_[slot.scalar]) {
    err = writer.PutNull(tag);
  } else if (meta->type == AttributeType::kBoolean) {
    err = writer.PutBoolean(tag, scalars_[slot.scalar] != 0);
  } else {
    err = writer.PutUnsigned(tag, scalars_[slot.scalar]);
  }
  // Every writer error is reported as ResourceExhausted.
  return err.IsSuccess() ? Status::Success : Status::ResourceExhausted;
}

Status AttributeStore::Decode(const ConcreteAttributePath& path, TLV::TLVReader& reader) {
  const AttributeMetadata* meta = nullptr;
  Slot slot;
  Status status = Locate(path, meta, slot);
  if (status != Status::Success) return status == Status::UnsupportedRead ? Status::UnsupportedWrite : status;
  // A null element is taken only for scalars; WriteScalar then refuses it unless the attribute is
  // nullable.
  if (reader.GetType() == TLV::kTLVType_Null) return slot.scalar >= 0 ? WriteNull(path) : Status::InvalidDataType;
  if (slot.string >= 0) {
    CharSpan text;
    if (reader.GetType() != TLV::kTLVType_UTF8String || !reader.Get(text).IsSuccess()) return Status::InvalidDataType;
    return WriteString(path, text);
  }
  uint64_t value = 0;
  if (meta->type == AttributeType::kBoolean) {
    bool flag = false;
    if (!reader.Get(flag).IsSuccess()) return Status::InvalidDataType;
    value = flag ? 1 : 0;
  } else if (!reader.GetUnsigned(value).IsSuccess()) {
    return Status::InvalidDataType;
  }
  // Range, bounds, saving and change notice are all left to WriteScalar, as for a local write.
  return WriteScalar(path, value);
}

DataVersion AttributeStore::GetDataVersion(EndpointId endpoint, ClusterId cluster) const {
  const int index = ClusterInstanceIndex(endpoint, cluster);
  // A pair with no cluster instance index reads as version 0.
  return index < 0 ? 0 : versions_[index];
}

void AttributeStore::MarkChanged(const ConcreteAttributePath& path) { Changed(path); }

void AttributeStore::Changed(const ConcreteAttributePath& path) {
  const int index = ClusterInstanceIndex(path.endpoint, path.cluster);
  // The version moves before listeners are called, so they already see the new version.
  if (index >= 0) versions_[index]++;
  for (AttributeChangeListener* listener : listeners_) {
    if (listener != nullptr) listener->OnAttributeChanged(path);
  }
}

bool AttributeStore::AddListener(AttributeChangeListener* listener) {
  // A listener already registered is accepted again without taking a second slot.
  for (AttributeChangeListener*& slot : listeners_) {
    if (slot == listener) return true;
  }
  for (AttributeChangeListener*& slot : listeners_) {
    if (slot == nullptr) {
      slot = listener;
      return true;
    }
  }
  // All kMaxListeners slots are in use.
  return false;
}

void AttributeStore::RemoveListener(AttributeChangeListener* listener) {
  for (AttributeChangeListener*& slot : listeners_) {
    // Clears every slot holding this listener; an unregistered one changes nothing.
    if (slot == listener) slot = nullptr;
  }
}

}  // namespace app
}  // namespace chip
