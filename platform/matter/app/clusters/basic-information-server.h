// The Basic Information cluster's external attributes, from what the
// firmware fills in (its identity, versions and names), plus the fixed
// facts of this stack (DataModelRevision, SpecificationVersion,
// capability minima, paths per invoke). NodeLabel and LocalConfigDisabled
// are the store's; Location is kept here in RAM ("XX" until written).
#pragma once

#include "AttributeAccessInterface.h"

namespace chip {
namespace app {
namespace Clusters {
namespace BasicInformation {

// What the firmware knows of the device. Texts are NUL-terminated and live
// as long as the server; lengths beyond the attribute's maximum are cut.
struct DeviceInfoProvider {
  const char* vendor_name = "";
  VendorId vendor_id = 0;
  const char* product_name = "";
  uint16_t product_id = 0;
  uint16_t hardware_version = 0;
  const char* hardware_version_string = "";
  uint32_t software_version = 0;
  const char* software_version_string = "";
  const char* manufacturing_date = "";  // YYYYMMDD
  const char* part_number = "";
  const char* product_url = "";
  const char* product_label = "";
  const char* serial_number = "";
  const char* unique_id = "";
};

class BasicInformationServer : public AttributeAccessInterface {
 public:
  static constexpr uint16_t kDataModelRevision = 18;
  static constexpr uint32_t kSpecificationVersion = 0x01040000;
  static constexpr uint16_t kMaxPathsPerInvoke = 1;

  explicit BasicInformationServer(const DeviceInfoProvider& info)
      : AttributeAccessInterface(kRootEndpointId, 0x0028), info_(info) {}

  CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) override;
  // Location: two upper-case letters (an ISO 3166-1 code) or "XX".
  Protocols::InteractionModel::Status Write(const ConcreteAttributePath& path, AttributeValueDecoder& decoder) override;

 private:
  const DeviceInfoProvider& info_;
  char location_[3] = {'X', 'X', 0};
};

}  // namespace BasicInformation
}  // namespace Clusters
}  // namespace app
}  // namespace chip
