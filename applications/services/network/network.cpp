/*
 * Starts lwIP once and blocks the hook until the stack's thread has run its first callback. Only
 * then does it create the record, so any opener of "network" finds the stack already serving.
 */
#include "network.h"

#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "quor/core/check.h"
#include "quor/core/record.h"
#include "quor/core/semaphore.h"

namespace {

// Two characters per NetworkNetif, in enum order, with no terminator, because netif->name holds
// exactly two.
constexpr char kNetifNames[NetworkNetifCount][2] = {{'W', 'L'}, {'E', 'X'}};

void release_started(void* semaphore) {
  quor_check(quor_semaphore_release(static_cast<QuorSemaphore*>(semaphore)) == QuorStatusOk);
}

}  // namespace

void network_on_system_start() {
  QuorSemaphore* started = quor_semaphore_alloc(1, 0);
  // tcpip_init creates the stack's thread; its first act is the callback.
  tcpip_init(release_started, started);
  // The record must not exist before this release, or early users would reach a stack that is not
  // yet running.
  quor_check(quor_semaphore_acquire(started, QuorWaitForever) == QuorStatusOk);
  quor_semaphore_free(started);
  quor_record_create("network", nullptr);
}

void network_init_current_thread(Network*) {}

void network_netif_assign_name(struct netif* netif, uint8_t id) {
  quor_assert(netif != nullptr);
  quor_assert(id < NetworkNetifCount);
  netif->name[0] = kNetifNames[id][0];
  netif->name[1] = kNetifNames[id][1];
}
