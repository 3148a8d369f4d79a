// The open store's state and the operations on its log (nvm3_format.h).
// Internal to the library; every function runs under the caller's
// nvm3_lockBegin.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "nvm3.h"
#include "nvm3_format.h"

// One object in the cache: where its current record (or its two fragments)
// lie, as offsets into the area.
struct Nvm3Entry {
  uint32_t key;
  nvm3_format::RecordType type;  // Data or Counter
  uint16_t len;                  // the object's size
  uint16_t len1;                 // data bytes in the first fragment (len when there is one)
  uint32_t seq;
  uint32_t at1;                  // the first fragment's record
  uint32_t at2;                  // the second fragment's record, if len1 < len
};

static_assert(sizeof(Nvm3Entry) == 24, "a cache entry's size, as nvm3.h states it");

enum class Nvm3PageState : uint8_t {
  Blank,  // erased, ready to open
  Dirty,  // holds nothing of the log (dead, torn or foreign): erase before use
  Live,   // part of the log
};

struct Nvm3Page {
  uint32_t seq;
  uint32_t erase_count;
  Nvm3PageState state;
};

static_assert(sizeof(Nvm3Page) == 12, "a page's entry, as nvm3.h states it");

// Pages kept free beyond the head for repacking: the oldest page's live
// objects go there before that page is erased (a page's worth, and the
// rest of an object that spans into the next page: two pages at most),
// and a third for what a cut in the repack wastes (a torn copy of up to an
// object's size), so that the repack can be repeated after the restart.
constexpr uint32_t kNvm3ReservePages = 3;
// Pages of the area that live objects never fill: the reserve, one for a
// new object that spans two pages, and one for what records leave unused
// at page ends.
constexpr uint32_t kNvm3SlackPages = kNvm3ReservePages + 2;
// The end of every page kept for a tail record (nvm3_format.h).
constexpr uint32_t kTailRecordBytes = nvm3_format::kRecordHeaderBytes + 4;
// Data bytes of one record that fills a page, as the store writes them.
constexpr uint32_t kNvm3PageData = nvm3_format::kPagePayload - kTailRecordBytes;

struct nvm3_Store {
  const nvm3_HalHandle_t* hal;
  nvm3_HalPtr_t base;
  const uint8_t* area;  // the area, memory-mapped
  uint32_t page_count;
  Nvm3Page* pages;
  Nvm3Entry* entries;   // sorted by key
  size_t entry_count;
  size_t entry_capacity;
  size_t max_object_size;
  size_t repack_headroom;
  int32_t head;         // the page being written, or -1 before the first
  uint32_t write_pos;   // next record's offset in the area
  uint32_t next_record_seq;
  uint32_t next_page_seq;
};

// A data object's bytes as one or two pieces (a copy straight from its
// fragments), so nothing needs a buffer of an object's size.
struct Nvm3Source {
  const uint8_t* first;
  size_t first_len;
  const uint8_t* second;
  size_t second_len;
};

// The cache.
Nvm3Entry* nvm3_find(nvm3_Store* s, uint32_t key);
// Inserts or replaces; false when a new key finds the cache full.
bool nvm3_put(nvm3_Store* s, const Nvm3Entry& entry);
void nvm3_remove(nvm3_Store* s, uint32_t key);
Nvm3Source nvm3_source_of(const nvm3_Store* s, const Nvm3Entry& entry);

// Flash bytes the live objects take (headers included), and what the area
// holds at most.
size_t nvm3_live_bytes(const nvm3_Store* s);
size_t nvm3_entry_bytes(const Nvm3Entry& entry);
size_t nvm3_capacity_bytes(const nvm3_Store* s);
// Bytes a write of `len` may need, fragment header and page-end waste included.
size_t nvm3_space_needed(size_t len);
// Bytes a write can use without touching the repack reserve, and the pages
// not in the log.
size_t nvm3_free_bytes(const nvm3_Store* s);
uint32_t nvm3_free_pages(const nvm3_Store* s);

// Makes room for `needed` bytes, repacking the oldest pages as needed.
Ecode_t nvm3_make_room(nvm3_Store* s, size_t needed);
// Appends a record (two fragments if it must) and returns where it went.
Ecode_t nvm3_append(nvm3_Store* s, nvm3_format::RecordType type, uint32_t key, const Nvm3Source& data,
                    Nvm3Entry* written);
// Moves the oldest page's live objects to the head and erases it.
Ecode_t nvm3_repack_oldest(nvm3_Store* s);
Ecode_t nvm3_erase_all(nvm3_Store* s);
// Erases one page (Dirty until it is done, Blank after).
Ecode_t nvm3_erase_page(nvm3_Store* s, uint32_t page);

// Reads the area into `s` (nvm3_scan.cpp): OK, or ECODE_NVM3_ERR_AREA_DAMAGED
// with what could be recovered.
Ecode_t nvm3_scan(nvm3_Store* s);
