// How a cluster server provides attributes the store does not hold (the
// external ones) or takes writes to them, and the decoder a write's value
// comes with. One interface per cluster instance (or per cluster on every
// endpoint), registered with the engine; the engine keeps them in a list
// through `next` (no heap).
// Context: the Matter thread, under the stack lock.
#pragma once

#include <access/AccessControl.h>
#include <app/ConcreteAttributePath.h>
#include <lib/core/CHIPError.h>
#include <lib/core/TLV.h>
#include <protocols/interaction_model/StatusCode.h>

#include <optional>

#include "ClusterRegistry.h"

#include "AttributeValueEncoder.h"

namespace chip {
namespace app {

class AttributeValueDecoder {
 public:
  AttributeValueDecoder(TLV::TLVReader& reader, const Access::SubjectDescriptor& subject, bool list_item)
      : reader_(reader), subject_(subject), list_item_(list_item) {}

  // The value, read with the TLV reader's type checks.
  template <typename T>
  CHIP_ERROR Decode(T& value) {
    return reader_.Get(value);
  }
  TLV::TLVReader& reader() { return reader_; }
  // The path had list index null: the value is one item to append.
  bool IsListItemOperation() const { return list_item_; }
  FabricIndex AccessingFabricIndex() const { return subject_.fabric_index; }
  const Access::SubjectDescriptor& GetSubjectDescriptor() const { return subject_; }

 private:
  TLV::TLVReader& reader_;
  const Access::SubjectDescriptor& subject_;
  bool list_item_;
};

class AttributeAccessInterface : public ClusterScope {
 public:
  // `endpoint` absent: the cluster on every endpoint that has it.
  AttributeAccessInterface(std::optional<EndpointId> endpoint, ClusterId cluster) : ClusterScope(endpoint, cluster) {}
  virtual ~AttributeAccessInterface() = default;

  // Encodes the attribute, or encodes nothing to let the store answer (an
  // attribute that is not external). An error other than a full buffer is
  // reported as the attribute's Failure status.
  virtual CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) = 0;
  // Takes a write of an attribute the table marks writable and external.
  virtual Protocols::InteractionModel::Status Write(const ConcreteAttributePath& path,
                                                    AttributeValueDecoder& decoder) {
    (void)path;
    (void)decoder;
    return Protocols::InteractionModel::Status::UnsupportedWrite;
  }

  AttributeAccessInterface* next = nullptr;  // the engine's registry
};

}  // namespace app
}  // namespace chip
