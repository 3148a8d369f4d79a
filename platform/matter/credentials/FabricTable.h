// The device's fabrics: for each, its operational certificates (root RCAC,
// optional intermediate ICAC, node NOC, all in TLV form), the operational key
// pair made on this device, the identities the certificates name, the label
// an administrator gave it and its identity protection key (IPK, group key
// set 0) with the operational group key derived from it.
//
// Commissioning adds a fabric in steps that a fail-safe guards:
//   AllocatePendingOperationalKey  a new key pair and its CSR (CSRRequest)
//   AddNewPendingTrustedRootCert   the root (AddTrustedRootCertificate)
//   AddNewPendingFabricWith...     the NOC (AddNOC): a pending fabric, usable
//                                  for CASE at once, not yet stored
//   CommitPendingFabricData        CommissioningComplete: stored
//   RevertPendingFabricData        the fail-safe expired: the table is
//                                  exactly as before the first step
// UpdateNOC replaces a fabric's NOC/ICAC and key the same way
// (AllocatePendingOperationalKey with that fabric's index, then
// UpdatePendingFabricWithOperationalKeystore).
//
// Storage (PersistentStorageDelegate): "f/i" the indices of the committed
// fabrics (TLV array), "f/<index hex>/n" one fabric (TLV structure:
// certificates, vendor, label, IPK, key pair). A record is written whole,
// so a fabric is stored or not; the index list is written after a new
// record and before a record is removed.
//
// Context: the Matter thread, under the stack lock. Fixed memory: about
// 1.5 KB per fabric, SupportedFabrics + 1 (the pending one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "credentials/CHIPCert.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/core/DataModelTypes.h"
#include "lib/support/Span.h"

namespace chip {

constexpr size_t kMaxFabricLabelLength = 32;
// The Operational Credentials cluster's SupportedFabrics.
constexpr size_t kSupportedFabrics = 5;

class FabricInfo {
 public:
  FabricIndex GetFabricIndex() const { return index_; }
  FabricId GetFabricId() const { return fabric_id_; }
  NodeId GetNodeId() const { return node_id_; }
  VendorId GetVendorId() const { return vendor_id_; }
  CharSpan GetFabricLabel() const { return CharSpan(label_, label_length_); }
  const Crypto::P256PublicKey& GetRootPubkey() const { return root_public_key_; }
  // The compressed fabric ID (8 bytes big-endian; its number below).
  ByteSpan GetCompressedFabricIdBytes() const { return ByteSpan(compressed_fabric_id_); }
  uint64_t GetCompressedFabricId() const;
  ByteSpan GetRcac() const { return ByteSpan(rcac_, rcac_length_); }
  ByteSpan GetIcac() const { return ByteSpan(icac_, icac_length_); }  // empty: none
  ByteSpan GetNoc() const { return ByteSpan(noc_, noc_length_); }
  bool HasIpk() const { return has_ipk_; }
  bool IsInitialized() const { return index_ != kUndefinedFabricIndex; }

 private:
  friend class FabricTable;

  // Forgets everything, keys wiped.
  void ClearSecretData();

  FabricIndex index_ = kUndefinedFabricIndex;
  FabricId fabric_id_ = 0;
  NodeId node_id_ = kUndefinedNodeId;
  VendorId vendor_id_ = 0;
  char label_[kMaxFabricLabelLength] = {};
  size_t label_length_ = 0;
  Crypto::P256PublicKey root_public_key_;
  uint8_t compressed_fabric_id_[Crypto::kCompressedFabricIdentifierSize] = {};
  uint8_t rcac_[Credentials::kMaxCHIPCertLength] = {};
  size_t rcac_length_ = 0;
  uint8_t icac_[Credentials::kMaxCHIPCertLength] = {};
  size_t icac_length_ = 0;
  uint8_t noc_[Credentials::kMaxCHIPCertLength] = {};
  size_t noc_length_ = 0;
  Crypto::P256Keypair operational_key_;
  uint8_t ipk_epoch_key_[Crypto::kIPK_Length] = {};
  uint8_t operational_ipk_[Crypto::kIPK_Length] = {};
  bool has_ipk_ = false;
};

class FabricTable {
 public:
  FabricTable() = default;
  ~FabricTable();
  FabricTable(const FabricTable&) = delete;
  FabricTable& operator=(const FabricTable&) = delete;

  // Loads the stored fabrics. A damaged record (unreadable, a chain that no
  // longer validates, a key pair that does not match its NOC) is skipped
  // with a log line; the rest load. `storage` must outlive the table.
  CHIP_ERROR Init(PersistentStorageDelegate* storage);
  // Forgets the fabrics in memory (storage untouched), keys wiped.
  void Shutdown();

  // ---- Commissioning (each guarded by the fail-safe) ----

