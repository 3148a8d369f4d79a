// An in-memory PersistentStorageDelegate for host tests: what it holds can
// be copied (a "restart" keeps the copy), counted and poisoned so that the
// next writes fail, to reach the callers' failure paths. Not firmware code.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/core/CHIPPersistentStorageDelegate.h"

namespace chip {

class TestPersistentStorageDelegate : public PersistentStorageDelegate {
 public:
  CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
    if (key == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    auto it = values_.find(key);
    if (it == values_.end()) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    const std::vector<uint8_t>& value = it->second;
    uint16_t room = size;
    size = static_cast<uint16_t>(value.size() < room ? value.size() : room);
    if (size > 0) std::memcpy(buffer, value.data(), size);
    return value.size() > room ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR;
  }
  CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
    if (key == nullptr || (value == nullptr && size > 0)) return CHIP_ERROR_INVALID_ARGUMENT;
    if (failing_writes_ > 0) {
      --failing_writes_;
      return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
    }
    const auto* bytes = static_cast<const uint8_t*>(value);
    values_[key] = std::vector<uint8_t>(bytes, bytes + size);
    ++writes_;
    return CHIP_NO_ERROR;
  }
  CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
    if (key == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    return values_.erase(key) == 1 ? CHIP_NO_ERROR : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
  }

  size_t count() const { return values_.size(); }
  size_t writes() const { return writes_; }
  bool has(const std::string& key) const { return values_.count(key) == 1; }
  // The next `n` writes fail with CHIP_ERROR_PERSISTED_STORAGE_FAILED.
  void FailNextWrites(size_t n) { failing_writes_ = n; }
  const std::map<std::string, std::vector<uint8_t>>& values() const { return values_; }

 private:
  std::map<std::string, std::vector<uint8_t>> values_;
  size_t writes_ = 0;
  size_t failing_writes_ = 0;
};

}  // namespace chip
