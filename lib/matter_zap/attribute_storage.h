// The values of the data model's attributes that are not external: held in
// RAM in fixed slots laid out from the tables, initialised from the defaults,
// the persisted (P) ones loaded from and saved to a PersistentStorageDelegate.
// Also the data version of every cluster instance (random at Init, +1 on each
// change of one of its attributes, external ones included: their servers call
// MarkChanged) and the listeners told of every change.
//
// Context: the Matter thread, under the stack lock. One store per device;
// Init() makes it the one the typed accessors (accessors.h) use.
#pragma once

#include <app/ConcreteAttributePath.h>
#include <lib/core/CHIPPersistentStorageDelegate.h>
#include <lib/core/TLV.h>
#include <lib/support/Span.h>
#include <protocols/interaction_model/StatusCode.h>

#include <cstddef>
#include <cstdint>

#include "zap-generated/endpoint_config.h"

namespace chip {
namespace app {

using Protocols::InteractionModel::Status;

class AttributeChangeListener {
 public:
  virtual ~AttributeChangeListener() = default;
  // The attribute's value changed (its cluster's data version has moved).
  virtual void OnAttributeChanged(const ConcreteAttributePath& path) = 0;
};

class AttributeStore {
 public:
  static constexpr size_t kScalarSlots = 32;
  static constexpr size_t kStringBytes = 64;
  static constexpr size_t kMaxListeners = 4;

  // Defaults, then persisted values from `storage` (may be null: nothing is
  // persisted); random data versions. Unreadable persisted values are logged
  // and replaced by the default.
  CHIP_ERROR Init(PersistentStorageDelegate* storage);

  // Scalars (booleans, integers, enums, bitmaps) of a stored attribute.
  // UnsupportedEndpoint/UnsupportedCluster/UnsupportedAttribute for a path
  // the model lacks, UnsupportedRead for an external or string attribute.
  Status ReadScalar(const ConcreteAttributePath& path, uint64_t& value, bool& is_null) const;
  Status ReadString(const ConcreteAttributePath& path, CharSpan& value) const;

  // Sets a stored attribute: the type's range, the table's [min, max]
  // (ConstraintError), null only where nullable. An unchanged value changes
  // nothing; a changed one is saved first when persisted (Failure if that
  // fails: the old value stays), then the data version moves and the
  // listeners hear of it.
  Status WriteScalar(const ConcreteAttributePath& path, uint64_t value, bool is_null = false);
  Status WriteNull(const ConcreteAttributePath& path) { return WriteScalar(path, 0, true); }
  Status WriteString(const ConcreteAttributePath& path, CharSpan value);

  // The wire form of a stored attribute, and a write from it
  // (InvalidDataType when the element's type does not fit the attribute).
  Status Encode(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag) const;
  Status Decode(const ConcreteAttributePath& path, TLV::TLVReader& reader);

  DataVersion GetDataVersion(EndpointId endpoint, ClusterId cluster) const;
  // An external attribute changed: its cluster's version moves, listeners hear.
  void MarkChanged(const ConcreteAttributePath& path);

  // false when kMaxListeners are registered already.
  bool AddListener(AttributeChangeListener* listener);
  void RemoveListener(AttributeChangeListener* listener);

  // The store the last Init() ran on (null before).
  static AttributeStore* Instance();

 private:
  struct Slot {
    int16_t scalar = -1;  // index into scalars_ (-1: none)
    int16_t string = -1;  // offset into strings_ (-1: none)
  };
  // The stored attribute's metadata and slot; a status other than Success
  // when it is missing, external or of the wrong kind.
  Status Locate(const ConcreteAttributePath& path, const AttributeMetadata*& meta, Slot& slot) const;
  void Persist(const ConcreteAttributePath& path, const uint8_t* bytes, uint16_t size, bool& ok);
  void LoadPersisted(const ConcreteAttributePath& path, const AttributeMetadata& meta, const Slot& slot);
  void Changed(const ConcreteAttributePath& path);

  PersistentStorageDelegate* storage_ = nullptr;
  uint64_t scalars_[kScalarSlots] = {};
  bool nulls_[kScalarSlots] = {};
  uint8_t strings_[kStringBytes] = {};  // per string attribute: length byte, then the characters
  DataVersion versions_[kClusterInstanceCount] = {};
  AttributeChangeListener* listeners_[kMaxListeners] = {};
};

// The key a persisted attribute is kept under ("g/a/<endpoint>/<cluster>/<attribute>", hex).
void PersistedAttributeKey(const ConcreteAttributePath& path, char (&key)[PersistentStorageDelegate::kKeyLengthMax + 1]);

}  // namespace app
}  // namespace chip
