// The radio firmware version text.
#include "toolbox/nwp_version.h"

#include <string>

#include "quor/core/string.h"
#include "runtime_fixture.h"

namespace {

using runtime_test::failed_check;
using runtime_test::RuntimeTest;

// One case: a version record and the exact text it must format to.
struct VersionCase {
  const char* name;
  SlRpsNwpVersion version;
  const char* text;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class NwpVersion : public RuntimeTest, public ::testing::WithParamInterface<VersionCase> {};

// Per the cases, the text starts with chip_id then rom_id, each in lower-case hex with no padding
// and no separator between them. Then come major.minor.security.patch.customer_id.build in
// decimal, so {1,2,3,4,5,0xB,0xA,6} gives "ab.1.2.5.3.6.4".
TEST_P(NwpVersion, IsChipAndRomInHexThenTheNumbersInReleaseOrder) {
  std::string text;
  run_in_thread([&] {
    // The string starts non-empty, so a match shows the formatter replaces its contents rather
    // than appending.
    QuorString* s = quor_string_alloc_set_str("previous contents are replaced");
    sl_rps_format_nwp_version(s, &GetParam().version);
    // The text is copied out before the string is freed and compared after the thread has
    // finished.
    text = quor_string_get_cstr(s);
    quor_string_free(s);
  });
  EXPECT_EQ(text, GetParam().text);
}

// Fields: major, minor, patch, build, security, rom_id, chip_id, customer_id.
INSTANTIATE_TEST_SUITE_P(Toolbox, NwpVersion,
                         ::testing::Values(VersionCase{"release", {2, 14, 5, 1, 0, 0x0E, 0x1B, 0}, "1be.2.14.0.5.0.1"},
                                           VersionCase{"distinct_fields", {1, 2, 3, 4, 5, 0xB, 0xA, 6}, "ab.1.2.5.3.6.4"},
                                           VersionCase{"zeros", {0, 0, 0, 0, 0, 0, 0, 0}, "00.0.0.0.0.0.0"},
                                           VersionCase{"all_ones", {255, 255, 255, 255, 255, 0xFF, 0xFF, 255},
                                                       "ffff.255.255.255.255.255.255"}));

using NwpVersionDeathTest = RuntimeTest;

// Either null argument must halt with a check that names it.
TEST_F(NwpVersionDeathTest, MissingArgumentsAreCheckFailures) {
  EXPECT_EXIT(run_in_thread([] {
                SlRpsNwpVersion version{};
                sl_rps_format_nwp_version(nullptr, &version);
              }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS),
              failed_check("string != nullptr", "lib/toolbox/nwp_version.cpp"));
  EXPECT_EXIT(run_in_thread([] { sl_rps_format_nwp_version(quor_string_alloc(), nullptr); }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS),
              failed_check("data != nullptr", "lib/toolbox/nwp_version.cpp"));
}

}  // namespace
