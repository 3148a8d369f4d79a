/*
 * Builds the advertising payload. ble_advertise_init fills the fixed AD fields (flags, appearance,
 * manufacturer and 16-bit service) and an empty local-name field. ble_advertise_set_name then
 * rewrites that name and its length. actual_size counts the bytes up to the end of the name, so
 * init must come before the first set_name.
 */
#include "ble_advertise.h"

#include <string.h>

#include "quor/core/log.h"
#include "quor/core/mutex.h"

namespace {

constexpr const char* kTag = "BleAdvertise";
constexpr uint8_t kTypeFlags = 0x01;
constexpr uint8_t kTypeIncompleteServices16 = 0x02;
constexpr uint8_t kTypeCompleteLocalName = 0x09;
constexpr uint8_t kTypeAppearance = 0x19;
constexpr uint8_t kTypeManufacturer = 0xFF;
constexpr uint8_t kFlagsGeneralDiscoverableNoBrEdr = 0x06;
constexpr size_t kCutNameKeep = 11;  // a cut name: these characters, then "..."

}  // namespace

void ble_advertise_init(BleAdvertiseContext* advertise) {
  // The mutex is allocated only on the first init, so a later re-init keeps the same one.
  if (advertise->lock == nullptr) advertise->lock = quor_mutex_alloc(QuorMutexTypeNormal);
  memset(advertise->bytes, 0, sizeof advertise->bytes);
  // Each AD length counts the type byte plus its payload: flags is 2 (type and one byte), and the
  // other fixed fields are 3 (type and two bytes).
  advertise->data.flags = {{2, kTypeFlags}, kFlagsGeneralDiscoverableNoBrEdr};
  advertise->data.appearance = {{3, kTypeAppearance}, BleAdvertiseAppearance};
  advertise->data.manufacturer = {{3, kTypeManufacturer}, BleAdvertiseCompanyId};
  advertise->data.services = {{3, kTypeIncompleteServices16}, BleAdvertiseServiceUuid};
  // A length of 1 covers only the type byte, so the name starts out empty and actual_size ends
  // just after its header.
  advertise->data.local_name.header = {1, kTypeCompleteLocalName};
  advertise->actual_size = BleAdvertiseNameOffset + sizeof(BleAdvertiseHeader);
}

void ble_advertise_set_name(BleAdvertiseContext* advertise, const char* name) {
  BleAdvertiseLocalName& field = advertise->data.local_name;
  memset(field.name, 0, sizeof field.name);
  size_t length = strlen(name);
  // A longer name keeps 11 characters plus "...", 14 in all, while the field claims
  // BleAdvertiseNameMax bytes; anything past the copied text stays zero from the memset above.
  if (length > BleAdvertiseNameMax) {
    memcpy(field.name, name, kCutNameKeep);
    memcpy(field.name + kCutNameKeep, "...", 3);
    length = BleAdvertiseNameMax;
  } else {
    memcpy(field.name, name, length);
  }
  // The extra byte is the AD type.
  field.header.length = static_cast<uint8_t>(length + 1);
  advertise->actual_size = BleAdvertiseNameOffset + sizeof(BleAdvertiseHeader) + length;
  // %.*s bounds the print because field.name need not hold a terminator.
  QUOR_LOG_I(kTag, "New device name: %.*s, size: %d", static_cast<int>(length), field.name, static_cast<int>(length));
}
