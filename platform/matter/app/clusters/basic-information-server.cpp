// Basic Information: the firmware's facts in the wire's types.
#include "basic-information-server.h"

#include <cstring>

#include "zap-generated/ids.h"

namespace chip {
namespace app {
namespace Clusters {
namespace BasicInformation {
namespace {

// A text cut to the attribute's maximum length.
CharSpan Text(const char* text, size_t max) {
  // A null pointer counts as an empty text, so strlen is never given null.
  const size_t length = text == nullptr ? 0 : std::strlen(text);
  // The span borrows the caller's characters and only shortens the length. With max 32, a
  // 40-character vendor name is sent as its first 32 characters, and a 10-character one is sent
  // whole.
  return CharSpan(text == nullptr ? "" : text, length < max ? length : max);
}

}  // namespace

// Each case encodes one attribute straight from info_, the class constants or location_. Every
// text passes through Text, so no reply exceeds that attribute's maximum.
CHIP_ERROR BasicInformationServer::Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) {
  namespace A = Attributes;
  switch (path.attribute) {
    case A::DataModelRevision::Id: return encoder.Encode(kDataModelRevision);
    case A::VendorName::Id: return encoder.Encode(Text(info_.vendor_name, 32));
    case A::VendorID::Id: return encoder.Encode(info_.vendor_id);
    case A::ProductName::Id: return encoder.Encode(Text(info_.product_name, 32));
    case A::ProductID::Id: return encoder.Encode(info_.product_id);
    // Only the two letters are sent; the NUL in location_[2] stays out of the span.
    case A::Location::Id: return encoder.Encode(CharSpan(location_, 2));
    case A::HardwareVersion::Id: return encoder.Encode(info_.hardware_version);
    case A::HardwareVersionString::Id: return encoder.Encode(Text(info_.hardware_version_string, 64));
    case A::SoftwareVersion::Id: return encoder.Encode(info_.software_version);
    case A::SoftwareVersionString::Id: return encoder.Encode(Text(info_.software_version_string, 64));
    case A::ManufacturingDate::Id: return encoder.Encode(Text(info_.manufacturing_date, 16));
    case A::PartNumber::Id: return encoder.Encode(Text(info_.part_number, 32));
    case A::ProductURL::Id: return encoder.Encode(Text(info_.product_url, 256));
    case A::ProductLabel::Id: return encoder.Encode(Text(info_.product_label, 64));
    case A::SerialNumber::Id: return encoder.Encode(Text(info_.serial_number, 32));
    case A::UniqueID::Id: return encoder.Encode(Text(info_.unique_id, 32));
    case A::CapabilityMinima::Id:
      // CapabilityMinima is a structure, so it is written by hand as two context-tagged uint16
      // fields inside one container.
      return encoder.EncodeWith([](TLV::TLVWriter& writer, TLV::Tag tag) {
        TLV::TLVType outer;
        ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), uint16_t{3}));  // CASE sessions per fabric
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), uint16_t{3}));  // subscriptions per fabric
        return writer.EndContainer(outer);
      });
    case A::SpecificationVersion::Id: return encoder.Encode(kSpecificationVersion);
    case A::MaxPathsPerInvoke::Id: return encoder.Encode(kMaxPathsPerInvoke);
    default: return CHIP_NO_ERROR;  // the store's
  }
}

Protocols::InteractionModel::Status BasicInformationServer::Write(const ConcreteAttributePath& path,
                                                                 AttributeValueDecoder& decoder) {
  using Protocols::InteractionModel::Status;
  // Location is the only writable attribute kept here, and every other ID is refused before
  // anything is decoded.
  if (path.attribute != Attributes::Location::Id) return Status::UnsupportedWrite;
  CharSpan location;
  if (!decoder.Decode(location).IsSuccess()) return Status::InvalidDataType;
  // There must be exactly two characters: "U" and "USA" both fail here.
  if (location.size() != 2) return Status::ConstraintError;
  for (char c : location) {
    // Each character must be an upper-case ASCII letter, so "us" or "U1" fail while "XX" passes.
    if (c < 'A' || c > 'Z') return Status::ConstraintError;
  }
  // location_ changes only after every check passes, so a refused write leaves the previous value.
  // location_[2] is never written and keeps its NUL.
  location_[0] = location[0];
  location_[1] = location[1];
  return Status::Success;
}

}  // namespace BasicInformation
}  // namespace Clusters
}  // namespace app
}  // namespace chip
