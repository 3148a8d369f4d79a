/*
 * Keeps the bond record in step with the settings store and sets up the radio's link-layer privacy
 * from it. ble_security_init reads the stored record through load and clears the in-memory copy
 * when the stored one is missing, of the wrong size or unreadable. It then calls setup_privacy,
 * which gives the radio a local IRK: the stored one, followed by resolving-list setup in
 * ble_security_rpa_enable, or a fresh random one when the stored IRK is all zero. Pairing events
 * fill the record with the set_* functions, save_data writes it whole, and delete_data removes it
 * and clears the copy in memory.
 */
#include "ble_security.h"

#include <string.h>

#include "nvm.h"
#include "quor/core/log.h"
#include "quor/core/record.h"
#include "quor_hal/random.h"

namespace {

constexpr const char* kTag = "BleSecurity";
constexpr size_t kIrkSize = 16;

// Returns false at the first non-zero byte; with size 0 the loop never runs and the result is
// true.
bool all_zero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; i++) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The settings store, open for one operation.
struct NvmSession {
  // The record is opened when the session is built and closed by its destructor, so every return
  // path of load and the save and delete functions closes "nvm".
  Nvm* nvm = static_cast<Nvm*>(quor_record_open("nvm"));
  ~NvmSession() { quor_record_close("nvm"); }
};

bool load(BleSecurityData* security) {
  NvmSession session;
  size_t size = 0;
  // nvm_exists reports the stored entry's size, and the size check that follows runs before any
  // read, so a record of another layout is never copied into the struct.
  if (!nvm_exists(session.nvm, NvmKeyBlePairingData, &size)) {
    QUOR_LOG_I(kTag, "Security data missing");
    return false;
  }
  if (size != sizeof(BleSecurityData)) {
    QUOR_LOG_W(kTag, "Wrong entity size %d != %d", static_cast<int>(size), static_cast<int>(sizeof(BleSecurityData)));
    return false;
  }
  // The read goes into a local copy, so a failed read leaves *security untouched;
  // ble_security_init then clears it.
  BleSecurityData stored;
  if (!nvm_read(session.nvm, NvmKeyBlePairingData, &stored, sizeof stored)) {
    QUOR_LOG_W(kTag, "Failed to read security data");
    return false;
  }
  *security = stored;
  return true;
}

// A fresh random local IRK for the radio; it is not stored.
bool set_generated_irk() {
  uint8_t irk[kIrkSize];
  // The buffer is zeroed right after the radio takes it, before the status check, so the key does
  // not stay on the stack on either path.
  quor_hal_random_fill_buf(irk, sizeof irk);
  const int32_t status = rsi_ble_set_local_irk_value(irk);
  memset(irk, 0, sizeof irk);
  if (status != 0) {
    QUOR_LOG_W(kTag, "Failed to set generated IRK: %08lX", static_cast<unsigned long>(status));
    return false;
  }
  return true;
}

bool setup_privacy(const BleSecurityData* security) {
  // An all-zero local IRK is what a cleared record holds; only a fresh random IRK is set then,
  // without the resolving list and privacy mode.
  if (all_zero(security->irk.local_irk, kIrkSize)) return set_generated_irk();
  const int32_t status = rsi_ble_set_local_irk_value(security->irk.local_irk);
  if (status != 0) {
    QUOR_LOG_W(kTag, "Failed to set IRK: %08lX", static_cast<unsigned long>(status));
    return false;
  }
  // Resolving-list setup runs only when a stored IRK was handed to the radio.
  const bool done = ble_security_rpa_enable(security);
  if (done) {
    QUOR_LOG_I(kTag, "RPA init done");
  } else {
    QUOR_LOG_W(kTag, "RPA init failed");
  }
  return done;
}

}  // namespace

void ble_security_clear(BleSecurityData* security) {
  memset(security, 0, sizeof *security);
  // The version is written after the memset, so a cleared record still carries
  // BleSecurityDataVersion.
  security->version = BleSecurityDataVersion;
}

