/*
 * Checks the store against interruption at each flash operation. power_cut_sweep first runs the
 * script uncut on a fresh area and counts its flash operations, then calls run_cut for each
 * sampled operation number. run_cut cuts power at that operation, restarts, and compares every key
 * with the models from before and after the interrupted step. It then runs the rest of the script
 * and compares again after a reopen. The sweep stops at the first recorded gtest failure.
 */
#include "power_cut.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace nvm3_test {
namespace {

// Returns a copy as an optional, so an absent key compares unequal to any present object.
std::optional<Object> find(const Contents& contents, uint32_t key) {
  auto it = contents.find(key);
  if (it == contents.end()) return std::nullopt;
  return it->second;
}

// Runs the script on a fresh area with the cut planned at operation `n`,
// restarts, and checks. Fatal failures end the run.
void run_cut(const SweepDevice& device, const std::vector<Step>& script, uint64_t n) {
  SCOPED_TRACE(testing::Message() << "power cut at flash operation " << n);
  device.fresh_area();
  chip_sim::PowerRail& rail = device.rail();
  const nvm3_Init_t init = device.init();
  nvm3_Handle_t h{};
  ASSERT_EQ(nvm3_open(&h, &init), ECODE_NVM3_OK);
  // The second argument, the tear's seed, is derived from n, so rerunning the same n tears the
  // same way.
  rail.plan_cut(n, n * 7919 + 1);
  Contents before;
  size_t cut_step = 0;
  for (; cut_step < script.size(); cut_step++) {
    Ecode_t rc = apply_to_store(&h, script[cut_step]);
    // Power is checked before the return code: the interrupted call's code means nothing, and that
    // step must not enter before.
    if (!rail.powered()) break;
    ASSERT_EQ(rc, ECODE_NVM3_OK) << "step " << cut_step << ": " << testing::PrintToString(script[cut_step]);
    apply_to_model(before, script[cut_step]);
  }
  ASSERT_LT(cut_step, script.size()) << "the cut never came";
  nvm3_close(&h);
  device.restart();
  ASSERT_EQ(nvm3_open(&h, &init), ECODE_NVM3_OK) << "a power cut is not damage";
  const Step& step = script[cut_step];
  Contents after = before;
  apply_to_model(after, step);
  Contents got = read_store(&h);
  std::set<uint32_t> keys;
  // Keys are gathered from all three maps, so an object found only in got fails the check below.
  for (const Contents* c : {&before, &after, &got}) {
    for (const auto& [key, object] : *c) keys.insert(key);
  }
  for (uint32_t key : keys) {
    if (step.kind == Step::EraseAll) {
      EXPECT_TRUE(find(got, key) == find(before, key) || find(got, key) == std::nullopt)
          << "key " << key << " neither kept nor deleted by the cut erase-all";
    } else if (key == step.key) {
      EXPECT_TRUE(find(got, key) == find(before, key) || find(got, key) == find(after, key))
          << "key " << key << " torn by the cut during " << testing::PrintToString(step);
    } else {
      EXPECT_EQ(find(got, key), find(before, key)) << "key " << key << ", not part of the interrupted "
                                                   << testing::PrintToString(step);
    }
  }
  ASSERT_FALSE(testing::Test::HasFailure());
  // The store goes on working from there.
  Contents model = got;
  // The model starts from got, because the cut step may or may not have taken effect.
  for (size_t i = cut_step + 1; i < script.size(); i++) {
    Ecode_t rc = apply_to_store(&h, script[i]);
    // A key the cut call did not get to create or delete.
    if (rc == ECODE_NVM3_ERR_KEY_NOT_FOUND && find(model, script[i].key) == std::nullopt) continue;
    ASSERT_EQ(rc, ECODE_NVM3_OK) << "step " << i << " after the cut: " << testing::PrintToString(script[i]);
    apply_to_model(model, script[i]);
  }
  nvm3_close(&h);
  ASSERT_EQ(nvm3_open(&h, &init), ECODE_NVM3_OK);
  EXPECT_EQ(read_store(&h), model) << "after the rest of the script and a restart";
  nvm3_close(&h);
}

}  // namespace

SweepResult power_cut_sweep(const SweepDevice& device, const std::vector<Step>& script, uint64_t stride) {
  SweepResult result;
  device.fresh_area();
  chip_sim::PowerRail& rail = device.rail();
  const nvm3_Init_t init = device.init();
  nvm3_Handle_t h{};
  EXPECT_EQ(nvm3_open(&h, &init), ECODE_NVM3_OK);
  // Counting starts after the open, so the open's own operations are not in K.
  const uint64_t start = rail.operations();
  for (const Step& step : script) EXPECT_EQ(apply_to_store(&h, step), ECODE_NVM3_OK) << testing::PrintToString(step);
  result.operations = rail.operations() - start;
  nvm3_close(&h);
  // For example, stride 3 and K = 10 give cuts at 1, 4, 7 and 10, so cuts is 4.
  for (uint64_t n = 1; n <= result.operations && !testing::Test::HasFailure(); n += stride) {
    run_cut(device, script, n);
    result.cuts++;
  }
  return result;
}

}  // namespace nvm3_test
