/* The host interface between the application core and the network processor
 * (NWP): a small register block and packets in the core's RAM.
 *
 * Every encoding here is ours (the vendor documents none of it).
 *
 * Packets. The core owns every packet buffer: a 16-byte NwpPacketHeader
 * followed by `capacity` payload bytes, 4-byte aligned, in RAM below 4 GiB.
 * The NWP reads and writes them as a bus master.
 * - A command: the core fills the header (kind NWP_PACKET_COMMAND, its
 *   queue, command id, a token, `length` payload bytes, `capacity` = the
 *   room for the command or its response, whichever is larger) and writes
 *   the buffer's bus address to CMD_DOORBELL. The NWP reads the packet at
 *   once and, once the command is done, writes its response into the same
 *   buffer (kind NWP_PACKET_RESPONSE, same queue, id and token, the status
 *   in `status`, `length` response bytes) and queues the buffer's address on
 *   RX_QUEUE. One command per queue may be outstanding at a time.
 * - Events: the core hands the NWP empty receive buffers (`capacity` set,
 *   `kind` NWP_PACKET_DATA for a data buffer, anything else for an event
 *   buffer, the rest ignored) by writing their addresses to RXBUF_DOORBELL.
 *   The NWP fills an event buffer per event (kind NWP_PACKET_EVENT, the
 *   event id, `length`) and a data buffer per received frame (kind
 *   NWP_PACKET_DATA, see NwpDataDescriptor in nwp_commands.h) and queues it
 *   on RX_QUEUE; the core hands it back once it has used it. With no data
 *   buffer free, the NWP holds a few frames and drops the rest.
 *
 * Reset. A power-on reset or CONTROL's RESET bit drops everything the NWP
 * holds (commands in progress, receive buffers, queued events and
 * responses): READY falls, INT_STATUS's RESET bit rises, and after the boot
 * time READY rises again with INT_STATUS's READY bit. A command in progress
 * at the reset is never answered.
 *
 * Misuse. A doorbell while READY is low, an address that is 0 or not 4-byte
 * aligned, a packet whose header is not a command's, a second command on a
 * busy queue or too many receive buffers is refused: the NWP records the
 * reason in ERROR_CODE, counts it in ERROR_COUNT and raises INT_STATUS's
 * ERROR bit. A packet whose header was readable is answered with
 * SL_STATUS_SI91X_MALFORMED_PACKET as well (see sl_status.h), so its caller
 * does not wait for nothing. */
#pragma once

#include <stdint.h>

#include "chip/reg.h"

typedef struct {
  ChipReg32 STATUS;          /* 0x00 read only: NWP_STATUS_* */
  ChipReg32 CONTROL;         /* 0x04 write NWP_CONTROL_RESET: reset the NWP (its flash is kept) */
  ChipReg32 CMD_DOORBELL;    /* 0x08 write: bus address of a command packet */
  ChipReg32 RXBUF_DOORBELL;  /* 0x0C write: bus address of an empty receive buffer */
  ChipReg32 RX_QUEUE;        /* 0x10 read: pops the bus address of the next filled packet, 0 when none */
  ChipReg32 INT_STATUS;      /* 0x14 read: NWP_INT_*; RX is set while RX_QUEUE holds packets */
  ChipReg32 INT_MASK;        /* 0x18 NWP_INT_* bits that raise the interrupt */
  ChipReg32 INT_CLEAR;       /* 0x1C write 1 to clear READY, RESET and ERROR in INT_STATUS */
  ChipReg32 ERROR_CODE;      /* 0x20 read: the last misuse, NwpHostError */
  ChipReg32 ERROR_COUNT;     /* 0x24 read: misuses since power-on */
} NWP_HOST_Type;
static_assert(sizeof(NWP_HOST_Type) == 0x28, "NWP host interface layout");

#define NWP_STATUS_READY (1u << 0)   /* booted: accepts commands and buffers */
#define NWP_CONTROL_RESET (1u << 0)

#define NWP_INT_RX (1u << 0)     /* a response or event waits on RX_QUEUE */
#define NWP_INT_READY (1u << 1)  /* the NWP finished booting */
#define NWP_INT_RESET (1u << 2)  /* the NWP was reset: outstanding commands are lost */
#define NWP_INT_ERROR (1u << 3)  /* a misuse was refused, see ERROR_CODE */

enum NwpHostError {
  NwpHostErrorNone = 0,
  NwpHostErrorNotReady = 1,        /* a doorbell before READY */
  NwpHostErrorBadAddress = 2,      /* 0, unaligned, or a packet that does not fit in 32-bit space */
  NwpHostErrorMalformed = 3,       /* magic, kind, queue or length/capacity wrong */
  NwpHostErrorQueueBusy = 4,       /* a command on a queue whose previous command is not answered */
  NwpHostErrorTooManyBuffers = 5,  /* more receive buffers than NWP_MAX_RX_BUFFERS */
  NwpHostErrorUnknownCommand = 6,  /* a command id no feature serves (answered, too) */
};

#define NWP_MAX_RX_BUFFERS 8u

/* Queues: commands of different queues run side by side in the NWP. */
enum NwpQueue {
  NwpQueueManagement = 0, /* identity queries, common flash */
  NwpQueueWlan = 1,
  NwpQueueBt = 2,
  NwpQueueCrypto = 3,     /* crypto accelerator, TRNG */
  NwpQueueCount = 4,
};

#define NWP_PACKET_MAGIC 0x504Eu /* "NP" little-endian */
#define NWP_PACKET_COMMAND 1u
#define NWP_PACKET_RESPONSE 2u
#define NWP_PACKET_EVENT 3u
#define NWP_PACKET_DATA 4u
/* The largest payload a packet may carry either way. */
#define NWP_MAX_PAYLOAD 1536u

typedef struct {
  uint16_t magic;    /* NWP_PACKET_MAGIC */
  uint8_t kind;      /* NWP_PACKET_* */
  uint8_t queue;     /* NwpQueue (0 in events) */
  uint16_t id;       /* command or event id */
  uint16_t token;    /* chosen by the core, echoed in the response */
  uint32_t status;   /* a response's status (sl_status_t numbering); 0 otherwise */
  uint16_t length;   /* payload bytes in use */
  uint16_t capacity; /* payload bytes the buffer has room for, at most NWP_MAX_PAYLOAD */
} NwpPacketHeader;
static_assert(sizeof(NwpPacketHeader) == 16, "packet header is 16 bytes");

#if !defined(VUMO_CHIP_TARGET)
extern NWP_HOST_Type chip_sim_nwp_host;
#endif
#define NWP_HOST CHIP_BLOCK(NWP_HOST_Type, 0x46090000u, chip_sim_nwp_host)
