// What the store's tests compare against: the objects a store should hold,
// read back through the calls, and scripted sequences of changes applied to
// both the store and the model.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "nvm3.h"

namespace nvm3_test {

struct Object {
  bool counter = false;
  std::vector<uint8_t> data;  // a data object's bytes
  uint32_t value = 0;         // a counter's value
  bool operator==(const Object&) const = default;
};
void PrintTo(const Object& object, std::ostream* os);

using Contents = std::map<uint32_t, Object>;

// Everything the store holds, through enumObjects, getObjectInfo and the
// read calls (a failing read is a test failure).
Contents read_store(nvm3_Handle_t* h);

struct Step {
  enum Kind { Write, Delete, SetCounter, Increment, EraseAll } kind;
  uint32_t key;               // not for EraseAll
  std::vector<uint8_t> data;  // Write
  uint32_t value = 0;         // SetCounter
};
void PrintTo(const Step& step, std::ostream* os);

Ecode_t apply_to_store(nvm3_Handle_t* h, const Step& step);
void apply_to_model(Contents& model, const Step& step);

// A mix of writes (1..200 bytes on most keys, up to 4,092 on one, so that
// objects span pages), replaces, deletes of present keys, counter sets and
// increments, drawn from `seed`; its live data stays within what an area of
// 7 pages holds.
std::vector<Step> make_script(uint64_t seed, size_t steps);

}  // namespace nvm3_test
