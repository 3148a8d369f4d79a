// The NWP's features: each registers its own commands with the dispatcher.
// A new feature (Wi-Fi, BLE, the crypto accelerator) adds its function here
// and to register_features.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "nwp/nwp.h"

namespace nwp_sim {

void register_identity_commands(Nwp& nwp);
void register_common_flash_commands(Nwp& nwp);
void register_trng_commands(Nwp& nwp);
void register_wifi_commands(Nwp& nwp);
void register_crypto_commands(Nwp& nwp);
void register_ble_commands(Nwp& nwp);

inline void register_features(Nwp& nwp) {
  register_identity_commands(nwp);
  register_common_flash_commands(nwp);
  register_trng_commands(nwp);
  register_wifi_commands(nwp);
  register_crypto_commands(nwp);
  register_ble_commands(nwp);
}

// A request's fixed part, when the payload holds one.
template <typename T>
bool request_fields(const Request& request, T& fields) {
  if (request.payload.size() < sizeof(T)) return false;
  std::memcpy(&fields, request.payload.data(), sizeof(T));
  return true;
}

template <typename T>
std::vector<uint8_t> bytes_of(const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof(T));
}

// A latency that does not depend on the request.
inline std::function<uint64_t(const Request&)> fixed_latency(uint64_t cycles) {
  return [cycles](const Request&) { return cycles; };
}

}  // namespace nwp_sim
