/* NVM3: the application core's object store in its own flash.
 *
 * Objects are data (0..maxObjectSize bytes, at most NVM3_MAX_OBJECT_SIZE)
 * or 32-bit counters, named by a 20-bit key. Every call that changes the
 * store is atomic against a power cut at any moment: afterwards each object
 * holds either its value from before the interrupted call or the one the
 * call gave it, and everything an earlier call completed is kept. Reads are
 * served from a cache in RAM (key -> location), so they never scan flash.
 * When the area fills, writes repack it themselves (the oldest page's live
 * objects copied forward, then that page erased); the pages are used in a
 * ring, so they wear evenly. The on-flash format is described in
 * nvm3_format.h.
 *
 * Space: an object takes its size rounded up to 4 plus 24 bytes of flash
 * (28 more when it spans two pages); the live objects may take up to
 * (pages - 5) x 4,028 bytes, the rest of the area being what repacking and
 * power cuts need. The firmware's 10-page area holds 20,140 bytes of them.
 *
 * Threads: every call runs between nvm3_lockBegin() and nvm3_lockEnd(). The
 * library's own definitions do nothing; a firmware that calls the store from
 * more than one thread defines both (a mutex). Not for interrupt handlers.
 *
 * Memory: nvm3_open allocates the handle's cache and page table with malloc
 * (24 bytes per cache entry and 12 per page); nvm3_close frees them.
 * Nothing else allocates. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Ecode_t;
typedef uint32_t nvm3_ObjectKey_t;
typedef uint32_t nvm3_HalPtr_t; /* a flash address (0x08000000-based on the chip) */

/* Results. Every call returns ECODE_NVM3_OK or one of these. */
#define ECODE_NVM3_OK 0u
#define ECODE_NVM3_ERR_BASE 0xE3000000u
#define ECODE_NVM3_ERR_NOT_OPENED (ECODE_NVM3_ERR_BASE + 0x01u)       /* the handle is not open */
#define ECODE_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS (ECODE_NVM3_ERR_BASE + 0x02u) /* open twice, differently */
#define ECODE_NVM3_ERR_PARAMETER (ECODE_NVM3_ERR_BASE + 0x03u)        /* a null pointer, a bad area, size or limit */
#define ECODE_NVM3_ERR_KEY_INVALID (ECODE_NVM3_ERR_BASE + 0x04u)      /* a key above NVM3_KEY_MAX */
#define ECODE_NVM3_ERR_KEY_NOT_FOUND (ECODE_NVM3_ERR_BASE + 0x05u)    /* no object has that key */
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA (ECODE_NVM3_ERR_BASE + 0x06u)
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER (ECODE_NVM3_ERR_BASE + 0x07u)
#define ECODE_NVM3_ERR_WRITE_DATA_SIZE (ECODE_NVM3_ERR_BASE + 0x08u)  /* larger than the handle's maxObjectSize */
#define ECODE_NVM3_ERR_READ_DATA_SIZE (ECODE_NVM3_ERR_BASE + 0x09u)   /* len differs from the object's size, or a
                                                                         partial read runs past its end */
#define ECODE_NVM3_ERR_STORAGE_FULL (ECODE_NVM3_ERR_BASE + 0x0Au)     /* the live objects would not fit the area:
                                                                         delete some first. Also, rarely, after
                                                                         power cuts that tear the same repack of
                                                                         large objects near capacity again and
                                                                         again: no room is left to repeat it, and
                                                                         only nvm3_eraseAll helps */
#define ECODE_NVM3_ERR_CACHE_FULL (ECODE_NVM3_ERR_BASE + 0x0Bu)       /* a new key beyond cacheEntryCount objects */
#define ECODE_NVM3_ERR_NO_MEMORY (ECODE_NVM3_ERR_BASE + 0x0Cu)        /* open could not allocate its tables */
#define ECODE_NVM3_ERR_WRITE_FAILED (ECODE_NVM3_ERR_BASE + 0x0Du)     /* the flash refused a program: the call
                                                                         changed nothing that a re-open sees */
#define ECODE_NVM3_ERR_ERASE_FAILED (ECODE_NVM3_ERR_BASE + 0x0Eu)     /* the flash refused an erase */
#define ECODE_NVM3_ERR_AREA_DAMAGED (ECODE_NVM3_ERR_BASE + 0x0Fu)     /* from nvm3_open: the area held damage that
                                                                         no power cut leaves (a page lost from the
                                                                         middle of the log, several unreadable pages):
                                                                         the handle IS open with every object that
                                                                         could be recovered; the firmware may keep
                                                                         them or call nvm3_eraseAll */

#define NVM3_KEY_MAX 0xFFFFFu        /* keys are 20 bits */
#define NVM3_MAX_OBJECT_SIZE 4092u   /* the largest maxObjectSize */
#define NVM3_MIN_PAGES 6u            /* an area is at least this many 4 KiB pages */
#define NVM3_PAGE_BYTES 4096u

#define NVM3_OBJECTTYPE_DATA 0u
#define NVM3_OBJECTTYPE_COUNTER 1u