bool ble_security_init(BleSecurityData* security) {
  const bool loaded = load(security);
  if (!loaded) ble_security_clear(security);
  // The result of setup_privacy is ignored; the return value depends only on the load and the
  // stored LTK.
  setup_privacy(security);
  // True only when a record was read and at least one byte of ltk.localltk is non-zero.
  return loaded && ble_security_pairing_present(security);
}

bool ble_security_pairing_present(const BleSecurityData* security) {
  return !all_zero(security->ltk.localltk, sizeof security->ltk.localltk);
}

void ble_security_set_pairing_data(BleSecurityData* security, const rsi_bt_event_encryption_enabled_t* record) {
  // Copies the radio's encryption-enabled record whole into ltk.
  memcpy(&security->ltk, record, sizeof security->ltk);
}

void ble_security_set_rpa_data(BleSecurityData* security, const rsi_bt_event_le_security_keys_t* record) {
  memcpy(&security->irk, record, sizeof security->irk);
}

bool ble_security_save_data(const BleSecurityData* security) {
  NvmSession session;
  // All 118 bytes are written, which is the only size load accepts back.
  return nvm_write(session.nvm, NvmKeyBlePairingData, security, sizeof *security);
}

bool ble_security_delete_data(BleSecurityData* security) {
  // The block closes the store before the record in memory is cleared; the memory copy is cleared
  // whether or not the delete succeeded.
  bool removed;
  {
    NvmSession session;
    removed = nvm_delete(session.nvm, NvmKeyBlePairingData);
  }
  ble_security_clear(security);
  return removed;
}

bool ble_security_rpa_enable(const BleSecurityData* security) {
  uint8_t size = 0;
  // The list size is only logged and does not limit what is added.
  int32_t status = rsi_ble_get_resolving_list_size(&size);
  if (status != 0) {
    QUOR_LOG_W(kTag, "Failed to get resolving list size: 0x%08lx", static_cast<unsigned long>(status));
    return false;
  }
  QUOR_LOG_I(kTag, "Resolving list size: %d", size);
  const rsi_bt_event_le_security_keys_t& irk = security->irk;
  // Adds the phone's identity address together with the phone's and this device's IRKs.
  status = rsi_ble_resolvlist(RSI_BLE_ADD_TO_RESOLVE_LIST, irk.Identity_addr_type, irk.Identity_addr, irk.remote_irk,
                              irk.local_irk);
  if (status != 0) {
    QUOR_LOG_W(kTag, "rsi_ble_resolvlist status: 0x%08lx", static_cast<unsigned long>(status));
    return false;
  }
  // Turns resolution on, and each private address lives BleRpaTimeoutS seconds (900).
  status = rsi_ble_set_addr_resolution_enable(1, BleRpaTimeoutS);
  if (status != 0) {
    QUOR_LOG_W(kTag, "line %d -> status: 0x%lx", 271, static_cast<unsigned long>(status));
    return false;
  }
  status = rsi_ble_set_privacy_mode(irk.Identity_addr_type, irk.Identity_addr, RSI_BLE_NETWORK_PRIVACY_MODE);
  if (status != 0) {
    QUOR_LOG_W(kTag, "line %d -> status: 0x%lx", 279, static_cast<unsigned long>(status));
    return false;
  }
  return true;
}

// Each step stops at its first failure, so a failure leaves the later steps undone.
bool ble_security_rpa_disable() {
  int32_t status = rsi_ble_set_addr_resolution_enable(0, BleRpaTimeoutS);
  if (status != 0) {
    QUOR_LOG_W(kTag, "line %d -> status: 0x%lx", 294, static_cast<unsigned long>(status));
    return false;
  }
  const uint8_t zeros[kIrkSize] = {};
  // The clear operation names no entry, so zero arrays fill the address and key arguments.
  status = rsi_ble_resolvlist(RSI_BLE_CLEAR_RESOLVE_LIST, 0, zeros, zeros, zeros);
  if (status != 0) {
    QUOR_LOG_W(kTag, "Unable to clear resolvlist %08lX", static_cast<unsigned long>(status));
    return false;
  }
  // On failure here, resolution is already off and the list already cleared.
  if (!set_generated_irk()) return false;
  QUOR_LOG_I(kTag, "RPA disabled");
  return true;
}
