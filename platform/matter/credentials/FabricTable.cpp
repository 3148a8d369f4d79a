/*
 * Holds up to kSupportedFabrics committed fabrics and at most one pending one, which is either a
 * new fabric or the replacement for a committed fabric, and persists the committed fabrics.
 * Commissioning runs AllocatePendingOperationalKey (key and CSR). A new fabric then needs
 * AddNewPendingTrustedRootCert and AddNewPendingFabricWithOperationalKeystore; an update needs
 * UpdatePendingFabricWithOperationalKeystore. CommitPendingFabricData or RevertPendingFabricData
 * ends the sequence. Lookups by index see the pending fabric first, so an update shadows its
 * committed fabric until commit. Storage holds one TLV record per fabric under "f/<hex index>/n"
 * and a TLV array of committed indexes under kIndexListKey, from which Init reloads.
 */
#include "FabricTable.h"

#include <cstring>
#include <new>

#include "fabric_certificates.h"
#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging.h"
#include "operational_csr.h"

namespace chip {

namespace {

using TLV::ContextTag;

constexpr char kIndexListKey[] = "f/i";
// A stored fabric: three certificates, the key pair, IPK, label, framing.
constexpr size_t kMaxFabricRecordBytes = 3 * (Credentials::kMaxCHIPCertLength + 3) +
                                         Crypto::kP256_SerializedKeypair_Length + Crypto::kIPK_Length +
                                         kMaxFabricLabelLength + 32;

// These tag numbers are written into stored records, so changing one makes existing records
// unreadable.
enum RecordTag : uint8_t { kRcac = 1, kIcac = 2, kNoc = 3, kVendor = 4, kLabel = 5, kIpk = 6, kKeypair = 7 };

// "f/<index in hex>/n".
struct FabricKey {
  char text[8];
  // An index of 16 or more takes two hex digits. For example, 5 gives "f/5/n" and 31 gives
  // "f/1f/n". Up to 0xFF, the longest key is seven bytes with its terminator and fits in `text`.
  explicit FabricKey(FabricIndex index) {
    static const char kHex[] = "0123456789abcdef";
    size_t n = 0;
    text[n++] = 'f';
    text[n++] = '/';
    if (index >= 16) text[n++] = kHex[index >> 4];
    text[n++] = kHex[index & 0xF];
    text[n++] = '/';
    text[n++] = 'n';
    text[n] = '\0';
  }
};

// The writes go through a volatile pointer so the compiler cannot drop them as stores to a buffer
// that is never read again.
void Wipe(void* data, size_t size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// The key pair is copied through its serialized form. A failure in either step returns that error.
CHIP_ERROR CopyKeypair(const Crypto::P256Keypair& from, Crypto::P256Keypair& to) {
  Crypto::P256SerializedKeypair serialized;
  ReturnErrorOnFailure(from.Serialize(serialized));
  return to.Deserialize(serialized);
}

}  // namespace

// The bytes are read big-endian: the first byte ends up in the top eight bits.
uint64_t FabricInfo::GetCompressedFabricId() const {
  uint64_t id = 0;
  for (uint8_t byte : compressed_fabric_id_) id = id << 8 | byte;
  return id;
}

void FabricInfo::ClearSecretData() {
  // The key pair wipes its private scalar when it goes; a new one takes its place.
  operational_key_.~P256Keypair();
  new (&operational_key_) Crypto::P256Keypair();
  Wipe(ipk_epoch_key_, sizeof ipk_epoch_key_);
  Wipe(operational_ipk_, sizeof operational_ipk_);
  has_ipk_ = false;
  index_ = kUndefinedFabricIndex;
  fabric_id_ = 0;
  node_id_ = kUndefinedNodeId;
  vendor_id_ = 0;
  label_length_ = 0;
  rcac_length_ = icac_length_ = noc_length_ = 0;
}

FabricTable::~FabricTable() { Shutdown(); }

// Drops all pending state and clears every slot, then detaches storage so that calls which check
// storage_ fail with CHIP_ERROR_INCORRECT_STATE. Nothing in storage is changed.
void FabricTable::Shutdown() {
  RevertPendingFabricData();
  for (FabricInfo& fabric : fabrics_) fabric.ClearSecretData();
  storage_ = nullptr;
}

// ---- Lookup ----

FabricInfo* FabricTable::FindCommitted(FabricIndex fabric_index) {
  for (FabricInfo& fabric : fabrics_) {
    if (fabric.IsInitialized() && fabric.index_ == fabric_index) return &fabric;
  }
  return nullptr;
}

const FabricInfo* FabricTable::FindCommitted(FabricIndex fabric_index) const {
  return const_cast<FabricTable*>(this)->FindCommitted(fabric_index);
}

// The pending fabric is checked first, so during an update its replacement hides the committed
// fabric with the same index.
FabricInfo* FabricTable::FindMutable(FabricIndex fabric_index) {
  if (fabric_index == kUndefinedFabricIndex) return nullptr;
  if (pending_.IsInitialized() && pending_.index_ == fabric_index) return &pending_;
  return FindCommitted(fabric_index);
}

const FabricInfo* FabricTable::FindFabricWithIndex(FabricIndex fabric_index) const {
  return const_cast<FabricTable*>(this)->FindMutable(fabric_index);
}

// Positions below kSupportedFabrics map to slots, with a pending update shown in place of its
// committed fabric. Position kSupportedFabrics is the pending new fabric, so a new fabric appears
// last.
const FabricInfo* FabricTable::Visible(size_t position) const {
  if (position < kSupportedFabrics) {
    const FabricInfo& fabric = fabrics_[position];
    if (!fabric.IsInitialized()) return nullptr;
    return pending_is_update_ && pending_.index_ == fabric.index_ ? &pending_ : &fabric;
  }
  if (position == kSupportedFabrics && pending_.IsInitialized() && !pending_is_update_) return &pending_;
  return nullptr;
}

size_t FabricTable::NextVisible(size_t position) const {
  while (position < kPositions && Visible(position) == nullptr) ++position;
  return position;
}

size_t FabricTable::CommittedCount() const {
  size_t count = 0;
  for (const FabricInfo& fabric : fabrics_) count += fabric.IsInitialized() ? 1 : 0;
  return count;
}

uint8_t FabricTable::FabricCount() const {
  // A pending new fabric adds one to the count. A pending update does not, because it replaces a
  // committed fabric.
  return static_cast<uint8_t>(CommittedCount() + (pending_.IsInitialized() && !pending_is_update_ ? 1 : 0));
}

FabricIndex FabricTable::LowestFreeIndex() const {
  // Indexes are checked through FindFabricWithIndex, so a pending fabric's index is also taken.
  // For example, with 1 and 3 used, the result is 2.
  for (unsigned index = kMinValidFabricIndex; index <= kMaxValidFabricIndex; ++index) {
    if (FindFabricWithIndex(static_cast<FabricIndex>(index)) == nullptr) return static_cast<FabricIndex>(index);
  }
  return kUndefinedFabricIndex;
}

// ---- Certificates into a fabric ----

CHIP_ERROR FabricTable::Populate(FabricInfo& fabric, FabricIndex index, ByteSpan rcac, ByteSpan icac, ByteSpan noc,
                                 const Crypto::P256Keypair& key) {
  Credentials::OperationalIdentity identity;
  ReturnErrorOnFailure(Credentials::ValidateOperationalChain(rcac, icac, noc, identity));
  // Rejects a NOC whose key is not the caller's key pair, so the stored NOC always matches the
  // operational key.
  if (!identity.noc_public_key.Matches(key.Pubkey())) {
    ChipLogError(Fabric, "NOC refused: its public key is not the one of the CSR; request a new CSR and a NOC for it");
    return CHIP_ERROR_INVALID_PUBLIC_KEY;
  }
  VerifyOrReturnError(rcac.size() <= sizeof fabric.rcac_ && icac.size() <= sizeof fabric.icac_ &&
                          noc.size() <= sizeof fabric.noc_,
                      CHIP_ERROR_INVALID_ARGUMENT);
  ReturnErrorOnFailure(CopyKeypair(key, fabric.operational_key_));
  MutableByteSpan compressed(fabric.compressed_fabric_id_);
  // The compressed fabric id comes from the root public key and the fabric id.
  // DeriveOperationalIpk needs it, so Populate must run first.
  ReturnErrorOnFailure(Crypto::GenerateCompressedFabricId(identity.root_public_key, identity.fabric_id, compressed));
  std::memcpy(fabric.rcac_, rcac.data(), rcac.size());
  fabric.rcac_length_ = rcac.size();
  // An empty ICAC means the chain has none, and its length is recorded as 0.
  if (!icac.empty()) std::memcpy(fabric.icac_, icac.data(), icac.size());
  fabric.icac_length_ = icac.size();
  std::memcpy(fabric.noc_, noc.data(), noc.size());
  fabric.noc_length_ = noc.size();
  fabric.root_public_key_ = identity.root_public_key;
  fabric.fabric_id_ = identity.fabric_id;
  fabric.node_id_ = identity.node_id;
  fabric.index_ = index;
  return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::DeriveOperationalIpk(FabricInfo& fabric) {
  MutableByteSpan out(fabric.operational_ipk_);
  return Crypto::DeriveGroupOperationalKey(ByteSpan(fabric.ipk_epoch_key_), fabric.GetCompressedFabricIdBytes(), out);
}

// ---- Commissioning ----

CHIP_ERROR FabricTable::AllocatePendingOperationalKey(FabricIndex fabric_index, MutableByteSpan& csr) {
  VerifyOrReturnError(storage_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
  if (fabric_index != kUndefinedFabricIndex && FindCommitted(fabric_index) == nullptr) {
    ChipLogError(Fabric, "no key for UpdateNOC: fabric %u is not in the table", fabric_index);
    return CHIP_ERROR_INVALID_FABRIC_INDEX;
  }
  // The key a pending NOC already holds stays with it.
  VerifyOrReturnError(!pending_.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
  pending_key_.~P256Keypair();
  new (&pending_key_) Crypto::P256Keypair();
  // Cleared before generating, so a failed Initialize or CSR leaves no usable pending key.
  has_pending_key_ = false;
  ReturnErrorOnFailure(pending_key_.Initialize(Crypto::ECPKeyTarget::ECDSA));
  ReturnErrorOnFailure(Credentials::WriteOperationalCsr(pending_key_, csr));
  has_pending_key_ = true;
  // Records which flow the key is for. AddNOC needs kUndefinedFabricIndex here, and UpdateNOC
  // needs its own index.
  pending_key_fabric_ = fabric_index;
  return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::AddNewPendingTrustedRootCert(ByteSpan rcac) {
  VerifyOrReturnError(storage_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
  // One root per fail-safe, and none once a NOC is pending.
  if (pending_rcac_length_ != 0 || pending_.IsInitialized()) {
    ChipLogError(Fabric, "root refused: one is already pending in this fail-safe");
    return CHIP_ERROR_INCORRECT_STATE;
  }
  ReturnErrorOnFailure(Credentials::ValidateRootCertificate(rcac));
  VerifyOrReturnError(rcac.size() <= sizeof pending_rcac_, CHIP_ERROR_INVALID_ARGUMENT);
  std::memcpy(pending_rcac_, rcac.data(), rcac.size());
  pending_rcac_length_ = rcac.size();
  return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::AddNewPendingFabricWithOperationalKeystore(ByteSpan noc, ByteSpan icac, VendorId vendor_id,
                                                                   FabricIndex& out_fabric_index) {
  // Needs storage, no pending fabric, a pending root, and a key allocated for a new fabric.
  if (storage_ == nullptr || pending_.IsInitialized() || pending_rcac_length_ == 0 || !has_pending_key_ ||
      pending_key_fabric_ != kUndefinedFabricIndex) {
    ChipLogError(Fabric, "NOC refused: AddNOC needs a CSR for a new fabric and a root first, once per fail-safe");
    return CHIP_ERROR_INCORRECT_STATE;
  }
  // A full table is refused before an index is chosen, even though LowestFreeIndex counts only
  // used indexes.
  if (CommittedCount() >= kSupportedFabrics) {
    ChipLogError(Fabric, "NOC refused: the table holds %u fabrics already; remove one first",
                 static_cast<unsigned>(kSupportedFabrics));
    return CHIP_ERROR_NO_MEMORY;
  }
  const FabricIndex index = LowestFreeIndex();
  VerifyOrReturnError(index != kUndefinedFabricIndex, CHIP_ERROR_NO_MEMORY);
  CHIP_ERROR err = Populate(pending_, index, ByteSpan(pending_rcac_, pending_rcac_length_), icac, noc, pending_key_);
  if (err.IsSuccess()) {
    // A new fabric may not repeat both the root key and the fabric id of a committed one. Every
    // match is logged.
    for (const FabricInfo& fabric : fabrics_) {
      if (fabric.IsInitialized() && fabric.fabric_id_ == pending_.fabric_id_ &&
          fabric.root_public_key_.Matches(pending_.root_public_key_)) {
        ChipLogError(Fabric, "NOC refused: fabric %u has the same root and fabric ID", fabric.index_);
        err = CHIP_ERROR_FABRIC_EXISTS;
      }
    }
  }
  if (!err.IsSuccess()) {
    // Only the pending fabric is cleared. The pending root and key stay, so another NOC can be
    // tried in the same fail-safe.
    pending_.ClearSecretData();
    return err;
  }
  pending_.vendor_id_ = vendor_id;
  pending_is_update_ = false;
  out_fabric_index = index;
  ChipLogProgress(Fabric, "fabric %u pending: fabric ID 0x%08x%08x, node ID 0x%08x%08x", index,
                  static_cast<unsigned>(pending_.fabric_id_ >> 32), static_cast<unsigned>(pending_.fabric_id_),
                  static_cast<unsigned>(pending_.node_id_ >> 32), static_cast<unsigned>(pending_.node_id_));
  return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::UpdatePendingFabricWithOperationalKeystore(FabricIndex fabric_index, ByteSpan noc,
                                                                   ByteSpan icac) {
  const FabricInfo* current = FindCommitted(fabric_index);
  VerifyOrReturnError(current != nullptr, CHIP_ERROR_INVALID_FABRIC_INDEX);
  // UpdateNOC needs no pending root and a key allocated for this same index. The root comes from
  // the committed fabric.
  if (pending_.IsInitialized() || pending_rcac_length_ != 0 || !has_pending_key_ ||
      pending_key_fabric_ != fabric_index) {
    ChipLogError(Fabric, "UpdateNOC refused: it needs a CSR for fabric %u first, once per fail-safe", fabric_index);
    return CHIP_ERROR_INCORRECT_STATE;
  }
  CHIP_ERROR err = Populate(pending_, fabric_index, current->GetRcac(), icac, noc, pending_key_);
  // The fabric id must stay the same. The node id may change.
  if (err.IsSuccess() && pending_.fabric_id_ != current->fabric_id_) {
    ChipLogError(Fabric, "UpdateNOC refused: the new NOC names another fabric ID");
    err = CHIP_ERROR_WRONG_CERT_DN;
  }
  if (!err.IsSuccess()) {
    pending_.ClearSecretData();
    return err;
  }
  // Vendor, label and IPK are not in the NOC, so they are carried over from the committed fabric.
  pending_.vendor_id_ = current->vendor_id_;
  std::memcpy(pending_.label_, current->label_, current->label_length_);
  pending_.label_length_ = current->label_length_;
  if (current->has_ipk_) {
    std::memcpy(pending_.ipk_epoch_key_, current->ipk_epoch_key_, Crypto::kIPK_Length);
    std::memcpy(pending_.operational_ipk_, current->operational_ipk_, Crypto::kIPK_Length);
    pending_.has_ipk_ = true;
  }
  pending_is_update_ = true;
  return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::CommitPendingFabricData() {
  VerifyOrReturnError(storage_ != nullptr && pending_.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
  FabricInfo* slot = nullptr;
  // An update goes into its own slot, and a new fabric into the first empty one.
  if (pending_is_update_) {
    slot = FindCommitted(pending_.index_);
  } else {
    for (FabricInfo& fabric : fabrics_) {
      if (!fabric.IsInitialized()) {
        slot = &fabric;
        break;
      }
    }
  }
  VerifyOrReturnError(slot != nullptr, CHIP_ERROR_INTERNAL);
  // The record is written before the index list, so the list never names an index with no record.
  // If writing the list fails, the new record is deleted again. An update leaves the list as it
  // is.
  ReturnErrorOnFailure(StoreFabric(pending_));
  if (!pending_is_update_) {
    CHIP_ERROR err = StoreIndexList(pending_.index_, kUndefinedFabricIndex);
    if (!err.IsSuccess()) {
      FabricKey key(pending_.index_);
      storage_->SyncDeleteKeyValue(key.text);
      return err;
    }
  }
  // In memory: the slot becomes the pending fabric.
  const FabricInfo& from = pending_;
  // Memory changes only after storage succeeded. For an update, this also clears the old key pair
  // and IPK.
  slot->ClearSecretData();
  ReturnErrorOnFailure(CopyKeypair(from.operational_key_, slot->operational_key_));
  slot->fabric_id_ = from.fabric_id_;
  slot->node_id_ = from.node_id_;
  slot->vendor_id_ = from.vendor_id_;
  std::memcpy(slot->label_, from.label_, from.label_length_);
  slot->label_length_ = from.label_length_;
  slot->root_public_key_ = from.root_public_key_;
  std::memcpy(slot->compressed_fabric_id_, from.compressed_fabric_id_, sizeof slot->compressed_fabric_id_);
  std::memcpy(slot->rcac_, from.rcac_, from.rcac_length_);
  slot->rcac_length_ = from.rcac_length_;
  std::memcpy(slot->icac_, from.icac_, from.icac_length_);
  slot->icac_length_ = from.icac_length_;
  std::memcpy(slot->noc_, from.noc_, from.noc_length_);
  slot->noc_length_ = from.noc_length_;
  std::memcpy(slot->ipk_epoch_key_, from.ipk_epoch_key_, Crypto::kIPK_Length);
  std::memcpy(slot->operational_ipk_, from.operational_ipk_, Crypto::kIPK_Length);
  slot->has_ipk_ = from.has_ipk_;
  slot->index_ = from.index_;
  ChipLogProgress(Fabric, "fabric %u committed", slot->index_);
  // The pending fabric, key and root are all cleared once they have been copied into the slot.
  RevertPendingFabricData();
  return CHIP_NO_ERROR;
}

void FabricTable::RevertPendingFabricData() {
  pending_.ClearSecretData();
  pending_is_update_ = false;
  pending_key_.~P256Keypair();
  new (&pending_key_) Crypto::P256Keypair();
  has_pending_key_ = false;
  pending_key_fabric_ = kUndefinedFabricIndex;
  // Only the bytes that were used are wiped.
  Wipe(pending_rcac_, pending_rcac_length_);
  pending_rcac_length_ = 0;
}

// ---- Administration ----

CHIP_ERROR FabricTable::Delete(FabricIndex fabric_index) {
  FabricInfo* committed = FindCommitted(fabric_index);
  const bool pending = pending_.IsInitialized() && pending_.index_ == fabric_index;
  VerifyOrReturnError(committed != nullptr || pending, CHIP_ERROR_INVALID_FABRIC_INDEX);
  if (committed != nullptr) {
    VerifyOrReturnError(storage_ != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // The index is removed from the list first. If that fails, neither storage nor memory changes.
    ReturnErrorOnFailure(StoreIndexList(kUndefinedFabricIndex, fabric_index));
    FabricKey key(fabric_index);
    CHIP_ERROR err = storage_->SyncDeleteKeyValue(key.text);
    // A record that is already missing counts as deleted. Any other failure is only logged, and
    // Delete still succeeds.
    if (!err.IsSuccess() && err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
      // Unlisted, it no longer loads; the next commit of this index replaces it.
      ChipLogError(Fabric, "fabric %u: its record stays in storage (error 0x%x), unlisted", fabric_index,
                   static_cast<unsigned>(err.AsInteger()));
    }
    committed->ClearSecretData();
  }
  // Deleting a fabric that has a pending update also discards the whole pending state.
  if (pending) RevertPendingFabricData();
  ChipLogProgress(Fabric, "fabric %u deleted", fabric_index);
  return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::SetFabricLabel(FabricIndex fabric_index, CharSpan label) {
  VerifyOrReturnError(label.size() <= kMaxFabricLabelLength, CHIP_ERROR_INVALID_ARGUMENT);
  FabricInfo* committed = FindCommitted(fabric_index);
  const bool pending = pending_.IsInitialized() && pending_.index_ == fabric_index;
  VerifyOrReturnError(committed != nullptr || pending, CHIP_ERROR_INVALID_FABRIC_INDEX);
  // The committed label is stored first and restored if storage fails; in that case the pending
  // copy is left untouched. A pending fabric with the same index gets the label too, so an update
  // keeps it when committed.
  if (committed != nullptr) {
    char old_label[kMaxFabricLabelLength];
    const size_t old_length = committed->label_length_;
    std::memcpy(old_label, committed->label_, old_length);
    if (!label.empty()) std::memcpy(committed->label_, label.data(), label.size());
    committed->label_length_ = label.size();
    CHIP_ERROR err = StoreFabric(*committed);
    if (!err.IsSuccess()) {
      std::memcpy(committed->label_, old_label, old_length);
      committed->label_length_ = old_length;
      return err;
    }
  }
  if (pending) {
    if (!label.empty()) std::memcpy(pending_.label_, label.data(), label.size());
    pending_.label_length_ = label.size();
  }
  return CHIP_NO_ERROR;
}

CHIP_ERROR FabricTable::SignWithOpKeypair(FabricIndex fabric_index, ByteSpan message,
                                          Crypto::P256ECDSASignature& signature) const {
  // For an index with a pending fabric, this signs with the pending key.
  const FabricInfo* fabric = FindFabricWithIndex(fabric_index);
  VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_INVALID_FABRIC_INDEX);
  return fabric->operational_key_.ECDSA_sign_msg(message.data(), message.size(), signature);
}

CHIP_ERROR FabricTable::SetIpk(FabricIndex fabric_index, ByteSpan epoch_key) {
  VerifyOrReturnError(epoch_key.size() == Crypto::kIPK_Length, CHIP_ERROR_INVALID_ARGUMENT);
  FabricInfo* committed = FindCommitted(fabric_index);
  const bool pending = pending_.IsInitialized() && pending_.index_ == fabric_index;
  VerifyOrReturnError(committed != nullptr || pending, CHIP_ERROR_INVALID_FABRIC_INDEX);
  // A pending fabric takes the IPK in memory only and nothing is stored.
  if (pending) {
    std::memcpy(pending_.ipk_epoch_key_, epoch_key.data(), Crypto::kIPK_Length);
    ReturnErrorOnFailure(DeriveOperationalIpk(pending_));
    pending_.has_ipk_ = true;
    // A pending update is stored whole on commit; the committed fabric keeps its IPK until then.
    return CHIP_NO_ERROR;
  }
  uint8_t old_epoch_key[Crypto::kIPK_Length];
  std::memcpy(old_epoch_key, committed->ipk_epoch_key_, sizeof old_epoch_key);
  const bool had_ipk = committed->has_ipk_;
  std::memcpy(committed->ipk_epoch_key_, epoch_key.data(), Crypto::kIPK_Length);
  CHIP_ERROR err = DeriveOperationalIpk(*committed);
  if (err.IsSuccess()) {
    committed->has_ipk_ = true;
    err = StoreFabric(*committed);
  }
  // If deriving or storing fails, the old epoch key and has_ipk_ are restored, and the operational
  // IPK is derived again when one existed.
  if (!err.IsSuccess()) {
    std::memcpy(committed->ipk_epoch_key_, old_epoch_key, sizeof old_epoch_key);
    committed->has_ipk_ = had_ipk;
    if (had_ipk) DeriveOperationalIpk(*committed);
  }
  Wipe(old_epoch_key, sizeof old_epoch_key);
  return err;
}

CHIP_ERROR FabricTable::GetOperationalIpk(FabricIndex fabric_index, MutableByteSpan& out) const {
  const FabricInfo* fabric = FindFabricWithIndex(fabric_index);
  VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_INVALID_FABRIC_INDEX);
  // Returns CHIP_ERROR_NOT_FOUND until an IPK has been set or loaded. On success, `out` is shrunk
  // to kIPK_Length.
  VerifyOrReturnError(fabric->has_ipk_, CHIP_ERROR_NOT_FOUND);
  VerifyOrReturnError(out.size() >= Crypto::kIPK_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
  std::memcpy(out.data(), fabric->operational_ipk_, Crypto::kIPK_Length);
  out.reduce_size(Crypto::kIPK_Length);
  return CHIP_NO_ERROR;
}

// ---- Storage ----

CHIP_ERROR FabricTable::StoreFabric(const FabricInfo& fabric) {
  // The record is one TLV structure: RCAC, an optional ICAC, NOC, vendor, label, an optional IPK
  // epoch key, and the serialized key pair. It holds the private key, so it is wiped on every
  // path.
  uint8_t record[kMaxFabricRecordBytes];
  Crypto::P256SerializedKeypair keypair;
  TLV::TLVWriter w;
  w.Init(record, sizeof record);
  TLV::TLVType outer;
  CHIP_ERROR err = fabric.operational_key_.Serialize(keypair);
  if (err.IsSuccess()) err = w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
  if (err.IsSuccess()) err = w.Put(ContextTag(kRcac), fabric.GetRcac());
  if (err.IsSuccess() && !fabric.GetIcac().empty()) err = w.Put(ContextTag(kIcac), fabric.GetIcac());
  if (err.IsSuccess()) err = w.Put(ContextTag(kNoc), fabric.GetNoc());
  if (err.IsSuccess()) err = w.Put(ContextTag(kVendor), fabric.vendor_id_);
  if (err.IsSuccess()) err = w.Put(ContextTag(kLabel), fabric.GetFabricLabel());
  if (err.IsSuccess() && fabric.has_ipk_) err = w.Put(ContextTag(kIpk), ByteSpan(fabric.ipk_epoch_key_));
  if (err.IsSuccess()) err = w.Put(ContextTag(kKeypair), keypair.Span());
  if (err.IsSuccess()) err = w.EndContainer(outer);
  if (err.IsSuccess()) err = w.Finalize();
  if (err.IsSuccess()) {
    FabricKey key(fabric.index_);
    // The record goes under the fabric's own key, so storing a fabric again overwrites its
    // previous record.
    err = storage_->SyncSetKeyValue(key.text, record, static_cast<uint16_t>(w.GetLengthWritten()));
    if (!err.IsSuccess()) {
      ChipLogError(Fabric, "fabric %u not stored (error 0x%x); the storage refused the write", fabric.index_,
                   static_cast<unsigned>(err.AsInteger()));
    }
  }
  Wipe(record, sizeof record);
  return err;
}

CHIP_ERROR FabricTable::StoreIndexList(FabricIndex added, FabricIndex removed) {
  // Sized at two bytes per index plus four for the array framing.
  uint8_t list[kSupportedFabrics * 2 + 4];
  TLV::TLVWriter w;
  w.Init(list, sizeof list);
  TLV::TLVType outer;
  ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Array, outer));
  for (const FabricInfo& fabric : fabrics_) {
    // Committed indexes are written in slot order, except `removed`, and `added` is appended at
    // the end.
    if (fabric.IsInitialized() && fabric.index_ != removed) ReturnErrorOnFailure(w.Put(TLV::AnonymousTag(), fabric.index_));
  }
  if (added != kUndefinedFabricIndex) ReturnErrorOnFailure(w.Put(TLV::AnonymousTag(), added));
  ReturnErrorOnFailure(w.EndContainer(outer));
  ReturnErrorOnFailure(w.Finalize());
  return storage_->SyncSetKeyValue(kIndexListKey, list, static_cast<uint16_t>(w.GetLengthWritten()));
}

CHIP_ERROR FabricTable::LoadFabric(FabricIndex index, FabricInfo& fabric) {
  uint8_t record[kMaxFabricRecordBytes];
  uint16_t size = sizeof record;
  FabricKey key(index);
  CHIP_ERROR err = storage_->SyncGetKeyValue(key.text, record, size);
  ByteSpan rcac, icac, noc;
  CharSpan label;
  ByteSpan ipk;
  ByteSpan keypair_bytes;
  VendorId vendor = 0;
  TLV::TLVReader r;
  TLV::TLVType outer;
  if (err.IsSuccess()) {
    r.Init(record, size);
    err = r.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
  }
  if (err.IsSuccess()) err = r.EnterContainer(outer);
  while (err.IsSuccess() && (err = r.Next()).IsSuccess()) {
    // Elements with other tags are skipped. A tag that repeats overwrites the earlier value.
    if (!TLV::IsContextTag(r.GetTag())) continue;
    switch (TLV::TagNumFromTag(r.GetTag())) {
      case kRcac: err = r.Get(rcac); break;
      case kIcac: err = r.Get(icac); break;
      case kNoc: err = r.Get(noc); break;
      case kVendor: err = r.Get(vendor); break;
      case kLabel: err = r.Get(label); break;
      case kIpk: err = r.Get(ipk); break;
      case kKeypair: err = r.Get(keypair_bytes); break;
      default: break;
    }
  }
  // CHIP_END_OF_TLV means the whole structure was read. Any other error stops the load.
  if (err == CHIP_END_OF_TLV) err = r.ExitContainer(outer);
  Crypto::P256SerializedKeypair serialized;
  Crypto::P256Keypair key_pair;
  // Lengths are checked before copying. The spans point into `record`, which is wiped at the end,
  // so their contents must be copied out first.
  if (err.IsSuccess() && (label.size() > kMaxFabricLabelLength || (!ipk.empty() && ipk.size() != Crypto::kIPK_Length) ||
                          keypair_bytes.size() != Crypto::kP256_SerializedKeypair_Length)) {
    err = CHIP_ERROR_INVALID_ARGUMENT;
  }
  if (err.IsSuccess()) {
    std::memcpy(serialized.Bytes(), keypair_bytes.data(), keypair_bytes.size());
    err = serialized.SetLength(keypair_bytes.size());
  }
  if (err.IsSuccess()) err = key_pair.Deserialize(serialized);
  if (err.IsSuccess()) err = Populate(fabric, index, rcac, icac, noc, key_pair);
  if (err.IsSuccess()) {
    fabric.vendor_id_ = vendor;
    if (!label.empty()) std::memcpy(fabric.label_, label.data(), label.size());
    fabric.label_length_ = label.size();
    if (!ipk.empty()) {
      std::memcpy(fabric.ipk_epoch_key_, ipk.data(), Crypto::kIPK_Length);
      err = DeriveOperationalIpk(fabric);
      fabric.has_ipk_ = err.IsSuccess();
    }
  }
  Wipe(record, sizeof record);
  if (!err.IsSuccess()) fabric.ClearSecretData();
  return err;
}

CHIP_ERROR FabricTable::Init(PersistentStorageDelegate* storage) {
  VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
  // Shutdown first, so a second Init drops all earlier fabrics and pending state.
  Shutdown();
  storage_ = storage;
  uint8_t list[kSupportedFabrics * 2 + 4];
  uint16_t size = sizeof list;
  CHIP_ERROR err = storage_->SyncGetKeyValue(kIndexListKey, list, size);
  // A missing list means the device has no fabrics yet.
  if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return CHIP_NO_ERROR;  // a new device
  TLV::TLVReader r;
  TLV::TLVType outer;
  if (err.IsSuccess()) {
    r.Init(list, size);
    err = r.Next(TLV::kTLVType_Array, TLV::AnonymousTag());
  }
  if (err.IsSuccess()) err = r.EnterContainer(outer);
  // An unreadable list still yields success, with an empty table.
  if (!err.IsSuccess()) {
    ChipLogError(Fabric, "the stored fabric list is unreadable (error 0x%x): starting with no fabrics",
                 static_cast<unsigned>(err.AsInteger()));
    return CHIP_NO_ERROR;
  }
  size_t loaded = 0;
  while ((err = r.Next()) == CHIP_NO_ERROR) {
    FabricIndex index = kUndefinedFabricIndex;
    // Bad, repeated or extra entries are skipped, and so is any index past kSupportedFabrics
    // loaded fabrics.
    if (!r.Get(index).IsSuccess() || !IsValidFabricIndex(index) || FindCommitted(index) != nullptr ||
        loaded == kSupportedFabrics) {
      ChipLogError(Fabric, "the stored fabric list names a bad, repeated or extra index: skipped");
      continue;
    }
    // Fabrics are packed into slots in list order. A failed load leaves its slot cleared, and the
    // next index reuses it.
    CHIP_ERROR load = LoadFabric(index, fabrics_[loaded]);
    if (!load.IsSuccess()) {
      ChipLogError(Fabric, "fabric %u skipped: its stored record is missing or damaged (error 0x%x)", index,
                   static_cast<unsigned>(load.AsInteger()));
      continue;
    }
    ++loaded;
  }
  // Fabrics loaded before a broken entry are kept, and Init still returns success.
  if (err != CHIP_END_OF_TLV) {
    ChipLogError(Fabric, "the stored fabric list is truncated: the fabrics after it are not loaded");
  }
  return CHIP_NO_ERROR;
}

}  // namespace chip
