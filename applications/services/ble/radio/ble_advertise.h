// The advertising data: flags, appearance, the company identifier, the
// product's 16-bit service UUID and the complete local name, at most the
// 31 bytes of a legacy advertisement. The name is at most 14 bytes: a longer
// one is cut to its first 11 characters and "...".
#pragma once

#include <stddef.h>
#include <stdint.h>

struct QuorMutex;

constexpr size_t BleAdvertiseDataMax = 31;
constexpr size_t BleAdvertiseNameMax = 14;
constexpr size_t BleAdvertiseNameOffset = 15;  // the name's header; its bytes start at 17
constexpr uint16_t BleAdvertiseAppearance = 0x0880;
constexpr uint16_t BleAdvertiseServiceUuid = 0x308A;
// The product's company identifier in the manufacturer-specific field.
constexpr uint16_t BleAdvertiseCompanyId = 0xFFFF;

struct __attribute__((packed)) BleAdvertiseHeader {
  uint8_t length;  // the bytes after this one
  uint8_t type;
};
struct __attribute__((packed)) BleAdvertiseByteData {
  BleAdvertiseHeader header;
  uint8_t value;
};
struct __attribute__((packed)) BleAdvertiseWordData {
  BleAdvertiseHeader header;
  uint16_t value;  // little-endian
};
struct __attribute__((packed)) BleAdvertiseServiceClassUUID {
  BleAdvertiseHeader header;
  uint16_t uuid;
};
struct __attribute__((packed)) BleAdvertiseLocalName {
  BleAdvertiseHeader header;
  char name[BleAdvertiseNameMax];
};
struct __attribute__((packed)) BleAdvertiseData {
  BleAdvertiseByteData flags;
  BleAdvertiseWordData appearance;
  BleAdvertiseWordData manufacturer;
  BleAdvertiseServiceClassUUID services;
  BleAdvertiseLocalName local_name;
};
static_assert(sizeof(BleAdvertiseData) == BleAdvertiseDataMax, "the advertising data fills a legacy advertisement");
static_assert(offsetof(BleAdvertiseData, local_name) == BleAdvertiseNameOffset);

struct BleAdvertiseContext {
  QuorMutex* lock;  // taken while the name changes and while the data goes to the radio
  size_t actual_size;  // 17 + the name's length
  union {
    BleAdvertiseData data;
    uint8_t bytes[BleAdvertiseDataMax];
  };
};

// The template with an empty name.
void ble_advertise_init(BleAdvertiseContext* advertise);
// Sets the name (logged), clearing the bytes after it; the caller holds the lock.
void ble_advertise_set_name(BleAdvertiseContext* advertise, const char* name);
