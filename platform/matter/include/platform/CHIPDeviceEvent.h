// The device layer's events: what travels through the platform's event
// queue to the Matter thread, copied by value (so every payload is plain
// data). Types below 0x8000 are the stack's own; 0x8000 and above are public
// and reach the application's handlers too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace chip {
namespace DeviceLayer {

namespace DeviceEventType {
constexpr uint16_t kRange_Public = 0x8000;
// The stack's own.
constexpr uint16_t kNoOp = 1;
constexpr uint16_t kCallWorkFunct = 2;
constexpr uint16_t kChipLambdaEvent = 3;
// Public (the numbers are the SDK's).
constexpr uint16_t kWiFiConnectivityChange = 0x8000;
constexpr uint16_t kInternetConnectivityChange = 0x8002;
constexpr uint16_t kInterfaceIpAddressChanged = 0x800E;
constexpr uint16_t kCommissioningComplete = 0x800F;
constexpr uint16_t kFailSafeTimerExpired = 0x8010;
constexpr uint16_t kDnssdRestartNeeded = 0x8013;
constexpr uint16_t kSecureSessionEstablished = 0x8018;

constexpr bool IsPublic(uint16_t type) { return type >= kRange_Public; }
}  // namespace DeviceEventType

using AsyncWorkFunct = void (*)(intptr_t arg);

// A connectivity change's direction.
enum ConnectivityChange : int8_t { kConnectivity_Lost = -1, kConnectivity_NoChange = 0, kConnectivity_Established = 1 };

enum class InterfaceIpChangeType : uint8_t {
  kIpV4_Assigned = 0,
  kIpV4_Lost = 1,
  kIpV6_Assigned = 2,
  kIpV6_Lost = 3,
};

// kSecureSessionEstablished's session types.
enum class SecureSessionType : uint8_t { kPASE = 1, kCASE = 2 };

// A small callable carried inside an event: a trivially copyable lambda of
// at most kMaxBytes, stored in place.
class LambdaBridge {
 public:
  static constexpr size_t kMaxBytes = 24;

  template <typename Lambda>
  void Initialize(const Lambda& lambda) {
    static_assert(sizeof(Lambda) <= kMaxBytes, "the lambda captures too much for an event");
    static_assert(std::is_trivially_copyable_v<Lambda>, "an event's lambda is copied as bytes");
    static_assert(alignof(Lambda) <= alignof(std::max_align_t), "alignment");
    ::new (static_cast<void*>(storage_)) Lambda(lambda);
    invoke_ = [](const void* body) { (*static_cast<const Lambda*>(body))(); };
  }
  void operator()() const { invoke_(storage_); }

 private:
  void (*invoke_)(const void* body) = nullptr;
  alignas(std::max_align_t) unsigned char storage_[kMaxBytes] = {};
};

struct ChipDeviceEvent {
  uint16_t Type = 0;
  union {
    struct {
      AsyncWorkFunct WorkFunct;
      intptr_t Arg;
    } CallWorkFunct;
    LambdaBridge LambdaEvent;
    struct {
      ConnectivityChange Result;
    } WiFiConnectivityChange;
    struct {
      ConnectivityChange IPv4;
      ConnectivityChange IPv6;
    } InternetConnectivityChange;
    struct {
      InterfaceIpChangeType Type;
    } InterfaceIpAddressChanged;
    struct {
      uint16_t LocalSessionId;
      uint64_t PeerNodeId;
      uint8_t FabricIndex;
      SecureSessionType SessionType;
    } SecureSessionEstablished;
    struct {
      uint8_t FabricIndex;
      bool AddNocCommandHasBeenInvoked;
      bool UpdateNocCommandHasBeenInvoked;
    } FailSafeTimerExpired;
    struct {
      uint64_t NodeId;
      uint8_t FabricIndex;
    } CommissioningComplete;
    struct {
      uint8_t Raw[32];
    } Payload;  // the platform's own payloads
  };
  ChipDeviceEvent() : Payload{} {}
};
static_assert(std::is_trivially_copyable_v<ChipDeviceEvent>, "events are copied by value through the queue");

}  // namespace DeviceLayer
}  // namespace chip
