/* lwIP configuration of the co-processor firmware.
 *
 * The co-processor speaks IPv6 only, over an Ethernet-framed link, and uses
 * lwIP's raw UDP and TCP API from callbacks on the tcpip thread or under the
 * core lock. Anything not set here keeps lwIP's default (lwip/opt.h). */
#ifndef VUMO_LWIPOPTS_H
#define VUMO_LWIPOPTS_H

/* ---- Threads ------------------------------------------------------------ */

#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1

/* Application tasks call the raw API directly under LOCK_TCPIP_CORE()
 * instead of queueing a message for every call. */
#define LWIP_TCPIP_CORE_LOCKING 1

#define TCPIP_THREAD_NAME "LwipWorker"
#define TCPIP_THREAD_STACKSIZE 2048 /* bytes */
/* Handed to sys_thread_new, which runs every lwIP thread at one fixed
 * kernel priority (see sys_arch.cpp). */
#define TCPIP_THREAD_PRIO 2
#define TCPIP_MBOX_SIZE 6

/* Catch raw-API calls made without the core lock (core_lock_check.cpp). */
#ifdef __cplusplus
extern "C" {
#endif
void vumo_lwip_assert_core_locked(void);
#ifdef __cplusplus
}
#endif
#define LWIP_ASSERT_CORE_LOCKED() vumo_lwip_assert_core_locked()

/* ---- Memory -------------------------------------------------------------- */

/* lwIP's heap is malloc/free, behind which the firmware's heap is plugged. */
#define MEM_LIBC_MALLOC 1
/* Pointer-sized: 4 on the chip; 8 when the simulator is built for the 64-bit
 * host (sanitizer builds), so pool elements holding pointers stay aligned. */
#define MEM_ALIGNMENT __SIZEOF_POINTER__

/* IPv6 minimum MTU (1280) less the IPv6 and TCP headers: segments fit every
 * IPv6 link without fragmentation. */
#define TCP_MSS 1220
#define PBUF_POOL_SIZE 16

/* ---- Protocols ----------------------------------------------------------- */

#define LWIP_IPV4 0
#define LWIP_IPV6 1
/* Reassembly keeps its bookkeeping inside the fragment header when a pointer
 * fits there (32-bit chip); 64-bit host builds need the header copied. */
#if __SIZEOF_POINTER__ > 4
#define IPV6_FRAG_COPYHEADER 1
#endif
#define LWIP_IPV6_MLD 1
#define LWIP_ETHERNET 1
/* ARP is IPv4; IPv6 resolves neighbours with ND. */
#define LWIP_ARP 0

#define LWIP_UDP 1
#define LWIP_TCP 1
#define LWIP_RAW 0
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0

/* ---- Network interfaces ---------------------------------------------------- */

#define LWIP_NETIF_STATUS_CALLBACK 1
/* Drivers hand each outgoing frame to the radio as one contiguous buffer. */
#define LWIP_NETIF_TX_SINGLE_PBUF 1

/* ---- Statistics -------------------------------------------------------------- */

/* Counters for every layer and every memory pool, readable in lwip_stats;
 * the display option gives each pool its name for reports. */
#define LWIP_STATS 1
#define LWIP_STATS_DISPLAY 1
#define LINK_STATS 1
#define ETHARP_STATS 0
#define IP6_STATS 1
#define IP6_FRAG_STATS 1
#define ICMP6_STATS 1
#define MLD6_STATS 1
#define ND6_STATS 1
#define UDP_STATS 1
#define TCP_STATS 1
#define MEM_STATS 1
#define MEMP_STATS 1
#define SYS_STATS 1

#endif /* VUMO_LWIPOPTS_H */
