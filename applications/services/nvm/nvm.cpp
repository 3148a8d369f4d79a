#include "nvm.h"

#include "nvm3.h"
#include "quor/core/check.h"
#include "quor/core/log.h"
#include "quor/core/mutex.h"
#include "quor/core/record.h"

namespace {

constexpr const char* kTag = "Nvm";

// The one service object; `lock` is set once, by the start-up hook.
Nvm g_nvm;

bool ok(Ecode_t code) { return code == ECODE_NVM3_OK; }

}  // namespace

extern "C" void nvm3_lockBegin() {
  quor_check(g_nvm.lock != nullptr);
  quor_check(quor_mutex_acquire(g_nvm.lock, QuorWaitForever) == QuorStatusOk);
}

extern "C" void nvm3_lockEnd() {
  quor_check(g_nvm.lock != nullptr);
  quor_check(quor_mutex_release(g_nvm.lock) == QuorStatusOk);
}

bool nvm_exists(Nvm* nvm, uint32_t key, size_t* len) {
  quor_check(nvm != nullptr);
  uint32_t type = 0;
  size_t size = 0;
  if (!ok(nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &size))) return false;
  if (len) *len = size;
  return true;
}

bool nvm_read(Nvm* nvm, uint32_t key, void* data, size_t len) {
  quor_check(nvm != nullptr && data != nullptr);
  return ok(nvm3_readData(nvm3_defaultHandle, key, data, len));
}

bool nvm_read_partial(Nvm* nvm, uint32_t key, void* data, size_t offset, size_t len) {
  quor_check(nvm != nullptr && data != nullptr);
  return ok(nvm3_readPartialData(nvm3_defaultHandle, key, data, offset, len));
}

bool nvm_write(Nvm* nvm, uint32_t key, const void* data, size_t len) {
  quor_check(nvm != nullptr && data != nullptr);
  return ok(nvm3_writeData(nvm3_defaultHandle, key, data, len));
}

bool nvm_read_counter(Nvm* nvm, uint32_t key, uint32_t* value) {
  quor_check(nvm != nullptr && value != nullptr);
  return ok(nvm3_readCounter(nvm3_defaultHandle, key, value));
}

bool nvm_write_counter(Nvm* nvm, uint32_t key, uint32_t value) {
  quor_check(nvm != nullptr);
  return ok(nvm3_writeCounter(nvm3_defaultHandle, key, value));
}

bool nvm_delete(Nvm* nvm, uint32_t key) {
  quor_check(nvm != nullptr);
  return ok(nvm3_deleteObject(nvm3_defaultHandle, key));
}

void nvm_on_system_start() {
  // The radio is up once the Wi-Fi service has published its record.
  quor_record_open("wifi");
  quor_check(g_nvm.lock == nullptr);
  g_nvm.lock = quor_mutex_alloc(QuorMutexTypeNormal);
  Ecode_t code = nvm3_initDefault();
  if (code == ECODE_NVM3_ERR_AREA_DAMAGED) {
    // The store is open with every object it could recover; what the damage
    // took is gone either way, and erasing would lose the rest too.
    QUOR_LOG_W(kTag, "Settings area was damaged: 0x%08lx, keeping what was recovered", static_cast<unsigned long>(code));
  } else if (!ok(code)) {
    QUOR_LOG_E(kTag, "Init failed: 0x%08lx", static_cast<unsigned long>(code));
    quor_crash("Nvm: the settings store cannot be opened");
  }
  quor_record_close("wifi");
  quor_record_create("nvm", &g_nvm);
  QUOR_LOG_I(kTag, "Init OK");
}
