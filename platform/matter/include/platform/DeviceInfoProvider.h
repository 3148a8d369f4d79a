// Labels, locales and calendar types for the clusters that list them (User
// Label, Fixed Label, Localization and Time Format Localization). The user
// labels of an endpoint are kept in the persistent storage given with
// SetStorageDelegate; the rest is fixed by the product.
//
// Iterators are allocated by the provider and given back with Release();
// Next() fills `item` until the list ends (false). Spans in an item stay
// valid until the next Next() or Release().
// Context: the Matter thread, under the stack lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/core/DataModelTypes.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

class DeviceInfoProvider {
 public:
  // A label and its value, each at most kMaxLabelLength characters.
  struct LabelType {
    CharSpan label;
    CharSpan value;
  };
  static constexpr size_t kMaxLabelLength = 16;

  // The Time Format Localization cluster's calendar types.
  enum class CalendarType : uint8_t { kBuddhist = 0, kChinese, kCoptic, kEthiopian, kGregorian, kHebrew };

  template <typename T>
  class Iterator {
   public:
    virtual ~Iterator() = default;
    virtual size_t Count() = 0;
    virtual bool Next(T& item) = 0;
    virtual void Release() = 0;
  };
  using FixedLabelIterator = Iterator<LabelType>;
  using UserLabelIterator = Iterator<LabelType>;
  using SupportedLocalesIterator = Iterator<CharSpan>;
  using SupportedCalendarTypesIterator = Iterator<CalendarType>;

  virtual ~DeviceInfoProvider() = default;

  void SetStorageDelegate(PersistentStorageDelegate* storage) { mStorage = storage; }

  // Null when no iterator could be allocated.
  virtual FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) = 0;
  virtual UserLabelIterator* IterateUserLabel(EndpointId endpoint) = 0;
  virtual SupportedLocalesIterator* IterateSupportedLocales() = 0;
  virtual SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() = 0;

  // The User Label cluster's list of an endpoint, replaced or cleared.
  CHIP_ERROR SetUserLabelList(EndpointId endpoint, const LabelType* labels, size_t count);
  CHIP_ERROR ClearUserLabelList(EndpointId endpoint);

  virtual CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t length) = 0;
  virtual CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& length) = 0;
  virtual CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const LabelType& label) = 0;
  virtual CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) = 0;

 protected:
  PersistentStorageDelegate* mStorage = nullptr;
};

DeviceInfoProvider* GetDeviceInfoProvider();
void SetDeviceInfoProvider(DeviceInfoProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
