// What a register block holds, word by word: which offsets are registers,
// whether a driver may read and write each, and which bits a write may set.
// The bus checks every access of the firmware (and of the DMA) against the
// map of the block's model before the model sees it, and reports misuse as a
// guest error (model/guest_error.h). The check is a table lookup and a mask
// test; a report is formatted only when misuse happened.
//
// A register's write mask holds the bits a write may set without a report:
// the bits the model implements that a write changes, plus bits a read of
// the same register shows (read-only status bits of a control register), so
// that a read-modify-write is silent. Writing 0 to any bit is always fine.
// A register whose read side and write side are two registers at one offset
// (a UART's RBR and THR) is one read-write entry here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace chip_sim {

class Model;

enum class Access : uint8_t {
  ReadWrite,
  ReadOnly,
  WriteOnly,
  Reserved,  // an offset the block's layout keeps free: neither read nor write
};

class RegisterMap {
 public:
  // Every word of a block of `block_bytes` starts as no register at all.
  explicit RegisterMap(size_t block_bytes);

  // One register. `name` is a string literal.
  RegisterMap& add(uint32_t offset, const char* name, Access access, uint32_t write_mask = ~0u);
  // `count` registers `stride` bytes apart from `offset`; `name_format`
  // holds one %u for the index (e.g. "PIN[%u].CONFIG"), which counts from
  // `first_index` (an array whose elements differ, added in parts).
  RegisterMap& add_array(uint32_t offset, uint32_t count, uint32_t stride, const char* name_format, Access access,
                         uint32_t write_mask = ~0u, uint32_t first_index = 0);
  // `bytes` of reserved words from `offset`.
  RegisterMap& reserve(uint32_t offset, uint32_t bytes);

  void check_read(const Model& block, uint32_t offset) const {
    size_t i = offset / 4;
    if (offset % 4 == 0 && i < words_.size() && (words_[i].flags & kReadable)) return;
    report_read(block, offset);
  }
  void check_write(const Model& block, uint32_t offset, uint32_t value) const {
    size_t i = offset / 4;
    if (offset % 4 == 0 && i < words_.size() && (words_[i].flags & kWritable) && (value & ~words_[i].write_mask) == 0) {
      return;
    }
    report_write(block, offset, value);
  }

 private:
  static constexpr uint8_t kReadable = 1;
  static constexpr uint8_t kWritable = 2;
  static constexpr uint8_t kDeclared = 4;  // a register or a reserved word of the layout
  static constexpr uint16_t kNoName = UINT16_MAX;

  struct Word {
    uint32_t write_mask = 0;
    uint8_t flags = 0;
    Access access = Access::Reserved;
    uint16_t name = kNoName;  // index into names_; kNoName: no register here
  };
  struct Name {
    const char* format;
    uint32_t first;  // the offset of element first_index
    uint32_t stride;
    uint32_t first_index;
  };

  void report_read(const Model& block, uint32_t offset) const;
  void report_write(const Model& block, uint32_t offset, uint32_t value) const;
  // The register's name at `offset` into `out` ("" for none).
  void name_at(uint32_t offset, char* out, size_t size) const;

  std::vector<Word> words_;
  std::vector<Name> names_;
};

}  // namespace chip_sim
