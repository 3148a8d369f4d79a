/*
 * Serves the device's labels, locales and calendar types to the Matter stack, and keeps user
 * labels in the key-value store behind mStorage. Each Iterate* call allocates an iterator with
 * nothrow new, which gives null when the heap is exhausted; the caller must call Release, which
 * deletes it. The user-label iterator reads the endpoint's stored count once when it is built,
 * then decodes one TLV entry per Next through ReadUserLabelAt. The store methods and
 * ReadUserLabelAt return CHIP_ERROR_INCORRECT_STATE while mStorage is null.
 */
#include "DeviceInfoProviderImpl.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "lib/core/TLV.h"

namespace chip {
namespace DeviceLayer {
namespace KVR {

namespace {

using LabelText = char[DeviceInfoProvider::kMaxLabelLength + 1];

// Sized to the store's longest key plus a terminator, so snprintf cuts a longer key rather than
// overflowing.
struct StorageKey {
  char text[PersistentStorageDelegate::kKeyLengthMax + 1];
};

StorageKey CountKey(EndpointId endpoint) {
  StorageKey key;
  // The endpoint is written in lowercase hex without padding: endpoint 31 gives "g/userlbl/1f".
  snprintf(key.text, sizeof key.text, "g/userlbl/%x", static_cast<unsigned>(endpoint));
  return key;
}

StorageKey EntryKey(EndpointId endpoint, size_t index) {
  StorageKey key;
  // The index follows in hex after another slash: endpoint 1 and index 10 give "g/userlbl/1/a".
  snprintf(key.text, sizeof key.text, "g/userlbl/%x/%lx", static_cast<unsigned>(endpoint),
           static_cast<unsigned long>(index));
  return key;
}

// Copies at most kMaxLabelLength characters and terminates.
void CopyCut(CharSpan text, LabelText& out) {
  // Longer texts are cut, not rejected, so an oversized stored label is still returned.
  size_t length = text.size() < DeviceInfoProvider::kMaxLabelLength ? text.size() : DeviceInfoProvider::kMaxLabelLength;
  if (length > 0) std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

class NoFixedLabels : public DeviceInfoProvider::FixedLabelIterator {
 public:
  size_t Count() override { return 0; }
  bool Next(DeviceInfoProvider::LabelType&) override { return false; }
  void Release() override { delete this; }
};

class UserLabelIteratorImpl : public DeviceInfoProvider::UserLabelIterator {
 public:
  UserLabelIteratorImpl(DeviceInfoProviderImpl& provider, EndpointId endpoint)
      : mProvider(provider), mEndpoint(endpoint) {
    // Any failure to read the count, a missing record included, gives an empty list rather than an
    // error.
    if (provider.GetUserLabelLength(endpoint, mTotal) != CHIP_NO_ERROR) mTotal = 0;
  }
  size_t Count() override { return mTotal; }
  bool Next(DeviceInfoProvider::LabelType& item) override {
    if (mIndex >= mTotal) return false;
    // The name and value buffers belong to the iterator. The spans handed out therefore stay valid
    // only until the next Next or Release.
    if (mProvider.ReadUserLabelAt(mEndpoint, mIndex, mUserLabelNameBuf, mUserLabelValueBuf) != CHIP_NO_ERROR) {
      mIndex = mTotal;  // a damaged or missing entry ends the list
      return false;
    }
    item.label = CharSpanFromCString(mUserLabelNameBuf);
    item.value = CharSpanFromCString(mUserLabelValueBuf);
    mIndex++;
    return true;
  }
  void Release() override { delete this; }

 private:
  DeviceInfoProviderImpl& mProvider;
  EndpointId mEndpoint;
  size_t mIndex = 0;
  size_t mTotal = 0;
  LabelText mUserLabelNameBuf = {};
  LabelText mUserLabelValueBuf = {};
};

constexpr const char* kLocales[] = {"en-US", "zh-CN", "ru-RU"};

class SupportedLocalesIteratorImpl : public DeviceInfoProvider::SupportedLocalesIterator {
 public:
  // Three fixed locales. Each Next copies one into mActiveLocaleBuf, cut to kLocaleBufferSize - 1
  // characters.
  size_t Count() override { return sizeof kLocales / sizeof kLocales[0]; }
  bool Next(CharSpan& item) override {
    if (mIndex >= Count()) return false;
    snprintf(mActiveLocaleBuf, sizeof mActiveLocaleBuf, "%s", kLocales[mIndex++]);
    item = CharSpanFromCString(mActiveLocaleBuf);
    return true;
  }
  void Release() override { delete this; }

 private:
  size_t mIndex = 0;
  char mActiveLocaleBuf[DeviceInfoProviderImpl::kLocaleBufferSize] = {};
};

class SupportedCalendarTypesIteratorImpl : public DeviceInfoProvider::SupportedCalendarTypesIterator {
 public:
  // Exactly one item, Gregorian; the second Next returns false.
  size_t Count() override { return 1; }
  bool Next(DeviceInfoProvider::CalendarType& item) override {
    if (mIndex >= Count()) return false;
    mIndex++;
    item = DeviceInfoProvider::CalendarType::kGregorian;
    return true;
  }
  void Release() override { delete this; }

 private:
  size_t mIndex = 0;
};

}  // namespace

DeviceInfoProvider::FixedLabelIterator* DeviceInfoProviderImpl::IterateFixedLabel(EndpointId) {
  // Reports no fixed labels for any endpoint; the endpoint argument is ignored.
  return new (std::nothrow) NoFixedLabels();
}

DeviceInfoProvider::UserLabelIterator* DeviceInfoProviderImpl::IterateUserLabel(EndpointId endpoint) {
  return new (std::nothrow) UserLabelIteratorImpl(*this, endpoint);
}

DeviceInfoProvider::SupportedLocalesIterator* DeviceInfoProviderImpl::IterateSupportedLocales() {
  return new (std::nothrow) SupportedLocalesIteratorImpl();
}

DeviceInfoProvider::SupportedCalendarTypesIterator* DeviceInfoProviderImpl::IterateSupportedCalendarTypes() {
  return new (std::nothrow) SupportedCalendarTypesIteratorImpl();
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelLength(EndpointId endpoint, size_t length) {
  if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  // The count is stored in four bytes, so larger values are refused.
  if (length > UINT32_MAX) return CHIP_ERROR_INVALID_ARGUMENT;
  uint8_t bytes[4];
  // Stored little-endian: a length of 258 is written as 02 01 00 00.
  for (size_t i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
  return mStorage->SyncSetKeyValue(CountKey(endpoint).text, bytes, sizeof bytes);
}

CHIP_ERROR DeviceInfoProviderImpl::GetUserLabelLength(EndpointId endpoint, size_t& length) {
  if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  uint8_t bytes[4];
  // On input this is the buffer capacity; on output it is the number of bytes actually stored.
  uint16_t size = sizeof bytes;
  CHIP_ERROR err = mStorage->SyncGetKeyValue(CountKey(endpoint).text, bytes, size);
  if (err != CHIP_NO_ERROR) return err;
  // A record of any size other than four bytes is treated as damaged rather than partly decoded.
  if (size != sizeof bytes) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
  // bytes[3] is widened to uint32_t before the 24-bit shift, so a top byte above 0x7F does not
  // overflow int.
  length = static_cast<size_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24));
  return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelAt(EndpointId endpoint, size_t index, const LabelType& label) {
  if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  if (index > UINT32_MAX) return CHIP_ERROR_INVALID_ARGUMENT;
  // An entry is a TLV structure {0: label, 1: value} of at most kUserLabelRecordSize bytes. Texts
  // too long for it make the writer fail, and nothing is stored.
  uint8_t record[kUserLabelRecordSize];
  TLV::TLVWriter writer;
  writer.Init(record, sizeof record);
  TLV::TLVType outer;
  CHIP_ERROR err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
  if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(0), label.label);
  if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(1), label.value);
  if (err == CHIP_NO_ERROR) err = writer.EndContainer(outer);
  if (err == CHIP_NO_ERROR) err = writer.Finalize();
  if (err != CHIP_NO_ERROR) return err;
  // The length written is bounded by the record size, so the uint16_t cast is exact.
  return mStorage->SyncSetKeyValue(EntryKey(endpoint, index).text, record,
                                   static_cast<uint16_t>(writer.GetLengthWritten()));
}

CHIP_ERROR DeviceInfoProviderImpl::DeleteUserLabelAt(EndpointId endpoint, size_t index) {
  if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  // Removes only the entry. The stored count is left for the caller to update through
  // SetUserLabelLength.
  return mStorage->SyncDeleteKeyValue(EntryKey(endpoint, index).text);
}

CHIP_ERROR DeviceInfoProviderImpl::ReadUserLabelAt(EndpointId endpoint, size_t index, LabelText& label,
                                                   LabelText& value) {
  if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  uint8_t record[kUserLabelRecordSize];
  uint16_t size = sizeof record;
  // size shrinks to the stored record's length, which bounds the TLV reader below.
  CHIP_ERROR err = mStorage->SyncGetKeyValue(EntryKey(endpoint, index).text, record, size);
  if (err != CHIP_NO_ERROR) return err;
  TLV::TLVReader reader;
  reader.Init(record, size);
  TLV::TLVType outer;
  CharSpan text;
  // Decoding must find an anonymous structure holding tag 0 and then tag 1 as strings. The error
  // of the first failing step is returned.
  err = reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
  if (err == CHIP_NO_ERROR) err = reader.EnterContainer(outer);
  if (err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(0));
  if (err == CHIP_NO_ERROR) err = reader.Get(text);
  // `label` may already be filled when a later step fails. The iterator discards both texts on an
  // error.
  if (err == CHIP_NO_ERROR) CopyCut(text, label);
  if (err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(1));
  if (err == CHIP_NO_ERROR) err = reader.Get(text);
  if (err == CHIP_NO_ERROR) CopyCut(text, value);
  // An extra element after tag 1 makes the record invalid.
  if (err == CHIP_NO_ERROR) err = reader.VerifyEndOfContainer();
  if (err == CHIP_NO_ERROR) err = reader.ExitContainer(outer);
  return err;
}

DeviceInfoProviderImpl* GetDeviceInfoProvider() {
  // A function-local static: built on the first call and shared by every caller.
  static DeviceInfoProviderImpl instance;
  return &instance;
}

}  // namespace KVR
}  // namespace DeviceLayer
}  // namespace chip
