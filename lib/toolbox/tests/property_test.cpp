// Property output: keys joined from parts, literal or formatted values.
#include "toolbox/property.h"

#include <string>
#include <vector>

#include "quor/core/string.h"
#include "runtime_fixture.h"

namespace {

using runtime_test::failed_check;
using runtime_test::RuntimeTest;

// One recorded call of the output callback. The context pointer is kept so the test can check it
// is passed through unchanged.
struct Emitted {
  std::string key;
  std::string value;
  bool last;
  void* context;

  // Defaulted equality lets whole vectors of records be compared at once.
  bool operator==(const Emitted&) const = default;
};

void PrintTo(const Emitted& e, std::ostream* os) {
  *os << "{" << e.key << " = " << e.value << (e.last ? ", last" : "") << "}";
}

void collect(const char* key, const char* value, bool last, void* context) {
  // Key and value are copied into std::string during the call, so each record holds the text as it
  // was when emitted.
  static_cast<std::vector<Emitted>*>(context)->push_back({key, value, last, context});
}

class Property : public RuntimeTest {};

TEST_F(Property, JoinsKeyPartsAndTakesALiteralOrFormattedValue) {
  std::vector<Emitted> out;
  void* ctx_id = &out;
  run_in_thread([&] {
    PropertyValueContext ctx{};
    ctx.key = quor_string_alloc();
    ctx.value = quor_string_alloc();
    ctx.out = collect;
    ctx.sep = '.';
    ctx.context = &out;

    // Arguments are: format (null for a literal value), the number of key parts, the key parts,
    // then the literal value or the format arguments.
    property_value_out(&ctx, nullptr, 1, "hardware", "SiWG917");
    property_value_out(&ctx, "%d.%d", 3, "firmware", "radio", "version", 2, 14);
    // The separator is read on each call, so changing it affects only the keys built afterwards.
    ctx.sep = '_';
    property_value_out(&ctx, "%02X:%02X:%02X", 2, "wifi", "mac", 0x0A, 0xB, 0xFF);
    // Zero key parts gives an empty key.
    property_value_out(&ctx, nullptr, 0, "no key");
    // The last flag is passed to the callback as set in the context at each call.
    ctx.last = true;
    // The formatted value is longer than a short string, so the scratch value string must hold the
    // full text.
    property_value_out(&ctx, "%s and a longer text than fits in a short string", 2, "a", "b", "value");
    quor_string_free(ctx.key);
    quor_string_free(ctx.value);
  });
  EXPECT_EQ(out, (std::vector<Emitted>{
                     {"hardware", "SiWG917", false, ctx_id},
                     {"firmware.radio.version", "2.14", false, ctx_id},
                     {"wifi_mac", "0A:0B:FF", false, ctx_id},
                     {"", "no key", false, ctx_id},
                     {"a_b", "value and a longer text than fits in a short string", true, ctx_id},
                 }));
}

// A literal value needs no scratch string.
TEST_F(Property, LiteralValuesLeaveTheScratchStringAlone) {
  std::vector<Emitted> out;
  run_in_thread([&] {
    PropertyValueContext ctx{};
    // ctx.value stays null from the zero initialisation, so a literal value must be emitted
    // without touching it.
    ctx.key = quor_string_alloc();
    ctx.out = collect;
    ctx.sep = '/';
    ctx.context = &out;
    property_value_out(&ctx, nullptr, 2, "board", "name", "VUMO Bar");
    quor_string_free(ctx.key);
  });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key, "board/name");
  EXPECT_EQ(out[0].value, "VUMO Bar");
}

using PropertyDeathTest = RuntimeTest;

TEST_F(PropertyDeathTest, AMissingContextIsACheckFailure) {
  // A null context halts with a check that names it.
  EXPECT_EXIT(run_in_thread([] { property_value_out(nullptr, nullptr, 1, "key", "value"); }),
              ::testing::ExitedWithCode(PORT_HALT_EXIT_STATUS),
              failed_check("ctx != nullptr", "lib/toolbox/property.cpp"));
}

}  // namespace
