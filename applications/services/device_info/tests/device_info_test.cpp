// The registry: segments queried in registration order, only the last
// property of the last segment flagged, and misuse stopping the system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_info.h"
#include "runtime_fixture.h"

namespace {

using runtime_test::failed_check;

struct Property {
  std::string key, value;
  bool last;
  bool operator==(const Property&) const = default;
};
std::vector<Property> g_seen;

void collect(const char* key, const char* value, bool last, void*) { g_seen.push_back({key, value, last}); }

// A segment with `count` properties named after its context, the last one
// flagged as a provider flags it.
void segment(PropertyValueCallback print, char sep, void* info_context, void* print_context) {
  const char* name = static_cast<const char*>(info_context);
  for (int i = 0; i < 2; i++) {
    const std::string key = std::string(name) + sep + std::to_string(i);
    print(key.c_str(), "v", i == 1, print_context);
  }
}

class DeviceInfoRegistry : public runtime_test::RuntimeTest {};

TEST_F(DeviceInfoRegistry, SegmentsInOrderOnlyTheVeryLastFlagged) {
  run_in_thread([] {
    DeviceInfo info{};
    info.mutex = quor_mutex_alloc(QuorMutexTypeNormal);
    static char a[] = "a", b[] = "b", c[] = "c";
    for (char* name : {a, b, c}) device_info_register_segment(&info, segment, name);  // grows past its first room
    for (int i = 0; i < 3; i++) device_info_register_segment(&info, segment, c);
    g_seen.clear();
    device_info_query(&info, collect, '.', nullptr);
    ASSERT_EQ(g_seen.size(), 12u);
    EXPECT_EQ(g_seen[0], (Property{"a.0", "v", false}));
    EXPECT_EQ(g_seen[1], (Property{"a.1", "v", false})) << "a segment's own last is not the list's last";
    EXPECT_EQ(g_seen[2], (Property{"b.0", "v", false}));
    EXPECT_EQ(g_seen[11], (Property{"c.1", "v", true}));
    size_t flagged = 0;
    for (const Property& p : g_seen) flagged += p.last;
    EXPECT_EQ(flagged, 1u);
  });
}

TEST_F(DeviceInfoRegistry, MisuseStopsTheSystem) {
  EXPECT_DEATH(run_in_thread([] { device_info_register_segment(nullptr, segment, nullptr); }),
               failed_check("device_info != nullptr && callback != nullptr"));
  EXPECT_DEATH(run_in_thread([] {
                 DeviceInfo info{};
                 info.mutex = quor_mutex_alloc(QuorMutexTypeNormal);
                 device_info_register_segment(&info, nullptr, nullptr);
               }),
               failed_check("device_info != nullptr && callback != nullptr"));
}

}  // namespace
