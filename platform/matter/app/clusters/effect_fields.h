// The fields {0 effect identifier, 1 effect variant} that Identify's
// TriggerEffect and On/Off's OffWithEffect both carry.
#pragma once

#include "CommandHandler.h"

namespace chip {
namespace app {
namespace Clusters {

inline Status DecodeEffectFields(TLV::TLVReader& fields, uint8_t& effect, uint8_t& variant) {
  return DecodeCommandFields(fields, 0b11, [&](uint32_t tag) -> CHIP_ERROR {
    if (tag == 0) return fields.Get(effect);
    if (tag == 1) return fields.Get(variant);
    return CHIP_NO_ERROR;
  });
}

}  // namespace Clusters
}  // namespace app
}  // namespace chip
