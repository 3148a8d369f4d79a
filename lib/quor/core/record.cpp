/*
 * Keeps a global map from names to entries behind one mutex. Each entry holds an event flag, the
 * published pointer and a count of holders. Create stores the pointer and sets Ready. Open counts
 * the caller as a holder, waits for Ready outside the lock, and returns the pointer or, if the
 * wait fails, takes its count back. Close decrements the count. An entry is made the first time
 * either side names it, so open may come before create. Init must run once before any other call.
 */
#include "quor/core/record.h"

#include <stdlib.h>
#include <string.h>

#include <string_view>
#include <unordered_map>

#include "quor/core/check.h"
#include "quor/core/event_flag.h"
#include "quor/core/mutex.h"

namespace {

// Bits of each entry's event flag.
enum : uint32_t {
  QuorRecordFlagReady = 1,
  QuorRecordFlagReleased = 2,
};

struct QuorRecordData {
  QuorEventFlag* flags;
  void* data;
  uint16_t holders_count;
  uint16_t pending_count;  // closes awaited before a removal may finish; 0 in this firmware
};

struct QuorRecord {
  QuorMutex* mutex;
  // Keys point at copies of the names owned by the registry (never removed).
  std::unordered_map<std::string_view, QuorRecordData> records;
};

// Set once by quor_record_init; every other call checks it.
QuorRecord* g_record = nullptr;

void lock() {
  quor_check(g_record != nullptr);
  quor_check(quor_mutex_acquire(g_record->mutex, QuorWaitForever) == QuorStatusOk);
}

void unlock() { quor_check(quor_mutex_release(g_record->mutex) == QuorStatusOk); }

// The const char* lookup compares characters through string_view. A missing name is copied with
// strdup so the key stays valid, and gets its own event flag, which is never freed.
QuorRecordData& get_or_create(const char* name) {
  auto found = g_record->records.find(name);
  if (found != g_record->records.end()) return found->second;
  char* key = strdup(name);
  QuorRecordData entry{quor_event_flag_alloc(), nullptr, 0, 0};
  return g_record->records.emplace(std::string_view(key), entry).first->second;
}

// While pending_count is nonzero, a decrement goes to it, and the last one sets Released.
// Otherwise it lowers holders_count, and a decrement at zero crashes.
void decrement(QuorRecordData& entry) {
  if (entry.pending_count != 0) {
    if (--entry.pending_count == 0) quor_event_flag_set(entry.flags, QuorRecordFlagReleased);
    return;
  }
  if (entry.holders_count == 0) quor_crash("Closed more times than opened");
  entry.holders_count--;
}

}  // namespace

void quor_record_init() {
  quor_check(g_record == nullptr);
  // Built with placement new in heap memory because the map needs its constructor; the registry is
  // never destroyed.
  g_record = new (malloc(sizeof(QuorRecord))) QuorRecord();
  g_record->mutex = quor_mutex_alloc(QuorMutexTypeNormal);
}

void quor_record_create(const char* name, void* data) {
  quor_check(g_record != nullptr);
  quor_check(name != nullptr);
  lock();
  QuorRecordData& entry = get_or_create(name);
  // Creating a name a second time crashes, even when no one has opened it yet.
  quor_check(entry.data == nullptr);  // a name is created once
  quor_check(entry.pending_count == 0);
  entry.data = data;
  quor_event_flag_set(entry.flags, QuorRecordFlagReady);
  unlock();
}

void* quor_record_open_ex(const char* name, uint32_t timeout) {
  quor_check(g_record != nullptr);
  quor_check(name != nullptr);
  lock();
  QuorRecordData& entry = get_or_create(name);
  // Caps a name at 65535 holders before counting the opener.
  quor_check(entry.holders_count < UINT16_MAX);
  entry.holders_count++;
  // Read under the lock and used for the wait after unlocking.
  QuorEventFlag* flags = entry.flags;
  unlock();

  // Waiting happens outside the lock; every opener sees Ready (no clear).
  uint32_t seen = quor_event_flag_wait(flags, QuorRecordFlagReady, QuorFlagNoClear, timeout);
  lock();
  // Looked up again because the lock was dropped; the name already exists, so no new entry is
  // made.
  QuorRecordData& again = get_or_create(name);
  // Any result other than exactly the Ready bit counts as a failed wait.
  if (seen == QuorRecordFlagReady) {
    void* data = again.data;
    unlock();
    return data;
  }
  // A failed open hands back the holder count it took and returns null.
  decrement(again);
  unlock();
  return nullptr;
}

void* quor_record_open(const char* name) { return quor_record_open_ex(name, QuorWaitForever); }

void quor_record_close(const char* name) {
  quor_check(g_record != nullptr);
  quor_check(name != nullptr);
  lock();
  // Close only looks names up, so an unknown name crashes instead of creating an entry.
  auto found = g_record->records.find(name);
  quor_check(found != g_record->records.end());
  decrement(found->second);
  unlock();
}
