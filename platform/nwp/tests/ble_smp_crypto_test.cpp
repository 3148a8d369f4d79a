// The Security Manager's functions against the sample data published with
// Bluetooth's Core Specification (the Security Manager's appendix of sample
// data, and the worked example of c1 and s1), and AES-CMAC against RFC 4493.
#include "nwp/ble_smp_crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace nwp_sim::smp {
namespace {

// Hex text (blanks ignored), most significant byte first.
template <size_t N>
std::array<uint8_t, N> hex(std::string text) {
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  EXPECT_EQ(digits.size(), 2 * N) << text;
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  return out;
}

const auto kU = hex<32>("20b003d2 f297be2c 5e2c83a7 e9f9a5b9 eff49111 acf4fddb cc030148 0e359de6");
const auto kV = hex<32>("55188b3d 32f6bb9a 900afcfb eed4e72a 59cb9ac2 f19d7cfb 6b4fdd49 f47fc5fd");
const auto kX = hex<16>("d5cb8454 d177733e ffffb2ec 712baeab");
const auto kN2 = hex<16>("a6e8e7cc 25a75f6e 216583f7 ff3dc4cf");
const auto kA1 = hex<7>("00561237 37bfce");
const auto kA2 = hex<7>("00a71370 2dcfc1");
const auto kDhKey = hex<32>("ec0234a3 57c8ad05 341010a6 0a397d9b 99796b13 b4f866f1 868d34f3 73bfa698");

TEST(SmpCrypto, AesCmacMatchesRfc4493) {
  const auto key = hex<16>("2b7e1516 28aed2a6 abf71588 09cf4f3c");
  const auto message = hex<40>(
      "6bc1bee2 2e409f96 e93d7e11 7393172a ae2d8a57 1e03ac9c 9eb76fac 45af8e51 30c81c46 a35ce411");
  struct Case {
    size_t length;
    const char* mac;
  };
  const Case cases[] = {{0, "bb1d6929 e9593728 7fa37d12 9b756746"},
                        {16, "070a16b4 6b4d4144 f79bdd9d d04a287c"},
                        {40, "dfa66747 de9ae630 30ca3261 1497c827"}};
  for (const Case& c : cases) EXPECT_EQ(aes_cmac(key, message.data(), c.length), hex<16>(c.mac)) << c.length;
}

TEST(SmpCrypto, LegacyConfirmAndShortTermKey) {
  // Pairing Request 01 01 00 00 10 07 07 and Response 02 03 00 00 08 00 05 on
  // the air; initiator random (1) A1A2A3A4A5A6, responder public B1B2B3B4B5B6.
  const PairingPdu preq = {0x01, 0x01, 0x00, 0x00, 0x10, 0x07, 0x07};
  const PairingPdu pres = {0x02, 0x03, 0x00, 0x00, 0x08, 0x00, 0x05};
  const Block r = hex<16>("5783D521 56AD6F0E 6388274E C6702EE0");
  EXPECT_EQ(c1(Block{}, r, preq, pres, 1, hex<6>("A1A2A3A4A5A6"), 0, hex<6>("B1B2B3B4B5B6")),
            hex<16>("1e1e3fef 878988ea d2a74dc5 bef13b86"));
  EXPECT_EQ(s1(Block{}, hex<16>("000F0E0D 0C0B0A09 11223344 55667788"), hex<16>("01020304 05060708 99AABBCC DDEEFF00")),
            hex<16>("9a1fe1f0 e8b0f49b 5b4216ae 796da062"));
}

TEST(SmpCrypto, SecureConnectionsFunctions) {
  EXPECT_EQ(f4(kU, kV, kX, 0), hex<16>("f2c916f1 07a9bd1c f1eda1be a974872d"));
  const MacKeyAndLtk keys = f5(kDhKey, kX, kN2, kA1, kA2);
  EXPECT_EQ(keys.mac_key, hex<16>("2965f176 a1084a02 fd3f6a20 ce636e20"));
  EXPECT_EQ(keys.ltk, hex<16>("69867911 69d7cd23 980522b5 94750a38"));
  EXPECT_EQ(f6(keys.mac_key, kX, kN2, hex<16>("12a3343b b453bb54 08da42d2 0c2d0fc8"), hex<3>("010102"), kA1, kA2),
            hex<16>("e3c47398 9cd0e8c5 d26c0b09 da958f61"));
  EXPECT_EQ(g2(kU, kV, kX, kN2), 0x2f9ed5bau);
  EXPECT_EQ(g2(kU, kV, kX, kN2) % 1000000, 938554u);  // the number a person would compare
}

TEST(SmpCrypto, AddressHashAndResolution) {
  const Block irk = hex<16>("ec0234a3 57c8ad05 341010a6 0a397d9b");
  EXPECT_EQ(ah(irk, hex<3>("708194")), hex<3>("0dfbaa"));
  const Address rpa = make_rpa(irk, 0x123456);
  EXPECT_EQ(rpa[0] & 0xC0, 0x40);
  EXPECT_TRUE(resolves(irk, rpa));
  Address other = rpa;
  other[5] ^= 1;  // a wrong hash
  EXPECT_FALSE(resolves(irk, other));
  Block wrong_irk = irk;
  wrong_irk[0] ^= 1;
  EXPECT_FALSE(resolves(wrong_irk, rpa));
  Address static_random = rpa;
  static_random[0] |= 0xC0;  // not a resolvable private address at all
  EXPECT_FALSE(resolves(irk, static_random));
}

TEST(SmpCrypto, DebugKeyPairAndDhKey) {
  // The published debug key pair: its public X is f4's U above.
  const auto debug_private = hex<32>("3f49f6d4 a3c55f38 74c9b3e3 d2103f50 4aff607b eb40b799 5899b8a6 cd3c1abd");
  const auto pair = key_pair_of(debug_private);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->public_x, kU);
  EXPECT_EQ(pair->public_y, hex<32>("dc809c49 652aeb6d 63329abf 5a52155c 766345c2 8fed3024 741c8ed0 1589d28b"));
  // Two parties agree on the DHKey; a point off the curve gives none.
  uint8_t next = 1;
  auto random = [&](uint8_t* out, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = next++;
  };
  const KeyPair a = make_key_pair(random);
  const KeyPair b = make_key_pair(random);
  const auto ab = dh_key(a.private_key, b.public_x, b.public_y);
  const auto ba = dh_key(b.private_key, a.public_x, a.public_y);
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(*ab, *ba);
  Key256 bad_y = b.public_y;
  bad_y[31] ^= 1;
  EXPECT_FALSE(dh_key(a.private_key, b.public_x, bad_y).has_value());
}

}  // namespace
}  // namespace nwp_sim::smp
