// lwIP comes up once for the whole binary, as in the firmware: tcpip_init
// (which runs lwip_init) from a task, then wait until the tcpip thread says
// it is ready.
#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "lwip/tcpip.h"
#include "semphr.h"

namespace {

class TcpipStack : public ::testing::Environment {
 public:
  void SetUp() override {
    SemaphoreHandle_t ready = xSemaphoreCreateBinary();
    ASSERT_NE(ready, nullptr);
    tcpip_init([](void* arg) { xSemaphoreGive(static_cast<SemaphoreHandle_t>(arg)); }, ready);
    ASSERT_EQ(xSemaphoreTake(ready, pdMS_TO_TICKS(1000)), pdPASS) << "tcpip thread never reported ready";
    vSemaphoreDelete(ready);
  }
};

[[maybe_unused]] ::testing::Environment* const kTcpipStack = ::testing::AddGlobalTestEnvironment(new TcpipStack);

}  // namespace
