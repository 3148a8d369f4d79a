// One-time conversions of the Matter data stored by older firmware, by
// group number: each group runs once, at the first start of a firmware that
// knows it, and the highest group applied is stored (0x87403) so that it
// never runs again. Failures are logged by the group itself and do not stop
// the start; the group counts as applied either way.
// Context: the platform manager's stack start, before anything reads the
// stored data.
#pragma once

#include <cstdint>

#include "lib/core/CHIPError.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

class MigrationManager {
 public:
  static MigrationManager& GetMigrationInstance();

  void applyMigrations();

  // Moves a value of that width from `oldKey` to `newKey` and removes the
  // old one; nothing stored under `oldKey` is success.
  static CHIP_ERROR MigrateUint16(uint32_t oldKey, uint32_t newKey);
  static CHIP_ERROR MigrateUint32(uint32_t oldKey, uint32_t newKey);

  // The groups, in the order they run.
  static void MigrateKvsMap();
  static void MigrateDacProvider();
  static void MigrateCounterConfigs();
  static void MigrateHardwareVersion();

 private:
  MigrationManager() = default;
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
