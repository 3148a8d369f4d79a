// The bond with one phone and the link-layer privacy that goes with it.
// The bond record is kept in memory for the firmware's life and stored
// whole in the settings store under NvmKeyBlePairingData; only a stored
// record of exactly 118 bytes is loaded. Bytes 2..81 are the radio's
// security-keys event record and 82..117 its encryption-enabled record,
// copied as received.
//
// Runs on the BLE worker's thread (loading, pairing, keys, saving) and on
// the BLE service thread (forgetting); the record has no lock of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rsi_ble_apis.h"

constexpr uint8_t BleSecurityDataVersion = 1;

struct __attribute__((packed)) BleSecurityData {
  uint8_t version;  // BleSecurityDataVersion
  uint8_t reserved;
  rsi_bt_event_le_security_keys_t irk;   // the keys distributed in pairing
  rsi_bt_event_encryption_enabled_t ltk;  // the link's key as encryption started
};
static_assert(sizeof(BleSecurityData) == 118, "the bond record is 118 bytes in the settings store");
static_assert(offsetof(BleSecurityData, irk.local_irk) == 8);
static_assert(offsetof(BleSecurityData, irk.remote_irk) == 24);
static_assert(offsetof(BleSecurityData, irk.remote_ediv) == 40);
static_assert(offsetof(BleSecurityData, irk.Identity_addr_type) == 74);
static_assert(offsetof(BleSecurityData, irk.Identity_addr) == 75);
static_assert(offsetof(BleSecurityData, ltk) == 82);
static_assert(offsetof(BleSecurityData, ltk.localltk) == 100);
static_assert(offsetof(BleSecurityData, ltk.dev_addr_type) == 116);

constexpr uint16_t BleRpaTimeoutS = 900;  // how long one private address lives

// Version 1, every other byte zero: no bond.
void ble_security_clear(BleSecurityData* security);
// Loads the stored record (logged when missing, damaged or of another size)
// and sets up privacy. True when a bond was loaded.
bool ble_security_init(BleSecurityData* security);
// A bond exists when any byte of ltk.localltk is non-zero.
bool ble_security_pairing_present(const BleSecurityData* security);
void ble_security_set_pairing_data(BleSecurityData* security, const rsi_bt_event_encryption_enabled_t* record);
void ble_security_set_rpa_data(BleSecurityData* security, const rsi_bt_event_le_security_keys_t* record);
bool ble_security_save_data(const BleSecurityData* security);
// Removes the stored record and clears the one in memory; true when the
// store removed it.
bool ble_security_delete_data(BleSecurityData* security);
// Address resolution for the bonded phone: its identity and IRK into the
// radio's resolving list, resolution on, network privacy.
bool ble_security_rpa_enable(const BleSecurityData* security);
// Resolution off, the list cleared, a fresh random local IRK.
bool ble_security_rpa_disable();
