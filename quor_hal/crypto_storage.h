// The key storage: the device's long-lived keys and credentials as an
// append-only chain of self-describing slots (crypto_types.h, crypto_slot.h)
// in two partitions of the radio's common flash, reached through the SDK's
// common-flash commands. A key is found by its type and a 32-bit id; the
// pair is unique in a partition. Writing and wiping obey a read-only switch
// kept in the settings store (record "nvm", counter NvmKeyCryptoAccessMode),
// read afresh on every write and wipe.
//
// Every call runs in the caller's thread and blocks on the flash commands;
// no state is kept in memory. Flash errors are logged at error level under
// the tag "QuorHalCryptoStorage". A null key or output pointer and a
// partition other than Main and User are fatal checks.
//
// Damage and power cuts. A slot whose data fails its checksum (a write that
// lost power after its header) is never handed out as a key: the iterator
// reports ErrorCrc there and stops, a lookup skips it (logged) and goes on,
// so keys written after it stay reachable; a lookup that finds nothing
// after skipping a damaged slot says ErrorCrc, since the key may have been
// the damaged one. A header that is neither a slot nor erased (a write that
// lost power within its first 8 header bytes, or corrupted flash) ends the
// chain for readers (NotFound) and makes writes give Fail without touching
// flash: only a wipe makes the partition writable again. A key of length 0
// is refused with InvalidParameter before anything is written.
#pragma once

#include <stdint.h>

#include "quor_hal/crypto_types.h"

// Appends `key` as a new slot with `id`. Ok; ErrorAccess (read-only, flash
// untouched); Duplicate (an intact slot of this type and id exists);
// StorageFull; InvalidParameter (an empty key); Fail (flash error, damaged
// chain, the place not erased); FailWrite (the read-back differs).
// `slot_out` (may be null) gets the new slot's header and address before the
// flash writes start.
QuorHalCryptoStatus quor_hal_crypto_storage_write_ex(const QuorHalCryptoKey* key, QuorHalCryptoPartition partition,
                                                    uint32_t id, QuorHalCryptoKeySlot* slot_out);
// The key of this type and id as a new record owned by the caller. Ok;
// NotFound; ErrorCrc (not found, and a damaged slot was passed); Fail (a
// flash error). `slot` may be null.
QuorHalCryptoStatus quor_hal_crypto_storage_read_ex(QuorHalCryptoKey** key_out, QuorHalCryptoKeySlot* slot,
                                                   QuorHalCryptoPartition partition, QuorHalCryptoKeyType type,
                                                   uint32_t id);
QuorHalCryptoStatus quor_hal_crypto_storage_read(QuorHalCryptoKey** key_out, QuorHalCryptoPartition partition,
                                                QuorHalCryptoKeyType type, uint32_t id);

// Iteration over a partition's chain: loop on get_and_advance until it
// returns other than Ok. Ok gives a key (the caller frees it) and its slot
// and moves on; StorageFull is the end of the partition, NotFound the end of
// the chain, ErrorCrc a damaged slot (the iterator stays there), Fail a
// flash error.
QuorHalCryptoKeyIter quor_hal_crypto_key_iter_init(QuorHalCryptoPartition partition);
QuorHalCryptoStatus quor_hal_crypto_key_iter_get_and_advance(QuorHalCryptoKeyIter* iter, QuorHalCryptoKey** key_out,
                                                            QuorHalCryptoKeySlot* slot_out);

// Erases a whole partition. Ok; ErrorAccess (read-only); Fail.
QuorHalCryptoStatus quor_hal_crypto_storage_wipe(QuorHalCryptoPartition partition);

// ReadWrite unless the settings store holds 0 (ReadOnly); a missing or
// unreadable value, or one above 1, is ReadWrite.
QuorHalCryptoStorageAccessMode quor_hal_crypto_storage_get_access_mode();
// Ok when the settings store took the value, else Fail.
QuorHalCryptoStatus quor_hal_crypto_storage_set_access_mode(QuorHalCryptoStorageAccessMode mode);
