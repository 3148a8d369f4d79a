// The settings store: a small key-value store of binary objects and 32-bit
// counters in the core's flash (the NVM3 object store), published as the
// record "nvm". Any thread may call the functions; every operation of the
// store runs under one mutex, which the store takes through its lock hooks
// (nvm3_lockBegin / nvm3_lockEnd, defined here).
//
// Each function returns true when the store's call returned 0. A missing
// service object or output pointer is a failed check.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct QuorMutex;

// The key plan. Keys are the store's object keys.
enum NvmKey : uint32_t {
  NvmKeyRangeMin = 0x0,
  NvmKeyRangeUser1Min = 0x10000,  // the firmware's own keys
  NvmKeyBlePairingData = 0x10001,   // the BLE bond record, 118 bytes
  NvmKeyCryptoAccessMode = 0x10002,  // counter: key storage access, 0 read-only, 1 read-write
  NvmKeyRangeUser1Max = 0x87000,
  NvmKeyRangeUser2Min = 0x88000,
  NvmKeyRangeMax = 0x1000000,
};

struct Nvm {
  QuorMutex* lock;
};

bool nvm_exists(Nvm* nvm, uint32_t key, size_t* len);
bool nvm_read(Nvm* nvm, uint32_t key, void* data, size_t len);
bool nvm_read_partial(Nvm* nvm, uint32_t key, void* data, size_t offset, size_t len);
bool nvm_write(Nvm* nvm, uint32_t key, const void* data, size_t len);
bool nvm_read_counter(Nvm* nvm, uint32_t key, uint32_t* value);
bool nvm_write_counter(Nvm* nvm, uint32_t key, uint32_t value);
bool nvm_delete(Nvm* nvm, uint32_t key);

// The start-up hook: waits for the radio (record "wifi"), opens the store
// and publishes "nvm".
void nvm_on_system_start();
