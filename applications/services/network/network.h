// The network service: starts the IP stack (lwIP) once at boot and names
// its interfaces. Record "network" (value null) exists once the stack runs;
// services that use the stack open it first and so wait for it.
#pragma once

#include <stdint.h>

struct netif;

// The stack's interfaces and their two-character names.
typedef enum : uint8_t {
  NetworkNetifWifi = 0,  // "WL", the Wi-Fi station
  NetworkNetifUsb = 1,   // "EX"
  NetworkNetifCount = 2,
} NetworkNetif;

// Record "network" carries no object: its existence is the message.
typedef struct Network Network;

// Start-up hook (512 bytes of stack): starts the stack, waits until its
// thread runs, then creates record "network". Runs once per boot.
void network_on_system_start();

// A thread that will use the stack calls this first; there is nothing to
// set up per thread with this stack's configuration.
void network_init_current_thread(Network* network);

// Names `netif` after interface `id`. `netif` non-null and `id` a
// NetworkNetif below NetworkNetifCount, else a failed check.
void network_netif_assign_name(struct netif* netif, uint8_t id);
