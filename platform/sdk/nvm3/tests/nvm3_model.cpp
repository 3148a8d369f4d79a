/*
 * Gives the power-cut tests a reference model of what the store should hold and a way to drive the
 * store and the model through the same steps. read_store reads the store back into a map from key
 * to object, apply_to_store and apply_to_model carry out one step on each side, and their results
 * are compared with Object's equality. make_script draws a random script while keeping its own
 * model, so deletes name keys that are present and increments name counters that exist. PrintTo
 * lets gtest show objects and steps in failure messages.
 */
#include "nvm3_model.h"

#include <gtest/gtest.h>

#include <random>

namespace nvm3_test {

void PrintTo(const Object& object, std::ostream* os) {
  if (object.counter) {
    *os << "counter " << object.value;
    return;
  }
  *os << object.data.size() << " bytes";
  if (!object.data.empty()) *os << " starting " << int(object.data[0]);
}

void PrintTo(const Step& step, std::ostream* os) {
  // Indexed by step.kind, so the names must stay in the enum's order.
  static const char* const kNames[] = {"write", "delete", "set counter", "increment", "erase all"};
  *os << kNames[step.kind] << " key " << step.key;
  if (step.kind == Step::Write) *os << " (" << step.data.size() << " bytes)";
  if (step.kind == Step::SetCounter) *os << " = " << step.value;
}

Contents read_store(nvm3_Handle_t* h) {
  Contents contents;
  // Called with no key buffer to learn how many objects there are; that count is checked against
  // countObjects before a second call fills the keys.
  size_t count = nvm3_enumObjects(h, nullptr, 0, 0, NVM3_KEY_MAX);
  EXPECT_EQ(count, nvm3_countObjects(h));
  std::vector<nvm3_ObjectKey_t> keys(count);
  EXPECT_EQ(nvm3_enumObjects(h, keys.data(), keys.size(), 0, NVM3_KEY_MAX), count);
  for (nvm3_ObjectKey_t key : keys) {
    uint32_t type = 0;
    size_t len = 0;
    EXPECT_EQ(nvm3_getObjectInfo(h, key, &type, &len), ECODE_NVM3_OK) << "key " << key;
    Object object;
    // The reported type picks the read call; for data, the length from getObjectInfo sizes the
    // buffer first.
    if (type == NVM3_OBJECTTYPE_COUNTER) {
      object.counter = true;
      EXPECT_EQ(nvm3_readCounter(h, key, &object.value), ECODE_NVM3_OK) << "key " << key;
    } else {
      object.data.resize(len);
      EXPECT_EQ(nvm3_readData(h, key, object.data.data(), len), ECODE_NVM3_OK) << "key " << key;
    }
    contents[key] = object;
  }
  return contents;
}

Ecode_t apply_to_store(nvm3_Handle_t* h, const Step& step) {
  switch (step.kind) {
    case Step::Write: return nvm3_writeData(h, step.key, step.data.data(), step.data.size());
    case Step::Delete: return nvm3_deleteObject(h, step.key);
    case Step::SetCounter: return nvm3_writeCounter(h, step.key, step.value);
    case Step::Increment: return nvm3_incrementCounter(h, step.key, nullptr);
    case Step::EraseAll: return nvm3_eraseAll(h);
  }
  // Reached only when the kind is none of the enum's values.
  return ECODE_NVM3_ERR_PARAMETER;
}

void apply_to_model(Contents& model, const Step& step) {
  switch (step.kind) {
    case Step::Write: model[step.key] = Object{false, step.data, 0}; return;
    case Step::Delete: model.erase(step.key); return;
    case Step::SetCounter: model[step.key] = Object{true, {}, step.value}; return;
    // On an absent key this would make a data object with value 1; make_script emits Increment
    // only for a counter key already in its model.
    case Step::Increment: model[step.key].value++; return;
    case Step::EraseAll: model.clear(); return;
  }
}

std::vector<Step> make_script(uint64_t seed, size_t steps) {
  std::mt19937_64 rng(seed);
  const uint32_t kBigKey = NVM3_KEY_MAX;
  const uint32_t kCounterKeys[] = {0x100, 0x101};
  Contents model;
  std::vector<Step> script;
  // Steps that can't be made, such as a delete on an empty model, draw again without counting.
  while (script.size() < steps) {
    Step step{Step::Write, 0, {}, 0};
    // pick splits the steps: 0..49 small writes on keys 1..8, 50..61 large writes on kBigKey,
    // 62..74 deletes, 75..99 counter steps.
    uint32_t pick = static_cast<uint32_t>(rng() % 100);
    if (pick < 50) {
      step.key = 1 + static_cast<uint32_t>(rng() % 8);
      step.data.resize(1 + rng() % 200);
    } else if (pick < 62) {
      step.key = kBigKey;
      // Sizes run from 1000 to NVM3_MAX_OBJECT_SIZE inclusive, because the remainder spans 0 to
      // NVM3_MAX_OBJECT_SIZE - 1000.
      step.data.resize(1000 + rng() % (NVM3_MAX_OBJECT_SIZE - 1000 + 1));
    } else if (pick < 75) {
      if (model.empty()) continue;
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      step.kind = Step::Delete;
      step.key = it->first;
    } else {
      step.key = kCounterKeys[rng() % 2];
      bool present = model.count(step.key) != 0;
      // A present counter is incremented when pick is 75..92 and set otherwise, so 18 of every 25
      // counter draws increment; an absent key is always set.
      step.kind = present && pick < 93 ? Step::Increment : Step::SetCounter;
      step.value = static_cast<uint32_t>(rng());
    }
    // Only writes have bytes; for other kinds data is empty and the loop does nothing.
    for (uint8_t& b : step.data) b = static_cast<uint8_t>(rng());
    // The model follows each step, so later draws see which keys are present.
    apply_to_model(model, step);
    script.push_back(step);
  }
  return script;
}

}  // namespace nvm3_test
