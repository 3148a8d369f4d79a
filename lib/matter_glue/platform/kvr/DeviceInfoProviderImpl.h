// The device's labels, locales and calendar types. User labels live in the
// Matter key-value store:
//   "g/userlbl/<endpoint hex>"               the endpoint's label count, u32
//   "g/userlbl/<endpoint hex>/<index hex>"   one label: an anonymous TLV
//                                            structure {0 label, 1 value},
//                                            at most 42 bytes
// Fixed labels: none. Locales: "en-US", "zh-CN", "ru-RU". Calendar:
// Gregorian only.
#pragma once

#include "platform/DeviceInfoProvider.h"

namespace chip {
namespace DeviceLayer {
namespace KVR {

class DeviceInfoProviderImpl : public DeviceInfoProvider {
 public:
  static constexpr size_t kUserLabelRecordSize = 42;
  static constexpr size_t kLocaleBufferSize = 36;

  FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) override;
  UserLabelIterator* IterateUserLabel(EndpointId endpoint) override;
  SupportedLocalesIterator* IterateSupportedLocales() override;
  SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() override;

  CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t length) override;
  CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& length) override;
  CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const LabelType& label) override;
  CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) override;

  // One stored label, decoded (for the iterator); texts longer than
  // kMaxLabelLength are cut to it.
  CHIP_ERROR ReadUserLabelAt(EndpointId endpoint, size_t index, char (&label)[kMaxLabelLength + 1],
                             char (&value)[kMaxLabelLength + 1]);
};

DeviceInfoProviderImpl* GetDeviceInfoProvider();

}  // namespace KVR
}  // namespace DeviceLayer
}  // namespace chip