/* The flash under a store. Addresses are flash addresses; every call
 * returns ECODE_NVM3_OK or ECODE_NVM3_ERR_WRITE_FAILED /
 * ECODE_NVM3_ERR_ERASE_FAILED. `context` is handed to each call. */
typedef struct nvm3_HalHandle {
  /* A pointer to `length` bytes of memory-mapped flash at `address`, or
   * null if that range is not flash. */
  const uint8_t* (*readPointer)(void* context, nvm3_HalPtr_t address, size_t length);
  /* Programs `length` bytes (any length; the driver splits at program
   * pages), clearing bits only. */
  Ecode_t (*write)(void* context, nvm3_HalPtr_t address, const void* data, size_t length);
  /* Erases the 4 KiB page at `address` to 0xFF. */
  Ecode_t (*pageErase)(void* context, nvm3_HalPtr_t address);
  void* context;
} nvm3_HalHandle_t;

/* The application core's flash through its controller (chip/flash.h). It
 * polls the controller and, while the kernel's scheduler runs, sleeps a
 * tick at a time during a sector erase. */
extern const nvm3_HalHandle_t nvm3_halFlashHandle;

typedef struct {
  nvm3_HalPtr_t nvmAdr;              /* the area's first byte, on a page boundary */
  size_t nvmSize;                    /* bytes, a multiple of 4 KiB, at least NVM3_MIN_PAGES pages */
  size_t cacheEntryCount;            /* the most objects the store holds */
  size_t maxObjectSize;              /* the largest data object accepted, at most NVM3_MAX_OBJECT_SIZE */
  size_t repackHeadroom;             /* bytes: nvm3_repackNeeded says so this much before a write must */
  const nvm3_HalHandle_t* halHandle; /* the flash */
} nvm3_Init_t;

/* Only nvm3_open and nvm3_close write the handle; treat it as opaque. */
typedef struct nvm3_Handle {
  nvm3_Init_t init;
  bool opened;
  struct nvm3_Store* store; /* the open store's state (nvm3.cpp) */
} nvm3_Handle_t;

/* Opens the store in `init`'s area: reads every page, builds the cache,
 * and repairs what a power cut interrupted (pages that hold nothing of the
 * log are erased, a record header the cut tore is cleared), so open may
 * program and erase. A blank or unknown area opens empty. Opening an open
 * handle with the same parameters is OK. */
Ecode_t nvm3_open(nvm3_Handle_t* h, const nvm3_Init_t* init);
/* Frees the handle's tables; the flash is not touched. */
Ecode_t nvm3_close(nvm3_Handle_t* h);

/* Replaces (or creates) a data object of `len` bytes (0..maxObjectSize). */
Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len);
/* Reads a whole data object: `len` must be its size. */
Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len);
/* Reads `len` bytes of a data object from byte `ofs`. */
Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t len);
/* The object's type (NVM3_OBJECTTYPE_*) and size in bytes (4 for a counter). */
Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len);
/* Deletes an object of either type; a missing key is ECODE_NVM3_ERR_KEY_NOT_FOUND. */
Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key);

/* Counters: set, read, and add one (wrapping at 2^32; `newValue` may be null). */
Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value);
Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value);
Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* newValue);

/* How many objects the store holds (0 for a handle that is not open). */
size_t nvm3_countObjects(nvm3_Handle_t* h);
/* Puts the keys in keyMin..keyMax, ascending, into keyListPtr (at most
 * keyListSize of them) and returns how many it put. With keyListPtr null it
 * returns how many there are. */
size_t nvm3_enumObjects(nvm3_Handle_t* h, nvm3_ObjectKey_t* keyListPtr, size_t keyListSize,
                        nvm3_ObjectKey_t keyMin, nvm3_ObjectKey_t keyMax);
/* Deletes every object. A power cut during it leaves each object either
 * as it was or deleted. */
Ecode_t nvm3_eraseAll(nvm3_Handle_t* h);

/* Whether free space is low enough (less than the largest object plus
 * repackHeadroom) that the next write may have to repack; a firmware with
 * idle time calls nvm3_repack then, so that writes stay fast. */
bool nvm3_repackNeeded(nvm3_Handle_t* h);
/* Repacks one page if nvm3_repackNeeded; otherwise does nothing. */
Ecode_t nvm3_repack(nvm3_Handle_t* h);

/* Called around every operation above. Weak no-ops here; the firmware
 * overrides both to serialise callers. */
void nvm3_lockBegin(void);
void nvm3_lockEnd(void);

/* The firmware's store: 0xA000 bytes at 0x083F5000 (the top of the core's
 * flash), 200 cache entries, objects up to 4,092 bytes, no repack headroom,
 * nvm3_halFlashHandle. */
#define NVM3_DEFAULT_AREA_ADDRESS 0x083F5000u
#define NVM3_DEFAULT_AREA_SIZE 0xA000u
#define NVM3_DEFAULT_CACHE_SIZE 200u
extern nvm3_Handle_t* const nvm3_defaultHandle;
extern const nvm3_Init_t* const nvm3_defaultInit;
Ecode_t nvm3_initDefault(void);
Ecode_t nvm3_deinitDefault(void);

#ifdef __cplusplus
}
#endif
