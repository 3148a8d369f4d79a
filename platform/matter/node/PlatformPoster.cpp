// The production poster: the platform manager's event loop on the Matter
// thread (apart from UdpSocket.cpp so that tests with a poster of their own
// need no platform manager).
#include "UdpSocket.h"
#include "platform/PlatformManager.h"

namespace chip {
namespace Transport {

bool PlatformPoster::Post(void (*work)(intptr_t arg), intptr_t arg) {
  return DeviceLayer::PlatformMgr().ScheduleWork(work, arg).IsSuccess();
}

}  // namespace Transport
}  // namespace chip
