/*
 * Builds a word-by-word table of a register block from its layout, and turns misuse found by the
 * inline checks in the header into guest-error reports. Each add or add_array call stores one
 * shared Name entry, and name_at uses it to map any word back to its formatted name. The report
 * functions run only after a fast check failed, so they find the broken rule by testing cases in
 * order.
 */
#include "model/register_map.h"

#include <cstdio>

#include "FreeRTOS.h"
#include "model/guest_error.h"

namespace chip_sim {

// Rounds up to whole words, so a 10-byte block gets 3 entries, each with no flags and kNoName.
RegisterMap::RegisterMap(size_t block_bytes) : words_((block_bytes + 3) / 4) {}

RegisterMap& RegisterMap::add(uint32_t offset, const char* name, Access access, uint32_t write_mask) {
  // A single register is an array of one with a 4-byte stride, so it shares the naming and flag
  // logic.
  return add_array(offset, 1, 4, name, access, write_mask);
}

RegisterMap& RegisterMap::add_array(uint32_t offset, uint32_t count, uint32_t stride, const char* name_format,
                                    Access access, uint32_t write_mask, uint32_t first_index) {
  // A map is built once, from the block's layout: a register outside the
  // block or a stride that is not whole words is a mistake in the model.
  configASSERT(offset % 4 == 0 && stride % 4 == 0 && stride > 0 && count > 0);
  configASSERT(offset + (count - 1) * stride < words_.size() * 4);
  // Name indices are 16-bit and kNoName marks an unnamed word, so that value must never be handed
  // out.
  configASSERT(names_.size() < kNoName);
  auto name = static_cast<uint16_t>(names_.size());
  names_.push_back(Name{name_format, offset, stride, first_index});
  uint8_t flags = kDeclared;
  if (access == Access::ReadWrite || access == Access::ReadOnly) flags |= kReadable;
  if (access == Access::ReadWrite || access == Access::WriteOnly) flags |= kWritable;
  // Later calls overwrite words set earlier.
  for (uint32_t i = 0; i < count; i++) {
    Word& w = words_[(offset + i * stride) / 4];
    w = Word{write_mask, flags, access, name};
  }
  return *this;
}

RegisterMap& RegisterMap::reserve(uint32_t offset, uint32_t bytes) {
  configASSERT(offset % 4 == 0 && bytes % 4 == 0 && offset + bytes <= words_.size() * 4);
  // Declared but neither readable nor writable, so every access is reported, with no name.
  for (uint32_t o = offset; o < offset + bytes; o += 4) words_[o / 4] = Word{0, kDeclared, Access::Reserved, kNoName};
  return *this;
}

void RegisterMap::name_at(uint32_t offset, char* out, size_t size) const {
  out[0] = '\0';
  size_t i = offset / 4;
  if (offset % 4 != 0 || i >= words_.size() || words_[i].name == kNoName) return;
  // With first 0x10, stride 8 and first_index 2, offset 0x20 gives index 2 + 0x10/8 = 4.
  const Name& n = names_[words_[i].name];
  // The format holds at most one %u, the index in its array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(out, size, n.format, n.first_index + (offset - n.first) / n.stride);
#pragma GCC diagnostic pop
}

void RegisterMap::report_read(const Model& block, uint32_t offset) const {
  size_t i = offset / 4;
  const char* what = "read outside any register of the block";
  // Readable words never reach here from check_read, so a declared word that is not write-only is
  // reserved; undeclared words keep the default.
  if (offset % 4 != 0) {
    what = "read at an offset that is not a whole register";
  } else if (i < words_.size() && words_[i].access == Access::WriteOnly) {
    what = "read of a write-only register";
  } else if (i < words_.size() && (words_[i].flags & kDeclared)) {
    what = "read of a reserved offset";
  }
  // snprintf cuts longer names to 47 characters; an empty name is passed as null.
  char name[48];
  name_at(offset, name, sizeof name);
  report_guest_error(block, offset, name[0] ? name : nullptr, what);
}

void RegisterMap::report_write(const Model& block, uint32_t offset, uint32_t value) const {
  size_t i = offset / 4;
  char what[128];
  if (offset % 4 != 0) {
    std::snprintf(what, sizeof what, "write at an offset that is not a whole register");
  } else if (i >= words_.size() || !(words_[i].flags & kDeclared)) {
    std::snprintf(what, sizeof what, "write outside any register of the block");
  } else if (words_[i].access == Access::ReadOnly) {
    std::snprintf(what, sizeof what, "write to a read-only register");
  } else if (words_[i].access == Access::Reserved) {
    std::snprintf(what, sizeof what, "write to a reserved offset");
  } else {
    // What is left is a writable word that failed the mask: with mask 0xFF, a write of 0x1FF
    // reports bits 0x100.
    uint32_t mask = words_[i].write_mask;
    char has[16] = "none";
    if (mask != 0) std::snprintf(has, sizeof has, "0x%X", mask);
    std::snprintf(what, sizeof what, "write of 0x%X sets bits 0x%X the register does not implement (it has %s)", value,
                  value & ~mask, has);
  }
  char name[48];
  name_at(offset, name, sizeof name);
  report_guest_error(block, offset, name[0] ? name : nullptr, what);
}

}  // namespace chip_sim
