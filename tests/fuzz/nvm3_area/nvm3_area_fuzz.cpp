// The store opened on arbitrary flash content (what a damaged or foreign
// area holds; an input shorter than the area is a short image, the rest
// erased): open, enumerate, read every object, write one, open again.
// Besides crashes, hangs and leaks it checks: open reports OK or damage and
// nothing else; every enumerated object reads back at the size its info
// gives; a write that succeeds reads back, also after re-opening; and a
// store that opened without damage re-opens to exactly what it showed.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "fuzz_check.h"
#include "nor_flash_hal.h"
#include "nvm3.h"

namespace {

constexpr uint32_t kPages = 6;
constexpr uint32_t kWrittenKey = 0x12345;

using Contents = std::map<uint32_t, std::vector<uint8_t>>;  // counters as their 4 bytes

Contents read_all(nvm3_Handle_t* h) {
  Contents contents;
  const size_t count = nvm3_countObjects(h);
  std::vector<nvm3_ObjectKey_t> keys(count + 1);
  FUZZ_CHECK(nvm3_enumObjects(h, keys.data(), keys.size(), 0, NVM3_KEY_MAX) == count);
  for (size_t i = 0; i < count; i++) {
    uint32_t type = 0;
    size_t len = 0;
    FUZZ_CHECK(nvm3_getObjectInfo(h, keys[i], &type, &len) == ECODE_NVM3_OK);
    std::vector<uint8_t> bytes(len);
    if (type == NVM3_OBJECTTYPE_COUNTER) {
      uint32_t value = 0;
      FUZZ_CHECK(len == 4 && nvm3_readCounter(h, keys[i], &value) == ECODE_NVM3_OK);
      std::memcpy(bytes.data(), &value, 4);
    } else {
      FUZZ_CHECK(type == NVM3_OBJECTTYPE_DATA && len <= NVM3_MAX_OBJECT_SIZE);
      FUZZ_CHECK(nvm3_readData(h, keys[i], bytes.data(), len) == ECODE_NVM3_OK);
    }
    contents[keys[i]] = bytes;
  }
  return contents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  chip_sim::PowerRail rail;
  nvm3_test::NorFlashHal hal(kPages, rail);
  const size_t image = size < hal.size() ? size : hal.size();
  if (image > 0) hal.flash().force_bytes(0, data, static_cast<uint32_t>(image));
  const nvm3_Init_t init = hal.init(64);
  nvm3_Handle_t h{};
  const Ecode_t opened = nvm3_open(&h, &init);
  FUZZ_CHECK(opened == ECODE_NVM3_OK || opened == ECODE_NVM3_ERR_AREA_DAMAGED);
  Contents before = read_all(&h);
  // One write, its bytes from the input's end.
  std::vector<uint8_t> value(size % 300);
  for (size_t i = 0; i < value.size(); i++) value[i] = data[size - 1 - i % size];
  const Ecode_t wrote = nvm3_writeData(&h, kWrittenKey, value.data(), value.size());
  if (wrote == ECODE_NVM3_OK) before[kWrittenKey] = value;
  FUZZ_CHECK(read_all(&h) == before);
  nvm3_close(&h);
  const Ecode_t reopened = nvm3_open(&h, &init);
  FUZZ_CHECK(reopened == ECODE_NVM3_OK || reopened == ECODE_NVM3_ERR_AREA_DAMAGED);
  const Contents after = read_all(&h);
  if (wrote == ECODE_NVM3_OK) FUZZ_CHECK(after.count(kWrittenKey) && after.at(kWrittenKey) == value);
  if (opened == ECODE_NVM3_OK) FUZZ_CHECK(after == before);
  nvm3_close(&h);
  return 0;
}
