/*
 * Runs the one-time conversions of stored data by group number. applyMigrations reads the highest
 * group already applied and calls each later step of migrationTable in table order. It then stores
 * the new highest group. MigrateUint16 and MigrateUint32 move a single config value from an old
 * key to a new one, and most groups are built from them. The manager is one lazily built instance.
 */
#include "MigrationManager.h"

#include "KeyValueStoreManagerImpl.h"
#include "SilabsConfig.h"
#include "lib/support/logging.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

namespace {

// group is the number stored once the step has run. migrate takes no arguments and reports
// nothing, so a step's failure cannot hold back the group count.
struct MigrationStep {
  uint32_t group;
  void (*migrate)();
};

// New groups go at the end with the next number; the numbers are stored.
constexpr MigrationStep migrationTable[] = {
    {1, MigrationManager::MigrateKvsMap},
    {2, MigrationManager::MigrateDacProvider},
    {3, MigrationManager::MigrateCounterConfigs},
    {4, MigrationManager::MigrateHardwareVersion},
};

constexpr uint32_t kCredentialLocationCount = 8;

template <typename T>
CHIP_ERROR MigrateValue(uint32_t oldKey, uint32_t newKey) {
  if (!SilabsConfig::ConfigValueExists(oldKey)) return CHIP_NO_ERROR;
  T value = 0;
  CHIP_ERROR err = SilabsConfig::ReadConfigValue(oldKey, value);
  if (err.IsSuccess()) err = SilabsConfig::WriteConfigValue(newKey, value);
  if (err.IsSuccess()) err = SilabsConfig::ClearConfigValue(oldKey);
  if (!err.IsSuccess()) {
    ChipLogError(DeviceLayer, "Migration of config value %lx to %lx failed: %s", static_cast<unsigned long>(oldKey),
                 static_cast<unsigned long>(newKey), ErrorStr(err));
  }
  return err;
}

}  // namespace

MigrationManager& MigrationManager::GetMigrationInstance() {
  static MigrationManager instance;
  return instance;
}

void MigrationManager::applyMigrations() {
  uint32_t lastGroup = 0;
  // A missing or unreadable group counts as 0, so every step in the table runs.
  if (!SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_MigrationGroup, lastGroup).IsSuccess()) lastGroup = 0;
  uint32_t applied = lastGroup;
  for (const MigrationStep& step : migrationTable) {
    // Suppose 2 is stored. Groups 1 and 2 are skipped, 3 and 4 run, and 4 is stored.
    if (step.group <= lastGroup) continue;
    step.migrate();
    if (step.group > applied) applied = step.group;
  }
  // Written even when no step ran. The value is then the one just read, or 0 if none was stored.
  CHIP_ERROR err = SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationGroup, applied);
  if (!err.IsSuccess()) ChipLogError(DeviceLayer, "Migration group could not be stored: %s", ErrorStr(err));
}

CHIP_ERROR MigrationManager::MigrateUint16(uint32_t oldKey, uint32_t newKey) {
  return MigrateValue<uint16_t>(oldKey, newKey);
}

CHIP_ERROR MigrationManager::MigrateUint32(uint32_t oldKey, uint32_t newKey) {
  return MigrateValue<uint32_t>(oldKey, newKey);
}

void MigrationManager::MigrateKvsMap() { PersistedStorage::KeyValueStoreManagerImpl::KvsMapMigration(); }

void MigrationManager::MigrateDacProvider() {
  // Moves 8 consecutive keys, base + 0 through base + 7. Each result is dropped because
  // MigrateValue has already logged it.
  for (uint32_t i = 0; i < kCredentialLocationCount; i++) {
    MigrateUint32(SilabsConfig::kConfigKey_CredentialLocationOldBase + i,
                  SilabsConfig::kConfigKey_CredentialLocationBase + i);
  }
}

void MigrationManager::MigrateCounterConfigs() {
  MigrateUint32(SilabsConfig::kConfigKey_BootCountOld, SilabsConfig::kConfigKey_BootCount);
  MigrateUint32(SilabsConfig::kConfigKey_TotalOperationalHoursOld, SilabsConfig::kConfigKey_TotalOperationalHours);
}

void MigrationManager::MigrateHardwareVersion() {
  MigrateUint16(SilabsConfig::kConfigKey_HardwareVersionOld, SilabsConfig::kConfigKey_HardwareVersion);
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
