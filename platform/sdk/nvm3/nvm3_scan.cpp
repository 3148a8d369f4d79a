// Opening: reading the area back into the cache. What a power cut can leave
// (a torn last record, a torn page header, a page part erased) is undone
// quietly; what no cut leaves (a page missing from the middle of the log,
// several unreadable pages, more objects than the cache holds) is reported
// as damage, with everything still readable recovered.
#include "nvm3_store.h"

using nvm3_format::kPageBytes;
using nvm3_format::kPageHeaderBytes;
using nvm3_format::kRecordHeaderBytes;
using nvm3_format::RecordHeader;
using nvm3_format::RecordType;

namespace {

struct PageEnd {
  uint32_t end;      // offset after the last readable record
  bool clean;        // nothing but erased bytes from there to the page's end
  bool torn_header;  // an unreadable header there, erased bytes after it: a
                     // header whose programming a cut interrupted
};

bool is_filler(const uint8_t* bytes) {
  for (uint32_t i = 0; i < kRecordHeaderBytes; i++) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Calls on_record(offset, header, data_ok) for each record of `page` until
// the first blank or unreadable header; steps over fillers.
template <typename OnRecord>
PageEnd walk_page(const nvm3_Store* s, uint32_t page, OnRecord&& on_record) {
  const uint32_t end = (page + 1) * kPageBytes;
  uint32_t pos = page * kPageBytes + kPageHeaderBytes;
  while (end - pos >= kRecordHeaderBytes) {
    const uint8_t* bytes = s->area + pos;
    if (nvm3_format::is_blank(bytes, end - pos)) return {pos, true, false};
    if (is_filler(bytes)) {
      pos += kRecordHeaderBytes;
      continue;
    }
    RecordHeader h;
    if (!nvm3_format::decode_record_header(bytes, &h)) {
      const bool torn = nvm3_format::is_blank(bytes + kRecordHeaderBytes, end - pos - kRecordHeaderBytes);
      return {pos, false, torn};
    }
    if (end - pos - kRecordHeaderBytes < nvm3_format::align4(h.frag_len)) return {pos, false, false};
    bool data_ok = nvm3_format::crc32(bytes + kRecordHeaderBytes, h.frag_len) == h.data_crc;
    on_record(pos, h, data_ok);
    pos += kRecordHeaderBytes + nvm3_format::align4(h.frag_len);
  }
  return {pos, nvm3_format::is_blank(s->area + pos, end - pos), false};
}

// Replays the log's records into the cache, in log order.
class Replay {
 public:
  explicit Replay(nvm3_Store* s) : s_(s) {}

  void record(uint32_t at, const RecordHeader& h, bool data_ok) {
    const bool continues = pending_ && data_ok && h.type == RecordType::Data && h.key == pending_entry_.key &&
                           h.seq == pending_entry_.seq && h.frag_off == pending_entry_.len1 &&
                           h.frag_off + h.frag_len == h.total_len;
    const bool was_pending = pending_;
    pending_ = false;
    if (was_pending && continues) {
      pending_entry_.at2 = at;
      put(pending_entry_);
      return;
    }
    if (!data_ok) return;
    switch (h.type) {
      case RecordType::Deleted: {
        const Nvm3Entry* entry = nvm3_find(s_, h.key);
        if (entry != nullptr && entry->seq < h.seq) nvm3_remove(s_, h.key);
        return;
      }
      case RecordType::Counter:
        if (h.total_len == 4 && h.frag_len == 4) put({h.key, h.type, 4, 4, h.seq, at, 0});
        return;
      case RecordType::Data:
        if (h.frag_off != 0) return;  // a second fragment without its first
        if (h.frag_len == h.total_len) {
          put({h.key, h.type, h.total_len, h.frag_len, h.seq, at, 0});
        } else {
          pending_ = true;
          pending_entry_ = {h.key, h.type, h.total_len, h.frag_len, h.seq, at, 0};
        }
        return;
      case RecordType::Tail:  // read before the replay
        return;
    }
  }

  bool overflowed() const { return overflowed_; }

 private:
  // Log order is sequence order; in a damaged area it may not be, and the
  // newer record wins.
  void put(const Nvm3Entry& entry) {
    const Nvm3Entry* current = nvm3_find(s_, entry.key);
    if (current != nullptr && current->seq > entry.seq) return;
    if (!nvm3_put(s_, entry)) overflowed_ = true;
  }

  nvm3_Store* s_;
  bool pending_ = false;
  Nvm3Entry pending_entry_{};
  bool overflowed_ = false;
};

}  // namespace

Ecode_t nvm3_scan(nvm3_Store* s) {
  uint32_t tail = 0;
  uint32_t max_page_seq = 0;
  uint32_t max_record_seq = 0;
  uint32_t max_erase_count = 0;
  uint32_t unreadable = 0;
  // Page headers, the highest tail record, the highest sequence numbers.
  for (uint32_t p = 0; p < s->page_count; p++) {
    nvm3_format::PageHeader header;
    const uint8_t* bytes = s->area + p * kPageBytes;
    if (nvm3_format::decode_page_header(bytes, &header)) {
      s->pages[p] = {header.seq, header.erase_count, Nvm3PageState::Live};
      if (header.seq > max_page_seq) max_page_seq = header.seq;
      if (header.erase_count > max_erase_count) max_erase_count = header.erase_count;
      walk_page(s, p, [&](uint32_t at, const RecordHeader& h, bool data_ok) {
        if (h.seq > max_record_seq) max_record_seq = h.seq;
        if (h.type == RecordType::Tail && data_ok && h.frag_len == 4) {
          uint32_t lowest = nvm3_format::get32(s->area + at + kRecordHeaderBytes);
          if (lowest > tail) tail = lowest;
        }
      });
    } else if (nvm3_format::is_blank(bytes, kPageBytes)) {
      s->pages[p] = {0, 0, Nvm3PageState::Blank};
    } else {
      s->pages[p] = {0, 0, Nvm3PageState::Dirty};
      unreadable++;
    }
  }
  for (uint32_t p = 0; p < s->page_count; p++) {
    Nvm3Page& page = s->pages[p];
    if (page.state == Nvm3PageState::Live && page.seq < tail) page.state = Nvm3PageState::Dirty;  // dead
    // A page whose header is gone was erased about as often as the others.
    if (page.state != Nvm3PageState::Live && page.erase_count == 0) page.erase_count = max_erase_count;
  }
  // The live pages in sequence order, their records into the cache. A page
  // that repeats another's number is no part of the log.
  bool damaged = unreadable > 1;
  for (uint32_t p = 0; p < s->page_count; p++) {
    for (uint32_t q = 0; q < p && s->pages[p].state == Nvm3PageState::Live; q++) {
      if (s->pages[q].state == Nvm3PageState::Live && s->pages[q].seq == s->pages[p].seq) {
        s->pages[p].state = Nvm3PageState::Dirty;
        damaged = true;
      }
    }
  }
  Replay replay(s);
  uint32_t previous_seq = 0;
  uint32_t torn_header_at = 0;  // in the last page walked
  bool first = true;
  for (;;) {
    int32_t next = -1;
    for (uint32_t p = 0; p < s->page_count; p++) {
      const Nvm3Page& page = s->pages[p];
      if (page.state != Nvm3PageState::Live || (!first && page.seq <= previous_seq)) continue;
      if (next < 0 || page.seq < s->pages[next].seq) next = static_cast<int32_t>(p);
    }
    if (next < 0) break;
    const uint32_t page = static_cast<uint32_t>(next);
    if (!first && s->pages[page].seq != previous_seq + 1) damaged = true;  // a page lost from the middle
    first = false;
    previous_seq = s->pages[page].seq;
    PageEnd end = walk_page(s, page, [&](uint32_t at, const RecordHeader& h, bool data_ok) {
      replay.record(at, h, data_ok);
    });
    s->head = next;
    s->write_pos = end.clean ? end.end : (page + 1) * kPageBytes;
    torn_header_at = end.torn_header ? end.end : 0;
  }
  // The log ends in a header a cut interrupted: cleared to a filler, the
  // rest of the page stays usable (a repack may need it). A cut here leaves
  // the same torn header for the next open.
  if (torn_header_at != 0) {
    static const uint8_t kFiller[kRecordHeaderBytes] = {};
    if (s->hal->write(s->hal->context, s->base + torn_header_at, kFiller, sizeof kFiller) == ECODE_NVM3_OK) {
      s->write_pos = torn_header_at + kRecordHeaderBytes;
    }
  }
  // More objects than the cache holds, or numbers no real history reaches.
  if (replay.overflowed() || max_page_seq >= nvm3_format::kSeqLimit / 2 ||
      max_record_seq >= nvm3_format::kSeqLimit / 2) {
    damaged = true;
  }
  s->next_page_seq = max_page_seq + 1;
  s->next_record_seq = max_record_seq + 1;
  // Repair: pages that hold nothing of the log are erased now, so that the
  // next open sees only what a new cut may leave. A failure leaves the page
  // to be erased when it is next used.
  for (uint32_t p = 0; p < s->page_count; p++) {
    if (s->pages[p].state == Nvm3PageState::Dirty) (void)nvm3_erase_page(s, p);
  }
  return damaged ? ECODE_NVM3_ERR_AREA_DAMAGED : ECODE_NVM3_OK;
}
