// The log: appending records, opening pages in ring order, repacking the
// oldest page, erasing everything; and the cache beside it.
#include <string.h>

#include "nvm3_store.h"

using nvm3_format::kPageBytes;
using nvm3_format::kPageHeaderBytes;
using nvm3_format::kRecordHeaderBytes;
using nvm3_format::RecordHeader;
using nvm3_format::RecordType;

namespace {

uint32_t page_start(uint32_t page) { return page * kPageBytes; }
uint32_t page_of(uint32_t offset) { return offset / kPageBytes; }

size_t lower_bound(const nvm3_Store* s, uint32_t key) {
  size_t lo = 0, hi = s->entry_count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (s->entries[mid].key < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

uint32_t live_pages(const nvm3_Store* s) {
  uint32_t n = 0;
  for (uint32_t p = 0; p < s->page_count; p++) n += s->pages[p].state == Nvm3PageState::Live;
  return n;
}

// Bytes left in the head page for a record of `type` (0 before the first
// page is opened). The last kTailRecordBytes of a page are for a tail
// record only, so a repack can always declare its page dead, even when a
// cut has left the store without a free page.
uint32_t head_left(const nvm3_Store* s, RecordType type) {
  if (s->head < 0) return 0;
  const uint32_t reserved = type == RecordType::Tail ? 0 : kTailRecordBytes;
  const uint32_t left = page_start(static_cast<uint32_t>(s->head)) + kPageBytes - s->write_pos;
  return left > reserved ? left - reserved : 0;
}

// Data bytes still free in the head page after one more record header.
uint32_t head_room(const nvm3_Store* s) {
  uint32_t left = head_left(s, RecordType::Data);
  return left > kRecordHeaderBytes ? left - kRecordHeaderBytes : 0;
}

// Opens the first page after the head (in ring order) that is not in the
// log: erased if it must be, then its header written.
Ecode_t open_page(nvm3_Store* s) {
  uint32_t first = s->head < 0 ? 0 : static_cast<uint32_t>(s->head) + 1;
  if (s->next_page_seq >= nvm3_format::kSeqLimit) return ECODE_NVM3_ERR_WRITE_FAILED;
  for (uint32_t i = 0; i < s->page_count; i++) {
    uint32_t page = (first + i) % s->page_count;
    if (s->pages[page].state == Nvm3PageState::Live) continue;
    if (s->pages[page].state == Nvm3PageState::Dirty ||
        !nvm3_format::is_blank(s->area + page_start(page), kPageBytes)) {
      if (Ecode_t rc = nvm3_erase_page(s, page)) return rc;
    }
    uint8_t header[kPageHeaderBytes];
    nvm3_format::encode_page_header({s->next_page_seq, s->pages[page].erase_count}, header);
    if (s->head >= 0) s->write_pos = page_start(static_cast<uint32_t>(s->head)) + kPageBytes;  // closed
    if (s->hal->write(s->hal->context, s->base + page_start(page), header, sizeof header) != ECODE_NVM3_OK) {
      s->pages[page].state = Nvm3PageState::Dirty;
      return ECODE_NVM3_ERR_WRITE_FAILED;
    }
    s->pages[page] = {s->next_page_seq++, s->pages[page].erase_count, Nvm3PageState::Live};
    s->head = static_cast<int32_t>(page);
    s->write_pos = page_start(page) + kPageHeaderBytes;
    return ECODE_NVM3_OK;
  }
  return ECODE_NVM3_ERR_STORAGE_FULL;
}

// Programs `length` bytes of `source` from byte `from` at `offset`.
Ecode_t write_source(nvm3_Store* s, uint32_t offset, const Nvm3Source& source, size_t from, size_t length) {
  while (length > 0) {
    const uint8_t* bytes;
    size_t n;
    if (from < source.first_len) {
      bytes = source.first + from;
      n = source.first_len - from;
    } else {
      bytes = source.second + (from - source.first_len);
      n = source.first_len + source.second_len - from;
    }
    if (n > length) n = length;
    if (s->hal->write(s->hal->context, s->base + offset, bytes, n) != ECODE_NVM3_OK) {
      return ECODE_NVM3_ERR_WRITE_FAILED;
    }
    offset += static_cast<uint32_t>(n);
    from += n;
    length -= n;
  }
  return ECODE_NVM3_OK;
}

uint32_t source_crc(const Nvm3Source& source, size_t from, size_t length) {
  uint32_t crc = 0;
  if (from < source.first_len) {
    size_t n = source.first_len - from < length ? source.first_len - from : length;
    crc = nvm3_format::crc32(source.first + from, n);
    from += n;
    length -= n;
  }
  if (length > 0) crc = nvm3_format::crc32(source.second + (from - source.first_len), length, crc);
  return crc;
}

// One record at the write position: header first, then data. On a failure
// the head page is closed, so nothing is ever programmed over it.
Ecode_t write_record(nvm3_Store* s, const RecordHeader& header, const Nvm3Source& source, uint32_t* at) {
  uint8_t bytes[kRecordHeaderBytes];
  nvm3_format::encode_record_header(header, bytes);
  uint32_t pos = s->write_pos;
  s->write_pos = page_start(page_of(pos)) + kPageBytes;
  if (s->hal->write(s->hal->context, s->base + pos, bytes, sizeof bytes) != ECODE_NVM3_OK) {
    return ECODE_NVM3_ERR_WRITE_FAILED;
  }
  if (Ecode_t rc = write_source(s, pos + kRecordHeaderBytes, source, header.frag_off, header.frag_len)) return rc;
  s->write_pos = pos + kRecordHeaderBytes + nvm3_format::align4(header.frag_len);
  *at = pos;
  return ECODE_NVM3_OK;
}

}  // namespace

Ecode_t nvm3_erase_page(nvm3_Store* s, uint32_t page) {
  Nvm3Page& p = s->pages[page];
  p.state = Nvm3PageState::Dirty;
  if (s->hal->pageErase(s->hal->context, s->base + page_start(page)) != ECODE_NVM3_OK) {
    return ECODE_NVM3_ERR_ERASE_FAILED;
  }
  p.erase_count++;
  p.state = Nvm3PageState::Blank;
  return ECODE_NVM3_OK;
}

Nvm3Entry* nvm3_find(nvm3_Store* s, uint32_t key) {
  size_t i = lower_bound(s, key);
  return i < s->entry_count && s->entries[i].key == key ? &s->entries[i] : nullptr;
}

bool nvm3_put(nvm3_Store* s, const Nvm3Entry& entry) {
  size_t i = lower_bound(s, entry.key);
  if (i < s->entry_count && s->entries[i].key == entry.key) {
    s->entries[i] = entry;
    return true;
  }
  if (s->entry_count == s->entry_capacity) return false;
  memmove(&s->entries[i + 1], &s->entries[i], (s->entry_count - i) * sizeof(Nvm3Entry));
  s->entries[i] = entry;
  s->entry_count++;
  return true;
}

void nvm3_remove(nvm3_Store* s, uint32_t key) {
  size_t i = lower_bound(s, key);
  if (i == s->entry_count || s->entries[i].key != key) return;
  memmove(&s->entries[i], &s->entries[i + 1], (s->entry_count - i - 1) * sizeof(Nvm3Entry));
  s->entry_count--;
}

Nvm3Source nvm3_source_of(const nvm3_Store* s, const Nvm3Entry& entry) {
  Nvm3Source source{s->area + entry.at1 + kRecordHeaderBytes, entry.len1, nullptr, 0};
  if (entry.len1 < entry.len) {
    source.second = s->area + entry.at2 + kRecordHeaderBytes;
    source.second_len = entry.len - entry.len1;
  }
  return source;
}

size_t nvm3_space_needed(size_t len) { return len + 2 * kRecordHeaderBytes + 4; }

size_t nvm3_entry_bytes(const Nvm3Entry& e) {
  return kRecordHeaderBytes + nvm3_format::align4(e.len) + (e.len1 < e.len ? kRecordHeaderBytes + 4 : 0);
}

size_t nvm3_live_bytes(const nvm3_Store* s) {
  size_t total = 0;
  for (size_t i = 0; i < s->entry_count; i++) total += nvm3_entry_bytes(s->entries[i]);
  return total;
}

size_t nvm3_capacity_bytes(const nvm3_Store* s) {
  return static_cast<size_t>(s->page_count - kNvm3SlackPages) * kNvm3PageData;
}

uint32_t nvm3_free_pages(const nvm3_Store* s) { return s->page_count - live_pages(s); }

size_t nvm3_free_bytes(const nvm3_Store* s) {
  const uint32_t free_pages = nvm3_free_pages(s);
  const size_t spare = free_pages > kNvm3ReservePages ? (free_pages - kNvm3ReservePages) * size_t{kNvm3PageData} : 0;
  return head_room(s) + spare;
}

Ecode_t nvm3_make_room(nvm3_Store* s, size_t needed) {
  // Each repack frees a page; a lap of the ring compacts the whole log.
  for (uint32_t round = 0; round <= 2 * s->page_count; round++) {
    if (nvm3_free_bytes(s) >= needed) return ECODE_NVM3_OK;
    if (live_pages(s) <= 1) break;
    if (Ecode_t rc = nvm3_repack_oldest(s)) return rc;
  }
  return ECODE_NVM3_ERR_STORAGE_FULL;
}

Ecode_t nvm3_append(nvm3_Store* s, RecordType type, uint32_t key, const Nvm3Source& data, Nvm3Entry* written) {
  if (s->next_record_seq >= nvm3_format::kSeqLimit) return ECODE_NVM3_ERR_WRITE_FAILED;
  const size_t len = data.first_len + data.second_len;
  RecordHeader header{type, key, s->next_record_seq++, static_cast<uint16_t>(len), 0, 0, 0};
  Nvm3Entry entry{key, type, static_cast<uint16_t>(len), 0, header.seq, 0, 0};
  for (;;) {
    const uint32_t left = head_left(s, type);
    const uint32_t room = head_room(s);  // a multiple of 4, as every position is
    const size_t rest = len - header.frag_off;
    if (left >= kRecordHeaderBytes + rest) {
      header.frag_len = static_cast<uint16_t>(rest);
    } else if (header.frag_off == 0 && type == RecordType::Data && room >= 4 && rest - room <= kNvm3PageData) {
      // A first fragment fills the page; the rest fits the next one.
      header.frag_len = static_cast<uint16_t>(room);
    } else {
      if (Ecode_t rc = open_page(s)) return rc;
      continue;
    }
    header.data_crc = source_crc(data, header.frag_off, header.frag_len);
    uint32_t at = 0;
    if (Ecode_t rc = write_record(s, header, data, &at)) return rc;
    if (header.frag_off == 0) {
      entry.at1 = at;
      entry.len1 = header.frag_len;
    } else {
      entry.at2 = at;
    }
    header.frag_off = static_cast<uint16_t>(header.frag_off + header.frag_len);
    if (header.frag_off == len) break;
  }
  if (written) *written = entry;
  return ECODE_NVM3_OK;
}

Ecode_t nvm3_repack_oldest(nvm3_Store* s) {
  int32_t oldest = -1;
  for (uint32_t p = 0; p < s->page_count; p++) {
    if (s->pages[p].state != Nvm3PageState::Live || static_cast<int32_t>(p) == s->head) continue;
    if (oldest < 0 || s->pages[p].seq < s->pages[oldest].seq) oldest = static_cast<int32_t>(p);
  }
  if (oldest < 0) return ECODE_NVM3_ERR_STORAGE_FULL;
  const uint32_t page = static_cast<uint32_t>(oldest);
  // Every object with a record in the page moves to the head, whole.
  for (size_t i = 0; i < s->entry_count; i++) {
    Nvm3Entry entry = s->entries[i];
    const bool second_here = entry.len1 < entry.len && page_of(entry.at2) == page;
    if (page_of(entry.at1) != page && !second_here) continue;
    Nvm3Entry moved;
    if (Ecode_t rc = nvm3_append(s, entry.type, entry.key, nvm3_source_of(s, entry), &moved)) return rc;
    s->entries[i] = moved;
  }
  // From here on the page is dead, whatever its erase leaves.
  uint8_t tail[4];
  nvm3_format::put32(tail, s->pages[page].seq + 1);
  if (Ecode_t rc = nvm3_append(s, RecordType::Tail, 0, Nvm3Source{tail, sizeof tail, nullptr, 0}, nullptr)) {
    return rc;
  }
  return nvm3_erase_page(s, page);
}

namespace {

// Every page erased, oldest first, and the numbering started afresh: the
// way out of states no normal history reaches (numbers near their limit,
// no page free at all). Not atomic: a cut in the middle may leave an older
// value of an object whose newer record was erased first.
Ecode_t erase_every_page(nvm3_Store* s) {
  Ecode_t result = ECODE_NVM3_OK;
  for (;;) {
    int32_t oldest = -1;
    for (uint32_t p = 0; p < s->page_count; p++) {
      if (s->pages[p].state != Nvm3PageState::Live) continue;
      if (oldest < 0 || s->pages[p].seq < s->pages[oldest].seq) oldest = static_cast<int32_t>(p);
    }
    if (oldest < 0) break;
    if (Ecode_t rc = nvm3_erase_page(s, static_cast<uint32_t>(oldest))) result = rc;
    s->pages[oldest].state = Nvm3PageState::Dirty;  // not live, whatever the erase did
  }
  for (uint32_t p = 0; p < s->page_count; p++) {
    if (s->pages[p].state != Nvm3PageState::Blank) {
      if (Ecode_t rc = nvm3_erase_page(s, p)) result = rc;
    }
  }
  s->entry_count = 0;
  s->head = -1;
  s->next_page_seq = 1;
  s->next_record_seq = 1;
  return result;
}

}  // namespace

Ecode_t nvm3_erase_all(nvm3_Store* s) {
  if (s->next_page_seq >= nvm3_format::kSeqLimit / 2 || s->next_record_seq >= nvm3_format::kSeqLimit / 2) {
    return erase_every_page(s);
  }
  // A fresh page whose only record declares every older page dead: once it
  // is written, a cut anywhere later leaves an empty store.
  // It takes a page beyond the repack reserve, so that a cut before its
  // record is whole leaves a store that can still repack.
  for (uint32_t round = 0; round <= 2 * s->page_count && nvm3_free_pages(s) <= kNvm3ReservePages; round++) {
    if (live_pages(s) <= 1 || nvm3_repack_oldest(s) != ECODE_NVM3_OK) break;
  }
  if (nvm3_free_pages(s) == 0) return erase_every_page(s);
  if (Ecode_t rc = open_page(s)) return rc;
  const uint32_t head = static_cast<uint32_t>(s->head);
  uint8_t tail[4];
  nvm3_format::put32(tail, s->pages[head].seq);
  if (Ecode_t rc = nvm3_append(s, RecordType::Tail, 0, Nvm3Source{tail, sizeof tail, nullptr, 0}, nullptr)) {
    return rc;
  }
  s->entry_count = 0;
  Ecode_t result = ECODE_NVM3_OK;
  for (uint32_t p = 0; p < s->page_count; p++) {
    if (p == head || s->pages[p].state == Nvm3PageState::Blank) continue;
    if (Ecode_t rc = nvm3_erase_page(s, p)) result = rc;
  }
  return result;
}

