// The firmware's store (nvm3.h: NVM3_DEFAULT_*).
#include "nvm3.h"

namespace {

// Fields in nvm3_Init_t order: area, size, cache entries, largest object, no repack headroom, then
// the chip's flash HAL.
const nvm3_Init_t kDefaultInit = {
    NVM3_DEFAULT_AREA_ADDRESS, NVM3_DEFAULT_AREA_SIZE, NVM3_DEFAULT_CACHE_SIZE, NVM3_MAX_OBJECT_SIZE, 0,
    &nvm3_halFlashHandle,
};
// Zero-initialized, so it stays closed until nvm3_initDefault.
nvm3_Handle_t g_default_handle;

}  // namespace

extern "C" {

nvm3_Handle_t* const nvm3_defaultHandle = &g_default_handle;
const nvm3_Init_t* const nvm3_defaultInit = &kDefaultInit;

Ecode_t nvm3_initDefault(void) { return nvm3_open(nvm3_defaultHandle, nvm3_defaultInit); }
Ecode_t nvm3_deinitDefault(void) { return nvm3_close(nvm3_defaultHandle); }

}  // extern "C"