  // A new operational key pair and its PKCS#10 CSR (DER, into `csr`, which
  // shrinks to it; 256 bytes are enough). `fabric_index`: the fabric whose
  // NOC an UpdateNOC will replace, or kUndefinedFabricIndex for a new one.
  // A second call replaces the first key.
  CHIP_ERROR AllocatePendingOperationalKey(FabricIndex fabric_index, MutableByteSpan& csr);
  // The root of the fabric AddNOC will add: self-signed and valid, an RCAC
  // ID and no node ID, a CA with keyCertSign and cRLSign, no extended key
  // usage. CHIP_ERROR_INCORRECT_STATE when a root is already pending or a
  // fabric is pending.
  CHIP_ERROR AddNewPendingTrustedRootCert(ByteSpan rcac);
  // The NOC (and ICAC; empty: none) of a new fabric under the pending root,
  // for the pending key: the fabric gets the lowest free index and is
  // visible (FindFabricWithIndex, iteration, FabricCount) until committed
  // or reverted. Refusals: no pending root or key CHIP_ERROR_INCORRECT_STATE;
  // NOC key not the pending key CHIP_ERROR_INVALID_PUBLIC_KEY; a chain that
  // does not validate the certificate layer's error; a root and fabric ID
  // already in the table CHIP_ERROR_FABRIC_EXISTS; the table full
  // CHIP_ERROR_NO_MEMORY.
  CHIP_ERROR AddNewPendingFabricWithOperationalKeystore(ByteSpan noc, ByteSpan icac, VendorId vendor_id,
                                                        FabricIndex& out_fabric_index);
  // UpdateNOC: the new NOC (and ICAC) of `fabric_index`, under its root, for
  // the key allocated for that index, with the same fabric ID
  // (CHIP_ERROR_WRONG_CERT_DN otherwise). Visible at once, stored on commit.
  CHIP_ERROR UpdatePendingFabricWithOperationalKeystore(FabricIndex fabric_index, ByteSpan noc, ByteSpan icac);
  // Stores the pending fabric (new or updated). CHIP_ERROR_INCORRECT_STATE
  // when there is none; on a storage failure nothing is committed and the
  // pending state stays (the fail-safe will revert it).
  CHIP_ERROR CommitPendingFabricData();
  // Drops every pending step: the table is as it was before them.
  void RevertPendingFabricData();
  bool HasPendingFabric() const { return pending_.IsInitialized(); }
  bool HasPendingOperationalKey() const { return has_pending_key_; }

  // ---- Administration ----

  // Removes the fabric (committed or pending) from memory and storage.
  // CHIP_ERROR_INVALID_FABRIC_INDEX when there is no such fabric.
  CHIP_ERROR Delete(FabricIndex fabric_index);
  // At most 32 bytes (else CHIP_ERROR_INVALID_ARGUMENT).
  CHIP_ERROR SetFabricLabel(FabricIndex fabric_index, CharSpan label);
  // The fabric as it is now (a pending update or new fabric included);
  // nullptr when there is none.
  const FabricInfo* FindFabricWithIndex(FabricIndex fabric_index) const;
  // Fabrics, the pending new one included.
  uint8_t FabricCount() const;

  // ECDSA over `message` with the fabric's operational key (the pending key
  // while its NOC is pending).
  CHIP_ERROR SignWithOpKeypair(FabricIndex fabric_index, ByteSpan message, Crypto::P256ECDSASignature& signature) const;

  // The fabric's IPK (epoch key of group key set 0, 16 bytes); stored at
  // once for a committed fabric, on commit for a pending one.
  CHIP_ERROR SetIpk(FabricIndex fabric_index, ByteSpan epoch_key);
  // The operational group key derived from the IPK (16 bytes into `out`).
  // CHIP_ERROR_NOT_FOUND when the fabric has no IPK.
  CHIP_ERROR GetOperationalIpk(FabricIndex fabric_index, MutableByteSpan& out) const;

  // Iteration over the fabrics as FindFabricWithIndex shows them.
  class ConstIterator {
   public:
    const FabricInfo& operator*() const { return *table_->Visible(position_); }
    const FabricInfo* operator->() const { return table_->Visible(position_); }
    ConstIterator& operator++() {
      position_ = table_->NextVisible(position_ + 1);
      return *this;
    }
    bool operator!=(const ConstIterator& other) const { return position_ != other.position_; }

   private:
    friend class FabricTable;
    ConstIterator(const FabricTable* table, size_t position) : table_(table), position_(position) {}
    const FabricTable* table_;
    size_t position_;
  };
  ConstIterator begin() const { return ConstIterator(this, NextVisible(0)); }
  ConstIterator end() const { return ConstIterator(this, kPositions); }

 private:
  // Positions: the committed slots, then the pending new fabric.
  static constexpr size_t kPositions = kSupportedFabrics + 1;
  const FabricInfo* Visible(size_t position) const;
  size_t NextVisible(size_t position) const;

  FabricInfo* FindCommitted(FabricIndex fabric_index);
  const FabricInfo* FindCommitted(FabricIndex fabric_index) const;
  FabricInfo* FindMutable(FabricIndex fabric_index);
  size_t CommittedCount() const;
  FabricIndex LowestFreeIndex() const;
  // Fills `fabric` from validated certificates and the key pair.
  CHIP_ERROR Populate(FabricInfo& fabric, FabricIndex index, ByteSpan rcac, ByteSpan icac, ByteSpan noc,
                      const Crypto::P256Keypair& key);
  CHIP_ERROR DeriveOperationalIpk(FabricInfo& fabric);

  CHIP_ERROR StoreFabric(const FabricInfo& fabric);
  CHIP_ERROR StoreIndexList(FabricIndex added, FabricIndex removed);
  CHIP_ERROR LoadFabric(FabricIndex index, FabricInfo& fabric);

  PersistentStorageDelegate* storage_ = nullptr;
  FabricInfo fabrics_[kSupportedFabrics];
  // A new fabric (its index not in fabrics_) or an update of a committed one.
  FabricInfo pending_;
  bool pending_is_update_ = false;
  Crypto::P256Keypair pending_key_;
  bool has_pending_key_ = false;
  FabricIndex pending_key_fabric_ = kUndefinedFabricIndex;
  uint8_t pending_rcac_[Credentials::kMaxCHIPCertLength] = {};
  size_t pending_rcac_length_ = 0;
};

}  // namespace chip
