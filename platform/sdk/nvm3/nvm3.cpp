// The store's calls: argument checks, the lock, and the cache lookups; the
// log itself is nvm3_store.cpp, its format nvm3_format.h.
#include "nvm3.h"

#include <stdlib.h>
#include <string.h>

#include "nvm3_store.h"

using nvm3_format::RecordType;

namespace {

// Takes the lock for one scope, so every return path of an API call, early error returns included,
// releases it exactly once; copying is deleted so nvm3_lockEnd cannot run twice.
class Lock {
 public:
  Lock() { nvm3_lockBegin(); }
  ~Lock() { nvm3_lockEnd(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

// Null for a null handle or one not open, which the calls below turn into
// ECODE_NVM3_ERR_NOT_OPENED, or 0 and false for the query calls.
nvm3_Store* store_of(nvm3_Handle_t* h) { return h != nullptr && h->opened ? h->store : nullptr; }

// nvm3_open accepts a second open of an open handle only when every field matches; the HAL is
// compared by pointer.
bool same_init(const nvm3_Init_t& a, const nvm3_Init_t& b) {
  return a.nvmAdr == b.nvmAdr && a.nvmSize == b.nvmSize && a.cacheEntryCount == b.cacheEntryCount &&
         a.maxObjectSize == b.maxObjectSize && a.repackHeadroom == b.repackHeadroom && a.halHandle == b.halHandle;
}

// The page count must be between NVM3_MIN_PAGES and 0xFFFF, so the uint32_t page count in
// nvm3_open is exact; a cache must hold at least one entry.
bool valid_init(const nvm3_Init_t& init) {
  const nvm3_HalHandle_t* hal = init.halHandle;
  return hal != nullptr && hal->readPointer != nullptr && hal->write != nullptr && hal->pageErase != nullptr &&
         init.nvmAdr % NVM3_PAGE_BYTES == 0 && init.nvmSize % NVM3_PAGE_BYTES == 0 &&
         init.nvmSize / NVM3_PAGE_BYTES >= NVM3_MIN_PAGES && init.nvmSize / NVM3_PAGE_BYTES <= 0xFFFFu &&
         init.cacheEntryCount >= 1 && init.maxObjectSize <= NVM3_MAX_OBJECT_SIZE;
}

// A partly failed open may leave either table null, which free ignores; a null store is skipped.
void release(nvm3_Store* s) {
  if (s == nullptr) return;
  free(s->pages);
  free(s->entries);
  free(s);
}

// Replaces (or creates) one object, after making room for it.
Ecode_t write_object(nvm3_Store* s, RecordType type, nvm3_ObjectKey_t key, const void* value, size_t len) {
  // A replacement reuses its key's cache slot, so only a new key can get
  // ECODE_NVM3_ERR_CACHE_FULL.
  const Nvm3Entry* old = nvm3_find(s, key);
  if (old == nullptr && s->entry_count == s->entry_capacity) return ECODE_NVM3_ERR_CACHE_FULL;
  // The old value's bytes are subtracted because the new record supersedes it, so rewriting an
  // object at its current size is not refused for counting both values.
  const size_t live = nvm3_live_bytes(s) - (old != nullptr ? nvm3_entry_bytes(*old) : 0);
  if (live + nvm3_space_needed(len) > nvm3_capacity_bytes(s)) return ECODE_NVM3_ERR_STORAGE_FULL;
  // Capacity is checked before anything touches flash, so a write that could never fit fails
  // without repacking; old is not used after this call.
  if (Ecode_t rc = nvm3_make_room(s, nvm3_space_needed(len))) return rc;
  Nvm3Entry written;
  const Nvm3Source source{static_cast<const uint8_t*>(value), len, nullptr, 0};
  if (Ecode_t rc = nvm3_append(s, type, key, source, &written)) return rc;
  // The cache changes only after the record is on flash, so a failed append leaves the previous
  // value in both the log and the cache.
  nvm3_put(s, written);  // room was checked above and repacking adds no keys
  return ECODE_NVM3_OK;
}

// The object `key` of `type`, or why there is none.
Ecode_t lookup(nvm3_Handle_t* h, nvm3_ObjectKey_t key, RecordType type, nvm3_Store** s, const Nvm3Entry** entry) {
  *s = store_of(h);
  if (*s == nullptr) return ECODE_NVM3_ERR_NOT_OPENED;
  if (key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
  *entry = nvm3_find(*s, key);
  if (*entry == nullptr) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
  // A key of the other type yields the error named after the type asked for: reading a counter as
  // data gives OBJECT_IS_NOT_DATA.
  if ((*entry)->type != type) {
    return type == RecordType::Data ? ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA : ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
  }
  return ECODE_NVM3_OK;
}

// An object may lie in two fragments. E.g. first_len 100, ofs 90, len 20: 10 bytes come from
// first+90, then ofs is 100 and 10 bytes come from second+0. With ofs 120 all bytes come from
// second+20. Callers have already kept ofs+len within the object.
void copy_out(const nvm3_Store* s, const Nvm3Entry& entry, size_t ofs, size_t len, void* out) {
  const Nvm3Source source = nvm3_source_of(s, entry);
  uint8_t* dst = static_cast<uint8_t*>(out);
  if (ofs < source.first_len) {
    size_t n = source.first_len - ofs < len ? source.first_len - ofs : len;
    memcpy(dst, source.first + ofs, n);
    dst += n;
    ofs += n;
    len -= n;
  }
  if (len > 0) memcpy(dst, source.second + (ofs - source.first_len), len);
}

uint32_t counter_value(const nvm3_Store* s, const Nvm3Entry& entry) {
  // The value is the 4 data bytes right after the record header at offset at1 in the mapped area.
  return nvm3_format::get32(s->area + entry.at1 + nvm3_format::kRecordHeaderBytes);
}

// A counter is a 4-byte little-endian record that passes the same cache, capacity and room checks
// as data.
Ecode_t write_counter(nvm3_Store* s, nvm3_ObjectKey_t key, uint32_t value) {
  uint8_t bytes[4];
  nvm3_format::put32(bytes, value);
  return write_object(s, RecordType::Counter, key, bytes, sizeof bytes);
}

// Whether the largest object plus the headroom no longer fits the free space.
bool repack_needed(const nvm3_Store* s) {
  // With repackHeadroom 0, repacking is due once free space is less than one object of
  // maxObjectSize would need.
  return nvm3_free_bytes(s) < nvm3_space_needed(s->max_object_size) + s->repack_headroom;
}

}  // namespace

extern "C" {

Ecode_t nvm3_open(nvm3_Handle_t* h, const nvm3_Init_t* init) {
  Lock lock;
  if (h == nullptr || init == nullptr) return ECODE_NVM3_ERR_PARAMETER;
  // A repeated open does not rescan; the existing tables stay.
  if (h->opened) return same_init(h->init, *init) ? ECODE_NVM3_OK : ECODE_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS;
  if (!valid_init(*init)) return ECODE_NVM3_ERR_PARAMETER;
  const nvm3_HalHandle_t* hal = init->halHandle;
  const uint8_t* area = hal->readPointer(hal->context, init->nvmAdr, init->nvmSize);
  if (area == nullptr) return ECODE_NVM3_ERR_PARAMETER;
  const uint32_t page_count = static_cast<uint32_t>(init->nvmSize / NVM3_PAGE_BYTES);
  // calloc zeroes the store and its tables, so entry_count starts at 0 before nvm3_scan fills
  // them.
  nvm3_Store* s = static_cast<nvm3_Store*>(calloc(1, sizeof(nvm3_Store)));
  if (s != nullptr) {
    s->pages = static_cast<Nvm3Page*>(calloc(page_count, sizeof(Nvm3Page)));
    s->entries = static_cast<Nvm3Entry*>(calloc(init->cacheEntryCount, sizeof(Nvm3Entry)));
  }
  if (s == nullptr || s->pages == nullptr || s->entries == nullptr) {
    release(s);
    return ECODE_NVM3_ERR_NO_MEMORY;
  }
  s->hal = hal;
  s->base = init->nvmAdr;
  s->area = area;
  s->page_count = page_count;
  s->entry_capacity = init->cacheEntryCount;
  s->max_object_size = init->maxObjectSize;
  s->repack_headroom = init->repackHeadroom;
  s->head = -1;
  h->init = *init;
  h->store = s;
  // The handle is marked open before the scan, so whatever nvm3_scan returns,
  // ECODE_NVM3_ERR_AREA_DAMAGED included, the handle is open and nvm3_close frees its tables.
  h->opened = true;
  return nvm3_scan(s);
}

Ecode_t nvm3_close(nvm3_Handle_t* h) {
  Lock lock;
  if (h == nullptr) return ECODE_NVM3_ERR_PARAMETER;
  // h->store is read only when the handle is open, so closing a closed handle just returns OK.
  release(h->opened ? h->store : nullptr);
  h->store = nullptr;
  h->opened = false;
  return ECODE_NVM3_OK;
}

Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len) {
  Lock lock;
  nvm3_Store* s = store_of(h);
  if (s == nullptr) return ECODE_NVM3_ERR_NOT_OPENED;
  if (key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
  // The handle's limit bounds len. A zero-length object is allowed, and its value may be null.
  if (len > s->max_object_size) return ECODE_NVM3_ERR_WRITE_DATA_SIZE;
  if (value == nullptr && len > 0) return ECODE_NVM3_ERR_PARAMETER;
  return write_object(s, RecordType::Data, key, value, len);
}

Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len) {
  Lock lock;
  nvm3_Store* s;
  const Nvm3Entry* entry;
  if (Ecode_t rc = lookup(h, key, RecordType::Data, &s, &entry)) return rc;
  // A buffer of any other size is an error, not a truncated copy.
  if (len != entry->len) return ECODE_NVM3_ERR_READ_DATA_SIZE;
  if (value == nullptr && len > 0) return ECODE_NVM3_ERR_PARAMETER;
  copy_out(s, *entry, 0, len, value);
  return ECODE_NVM3_OK;
}

Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t len) {
  Lock lock;
  nvm3_Store* s;
  const Nvm3Entry* entry;
  if (Ecode_t rc = lookup(h, key, RecordType::Data, &s, &entry)) return rc;
  // Two comparisons keep ofs + len from overflowing. For a 10-byte object, ofs 8 with len 3 fails
  // (3 > 2), and ofs 10 with len 0 passes as an empty read.
  if (ofs > entry->len || len > entry->len - ofs) return ECODE_NVM3_ERR_READ_DATA_SIZE;
  if (value == nullptr && len > 0) return ECODE_NVM3_ERR_PARAMETER;
  copy_out(s, *entry, ofs, len, value);
  return ECODE_NVM3_OK;
}

Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len) {
  Lock lock;
  nvm3_Store* s = store_of(h);
  if (s == nullptr) return ECODE_NVM3_ERR_NOT_OPENED;
  if (key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
  if (type == nullptr || len == nullptr) return ECODE_NVM3_ERR_PARAMETER;
  const Nvm3Entry* entry = nvm3_find(s, key);
  if (entry == nullptr) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
  *type = entry->type == RecordType::Counter ? NVM3_OBJECTTYPE_COUNTER : NVM3_OBJECTTYPE_DATA;
  *len = entry->len;
  return ECODE_NVM3_OK;
}

Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key) {
  Lock lock;
  nvm3_Store* s = store_of(h);
  if (s == nullptr) return ECODE_NVM3_ERR_NOT_OPENED;
  if (key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
  if (nvm3_find(s, key) == nullptr) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
  // A delete appends a header-only record, so it may need to repack first. There is no capacity
  // check, since the delete removes an object.
  if (Ecode_t rc = nvm3_make_room(s, nvm3_space_needed(0))) return rc;
  if (Ecode_t rc = nvm3_append(s, RecordType::Deleted, key, Nvm3Source{nullptr, 0, nullptr, 0}, nullptr)) return rc;
  // The entry is removed only after the Deleted record is written, so a failed append leaves the
  // object readable.
  nvm3_remove(s, key);
  return ECODE_NVM3_OK;
}

Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value) {
  Lock lock;
  nvm3_Store* s = store_of(h);
  if (s == nullptr) return ECODE_NVM3_ERR_NOT_OPENED;
  if (key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
  return write_counter(s, key, value);
}

Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value) {
  Lock lock;
  nvm3_Store* s;
  const Nvm3Entry* entry;
  if (Ecode_t rc = lookup(h, key, RecordType::Counter, &s, &entry)) return rc;
  if (value == nullptr) return ECODE_NVM3_ERR_PARAMETER;
  *value = counter_value(s, *entry);
  return ECODE_NVM3_OK;
}

Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* newValue) {
  Lock lock;
  nvm3_Store* s;
  const Nvm3Entry* entry;
  if (Ecode_t rc = lookup(h, key, RecordType::Counter, &s, &entry)) return rc;
  // uint32_t addition wraps, so 0xFFFFFFFF becomes 0. The read and the rewrite happen under one
  // lock.
  const uint32_t value = counter_value(s, *entry) + 1;
  if (Ecode_t rc = write_counter(s, key, value)) return rc;
  if (newValue != nullptr) *newValue = value;
  return ECODE_NVM3_OK;
}

size_t nvm3_countObjects(nvm3_Handle_t* h) {
  Lock lock;
  nvm3_Store* s = store_of(h);
  return s == nullptr ? 0 : s->entry_count;
}

size_t nvm3_enumObjects(nvm3_Handle_t* h, nvm3_ObjectKey_t* keyListPtr, size_t keyListSize,
                        nvm3_ObjectKey_t keyMin, nvm3_ObjectKey_t keyMax) {
  Lock lock;
  nvm3_Store* s = store_of(h);
  if (s == nullptr) return 0;
  size_t found = 0;
  for (size_t i = 0; i < s->entry_count; i++) {
    const uint32_t key = s->entries[i].key;
    if (key < keyMin || key > keyMax) continue;
    if (keyListPtr != nullptr) {
      // With a list, the walk stops at keyListSize matches, so the result never exceeds
      // keyListSize. With keyListPtr null, every key in keyMin..keyMax is counted.
      if (found == keyListSize) break;
      keyListPtr[found] = key;
    }
    found++;
  }
  return found;
}

Ecode_t nvm3_eraseAll(nvm3_Handle_t* h) {
  Lock lock;
  nvm3_Store* s = store_of(h);
  if (s == nullptr) return ECODE_NVM3_ERR_NOT_OPENED;
  return nvm3_erase_all(s);
}

bool nvm3_repackNeeded(nvm3_Handle_t* h) {
  Lock lock;
  nvm3_Store* s = store_of(h);
  if (s == nullptr) return false;
  return repack_needed(s);
}

Ecode_t nvm3_repack(nvm3_Handle_t* h) {
  Lock lock;
  nvm3_Store* s = store_of(h);
  if (s == nullptr) return ECODE_NVM3_ERR_NOT_OPENED;
  // Below the threshold nothing is written and OK is returned.
  if (!repack_needed(s)) return ECODE_NVM3_OK;
  return nvm3_repack_oldest(s);
}

}  // extern "C"
