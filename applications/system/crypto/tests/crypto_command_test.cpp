// `crypto` typed into a shell on a pipe, on the radio's common flash and the
// settings store: every subcommand's output byte for byte with its
// "RET: 0"/"RET: 1" line, what reached the flash, the read-only switch, and
// refused arguments that leave the flash untouched.
#include "crypto_command.h"

#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "crypto_fixture.h"
#include "mbedtls/x509_csr.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_storage.h"
#include "shell_session.h"

namespace hal_test {
namespace {

using runtime_test::kPrompt;
using runtime_test::ShellSession;

// An erased area reads as all 0xFF; several tests compare the whole area against that.
constexpr size_t kAreaSize = 0x5000;  // both partitions
constexpr const char* kDefaultSubject = "CN=Default Subject, O=Default Org, C=Default Country";

// Printed for no subcommand, for an unknown one, and for "List", since subcommand names are
// matched case-sensitively.
const std::string kUsage =
    "Usage:\r\ncrypto <cmd> <args>\r\nCmd list:\r\n"
    "\tcrypto protect <readonly: 0 or 1> Set or clear crypto storage read-only mode.\r\n"
    "\tcrypto wipe <partition> Clear crypto storage.\r\n"
    "\tcrypto dump Dump crypto storage.\r\n"
    "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r\n"
    "\tcrypto write <partition> <type> <id: in HEX> <wrap: 0 or 1> <size> <data: in Byte> Write key to NWP flash\r\n"
    "\tcrypto gen <partition> <type> <id: in HEX> <wrap: 0 or 1> Generate key from NWP flash\r\n"
    "\tcrypto gen_csr <partition> <id: in HEX> <reserved: in HEX> <subject_name> Generate CSR from NWP flash\r\n"
    "\tcrypto list <partition> List keys from NWP flash\r\n"
    "\t\t<partition> 0-partition_main, 1-partition_user.\r\n";

// Every refused command's expected output: the usage line followed by "RET: 1".
std::string usage(const std::string& subcommand, const std::string& text) {
  return "usage: crypto " + subcommand + " " + text + "\r\nRET: 1\r\n";
}
const std::string kPartitionUsage = "<partition> 0-partition_main, 1-partition_user";
const std::string kWriteUsage = usage("write", "<partition> <type> <id: in HEX> <wrap: 0 or 1> <size> <data: in byte>");

// Lowercase digits with no separators, as write expects its data word.
std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) text += {digits[b >> 4], digits[b & 15]};
  return text;
}

// A copy, so that states before and after a command can be compared.
Bytes flash() {
  const uint8_t* bytes = nwp_sim::nwp().common_flash().data();
  return Bytes(bytes, bytes + kAreaSize);
}

// A stored key's bytes and flags, or nothing.
struct Found {
  QuorHalCryptoStatus status;
  Bytes data;
  uint32_t flags = 0;
};

// On any status other than Ok, data stays empty and flags stay 0.
Found stored(QuorHalCryptoPartition partition, QuorHalCryptoKeyType type, uint32_t id) {
  QuorHalCryptoKey* key = nullptr;
  Found found{quor_hal_crypto_storage_read(&key, partition, type, id), {}};
  if (found.status == QuorHalCryptoStatusOk) {
    found.data.assign(key->data, key->data + key->length);
    found.flags = key->flags;
    quor_hal_crypto_key_free(key);
  }
  return found;
}

class CryptoCommand : public CryptoTest {
 protected:
  // Runs `body` with the radio and the settings store up and a shell whose
  // registry holds `crypto` as the command table registers it.
  void with_shell(const std::function<void(ShellSession&)>& body) {
    // The inner braces destroy the session before the registry it uses is freed.
    run_in_thread([&] {
      start_radio_and_settings();
      CliRegistry* registry = cli_registry_alloc();
      // The same 4,096-byte stack that the command's registration uses.
      cli_registry_add_command_ex(registry, "crypto", CliCommandFlagDefault, crypto_command, nullptr, 4096);
      {
        ShellSession session(registry);
        body(session);
      }
      cli_registry_free(registry);
    });
  }
};

// What the command printed for `line`, without the echoed line and the next
// prompt (both checked). Reads on until the prompt, so that long output
// never stalls on the full pipe.
std::string answer(ShellSession& s, const std::string& line) {
  // Further reads are empty typings; the loop gives up after 2,000 of them, leaving the prompt
  // check to report.
  std::string out = s.type(line + "\r");
  for (int i = 0; i < 2000 && (out.size() < kPrompt.size() || out.substr(out.size() - kPrompt.size()) != kPrompt);
       i++) {
    out += s.type("", 20);
  }
  const std::string echo = line + "\r\n";
  // On a mismatch, the failure is recorded and the raw text is returned, so the caller's
  // comparison shows what arrived.
  if (out.substr(0, echo.size()) != echo || out.size() < echo.size() + kPrompt.size() ||
      out.substr(out.size() - kPrompt.size()) != kPrompt) {
    ADD_FAILURE() << "no echo or no prompt around: " << out;
    return out;
  }
  return out.substr(echo.size(), out.size() - echo.size() - kPrompt.size());
}

TEST_F(CryptoCommand, NoOrAnUnknownSubcommandPrintsTheUsage) {
  std::vector<std::string> out;
  with_shell([&](ShellSession& s) {
    for (const char* line : {"crypto", "crypto frobnicate 0", "crypto List 0"}) out.push_back(answer(s, line));
  });
  EXPECT_EQ(out, (std::vector<std::string>{kUsage, kUsage, kUsage}));
}

struct Refused {
  std::string line;
  std::string printed;
};

TEST_F(CryptoCommand, BadArgumentsAreRefusedWithTheUsageAndTouchNothing) {
  // 32 hexadecimal digits for 16 bytes. aes.substr(2) leaves 30 digits, which is 15 bytes.
  const std::string aes = hex(pattern(16, 1));
  const std::string gen_usage = usage("gen", "<partition> <type> <id: in HEX> <wrap: 0 or 1> Generate key from NWP flash.");
  const std::string csr_usage =
      usage("gen_csr", "<partition> <id: in HEX> <reserved: in HEX> <subject_name> Generate CSR from NWP flash.");
  const std::string read_usage = usage("read", "<partition> <type> <id: in HEX> Read key from NWP flash.");
  // Several write cases show the different checks. Size 15 with 15 bytes parses but is rejected by
  // the engine for type 0. Size 16 with 15 bytes, 17 bytes, a 'g', or data split by a space each
  // fail the hex word check. Last, "gen 0 10 10 0" passes parsing and is refused by the engine.
  const std::vector<Refused> cases = {
      {"crypto protect 2", usage("protect", "<readonly: 0 or 1>")},
      {"crypto protect on", usage("protect", "<readonly: 0 or 1>")},
      {"crypto protect 1 1", usage("protect", "<readonly: 0 or 1>")},
      {"crypto wipe", usage("wipe", kPartitionUsage)},
      {"crypto wipe 2", usage("wipe", kPartitionUsage)},
      {"crypto wipe -1", usage("wipe", kPartitionUsage)},
      {"crypto read 2 0 10", usage("read", kPartitionUsage)},
      {"crypto read 0 0 1g", read_usage},  // not hexadecimal
      {"crypto read 0 0", read_usage},
      {"crypto read 0 x 10", read_usage},
      {"crypto write 0 0 zz 0 16 " + std::string(aes), kWriteUsage},
      {"crypto write 2 0 10 0 16 " + aes, kWriteUsage},
      {"crypto write 0 16 10 0 16 " + aes, kWriteUsage},  // no such type
      {"crypto write 0 0 10 2 16 " + aes, kWriteUsage},   // wrap is 0 or 1
      {"crypto write 0 0 10 0 0 ", "Invalid data length\r\n" + kWriteUsage},
      {"crypto write 0 3 10 0 997 " + aes, "Invalid data length\r\n" + kWriteUsage},
      {"crypto write 0 0 10 0 15 " + aes.substr(2), "Invalid data length for selected key type\r\n" + kWriteUsage},
      {"crypto write 0 0 10 0 16 " + aes.substr(2), kWriteUsage},         // too few bytes
      {"crypto write 0 0 10 0 16 " + aes + "00", kWriteUsage},           // too many
      {"crypto write 0 0 10 0 16 " + aes.substr(2) + "g0", kWriteUsage},  // not hexadecimal
      {"crypto write 0 0 10 0 16 " + aes.substr(0, 16) + " " + aes.substr(16), kWriteUsage},
      {"crypto write 0 0 10 0 16", kWriteUsage},
      {"crypto gen", usage("gen", "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.")},
      {"crypto gen 3 0 10 0", usage("gen", kPartitionUsage)},
      {"crypto gen 0 0 10", gen_usage},
      {"crypto gen 0 0 10h 0", gen_usage},
      {"crypto gen 0 99 10 0", gen_usage},
      {"crypto gen 0 10 10 0", "Error: Unsupported key type: 10\r\nRET: 1\r\n"},
      {"crypto gen_csr 2 11 0", usage("gen_csr", kPartitionUsage)},
      {"crypto gen_csr 0 xyz 0", csr_usage},
      {"crypto gen_csr 0 11", csr_usage},
      {"crypto list", usage("list", "<partition> List keys from NWP flash.")},
      {"crypto list 1 2", usage("list", kPartitionUsage)},
      {"crypto list main", usage("list", kPartitionUsage)},
  };
  std::vector<std::string> out;
  Bytes before, after;
  with_shell([&](ShellSession& s) {
    before = flash();
    for (const Refused& c : cases) out.push_back(answer(s, c.line));
    after = flash();
  });
  ASSERT_EQ(out.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(out[i], cases[i].printed) << cases[i].line;
  // Every refused line, including the engine's refusal of type 10, must leave the flash unchanged.
  EXPECT_TRUE(before == after) << "a refused command changed the flash";
  // The area must also have started erased, so nothing present beforehand could hide a write.
  EXPECT_EQ(before, Bytes(kAreaSize, 0xFF));
}

TEST_F(CryptoCommand, WritesReadsAndListsKeysAndRefusesADuplicate) {
  const Bytes aes = pattern(16, 0x10);
  const Bytes hmac = pattern(40, 0x20);
  std::vector<std::string> out;
  Found plain, wrapped;
  Bytes header;
  with_shell([&](ShellSession& s) {
    // The sequence covers several cases. Id "0x1a" and id "1A" are the same slot, so the second
    // write is a duplicate. Type 4 shares that id, and 8:20 is written wrapped. Type 2 is read
    // where nothing is stored. Partition 0 is listed after partition 1 was filled.
    for (const std::string& line : std::vector<std::string>{"crypto list 1", "crypto write 1 0 0x1a 0 16 " + hex(aes), "crypto write 1 0 1A 0 16 " + hex(aes),
          "crypto write 1 4 1a 0 40 " + hex(hmac), "crypto write 1 8 20 1 32 " + hex(pattern(32, 0x30)),
          "crypto list 1", "crypto read 1 0 1a", "crypto read 1 2 1a", "crypto list 0"}) {
      out.push_back(answer(s, line));
    }
    plain = stored(QuorHalCryptoPartitionUser, QuorHalCryptoKeyTypeHmacSha256, 0x1a);
    wrapped = stored(QuorHalCryptoPartitionUser, QuorHalCryptoKeyTypeEcdsaPriv256, 0x20);
  });
  const Bytes area = flash();
  // The first record of partition 1 starts at 0x4000, as the dump test also shows. Its checksum,
  // in bytes 24 to 27, is taken from the flash because the read prints it as 0x%08X.
  header = Bytes(area.begin() + 0x4000, area.begin() + 0x4000 + 28);
  uint32_t crc = 0;
  std::memcpy(&crc, header.data() + 24, 4);
  char crc_text[16];
  snprintf(crc_text, sizeof crc_text, "0x%08X", crc);
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[0], "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
  EXPECT_EQ(out[1], "Key 1:0:1A write SUCCESS\r\nRET: 0\r\n");
  // A duplicate write prints two RET lines: the result's own and the usage's.
  EXPECT_EQ(out[2], "Key 1:0:1A write ERROR: Duplicate key\r\nRET: 1\r\n" + kWriteUsage);
  EXPECT_EQ(out[3], "Key 1:4:1A write SUCCESS\r\nRET: 0\r\n");  // the same id with another type
  EXPECT_EQ(out[4], "Wrapping the key\r\nKey 1:8:20 write SUCCESS\r\nRET: 0\r\n");
  EXPECT_EQ(out[5],
            "\t<part>\t<type>\t<id>\r\nkey:\t1\t0\t0x0000001A\r\nkey:\t1\t4\t0x0000001A\r\nkey:\t1\t8\t0x00000020\r\n"
            "RET: 0\r\n");
  // The read prints the record's header fields one per line, then its data as crypto_print_bytes
  // lines, then the result.
  EXPECT_EQ(out[6], "partition: 1\r\nmagic_number: 0x564f524c\r\nkey_reserved: 0xFFFF\r\nkey_size: 16\r\nkey_type: 0\r\n"
                    "key_type_name: QuorHalCryptoKeyTypeAes128\r\nkey_flags: 0x00000000\r\nkey_id: 0x0000001A\r\n"
                    "key_reserved1: 0xFFFFFFFF\r\nkey_crc32: " +
                        std::string(crc_text) +
                        "\r\nkey_data:\r\n00000000: 10 2d 4a 67 84 a1 be db f8 15 32 4f 6c 89 a6 c3 \r\n"
                        "Key 1:0:1A read SUCCESS\r\nRET: 0\r\n");
  EXPECT_EQ(out[7], "Key 1:2:1A read ERROR: Key not found\r\nRET: 1\r\n");
  EXPECT_EQ(out[8], "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
  EXPECT_EQ(plain.data, hmac);
  EXPECT_EQ(wrapped.flags, uint32_t{QuorHalCryptoKeyFlagWrap});
  EXPECT_EQ(wrapped.data.size(), 32u);
  // The wrapped record keeps the 32-byte length but none of the plain bytes.
  EXPECT_NE(wrapped.data, pattern(32, 0x30)) << "the wrapped key holds the plain key's bytes";
}

TEST_F(CryptoCommand, IdsAreHexadecimalWithOrWithoutPrefixAndOtherNumbersDecimal) {
  std::vector<std::string> out;
  with_shell([&](ShellSession& s) {
    // Ids are hexadecimal even with a leading 0b or 0, while type words are decimal: "007" is type
    // 7 and "010" is id 0x10.
    for (const char* line : {"crypto read 0 0 0b1", "crypto read 0 0 0X0B1", "crypto read 1 007 010"}) {
      out.push_back(answer(s, line));
    }
  });
  EXPECT_EQ(out, (std::vector<std::string>{"Key 0:0:B1 read ERROR: Key not found\r\nRET: 1\r\n",
                                           "Key 0:0:B1 read ERROR: Key not found\r\nRET: 1\r\n",
                                           "Key 1:7:10 read ERROR: Key not found\r\nRET: 1\r\n"}));
}

TEST_F(CryptoCommand, ReadLinesHold32BytesEach) {
  // 70 bytes of type 12 make two full lines and one line of 6 bytes.
  const Bytes cert = pattern(70, 0x01);
  std::string out;
  with_shell([&](ShellSession& s) {
    answer(s, "crypto write 0 12 11 0 70 " + hex(cert));
    out = answer(s, "crypto read 0 12 11");
  });
  auto line = [&](size_t from, size_t n) {
    char offset[16];
    snprintf(offset, sizeof offset, "%08zx: ", from);
    std::string text = offset;
    for (size_t i = from; i < from + n; i++) {
      char byte[4];
      snprintf(byte, sizeof byte, "%02x ", cert[i]);
      text += byte;
    }
    return text + "\r\n";
  };
  // Only the tail is compared exactly, because the header includes a checksum that this test does
  // not compute.
  const std::string data = "key_data:\r\n" + line(0, 32) + line(32, 32) + line(64, 6) + "Key 0:12:11 read SUCCESS\r\nRET: 0\r\n";
  ASSERT_GE(out.size(), data.size());
  EXPECT_EQ(out.substr(out.size() - data.size()), data);
  EXPECT_NE(out.find("key_size: 70\r\nkey_type: 12\r\nkey_type_name: QuorHalCryptoKeyTypeCrtDerEcdsa256\r\n"),
            std::string::npos);
}

TEST_F(CryptoCommand, ReadOnlyRefusesWritesAndWipesUntilSwitchedBack) {
  const std::string aes = hex(pattern(16, 7));
  std::vector<std::string> out;
  Bytes while_read_only, written;
  with_shell([&](ShellSession& s) {
    // With no argument, protect reports the mode; with 1, it switches to read-only and reports
    // again.
    for (const char* line : {"crypto protect", "crypto protect 1", "crypto protect"}) out.push_back(answer(s, line));
    // Each command that writes is refused with Access denied. gen_csr stops at its first store,
    // the public key, and gen with type 0 has no public key, so it fails at the private key store.
    for (const std::string& line : std::vector<std::string>{"crypto wipe 0", "crypto write 0 0 5 0 16 " + aes, "crypto gen 1 0 5 0",
                                    "crypto gen_csr 0 11 0 CN=x"}) {
      out.push_back(answer(s, line));
    }
    while_read_only = flash();
    // Switching back lets the write through, and the wipe then removes it again, so the final area
    // is erased once more.
    for (const std::string& line : std::vector<std::string>{"crypto protect 0", "crypto write 0 0 5 0 16 " + aes, "crypto wipe 0"}) {
      out.push_back(answer(s, line));
    }
    written = flash();
  });
  EXPECT_EQ(out, (std::vector<std::string>{
                     "Storage access mode is: read-write\r\nRET: 0\r\n",
                     "Storage access mode is: read-only\r\nRET: 0\r\n",
                     "Storage access mode is: read-only\r\nRET: 0\r\n",
                     "Error: Failed to wipe NWP flash partition_main: Access denied\r\nRET: 1\r\n",
                     "Key 0:0:5 write ERROR: Access denied\r\nRET: 1\r\n" + kWriteUsage,
                     "Error: Failed to write private key\r\nKey 1:0:5 write ERROR: Access denied\r\nRET: 1\r\n",
                     "Key 0:10:11 write pub key ERROR: Access denied\r\nRET: 1\r\nError: Failed to save public key\r\n",
                     "Storage access mode is: read-write\r\nRET: 0\r\n",
                     "Key 0:0:5 write SUCCESS\r\nRET: 0\r\n",
                     "Wipe NWP flash partition_main\r\nRET: 0\r\n",
                 }));
  EXPECT_EQ(while_read_only, Bytes(kAreaSize, 0xFF));
  EXPECT_EQ(written, Bytes(kAreaSize, 0xFF)) << "the wipe left something";
}

// The public key a plain private key gives.
Bytes public_key_of(const Bytes& priv) {
  QuorHalCryptoKey* key = nullptr;
  QuorHalCryptoKey* pub = nullptr;
  EXPECT_EQ(quor_hal_crypto_key_init_raw(&key, QuorHalCryptoKeyTypeEcdsaPriv256, priv.data(), priv.size()),
            QuorHalCryptoStatusOk);
  EXPECT_EQ(quor_hal_crypto_gen_asymmetric_pub_key(key, &pub), QuorHalCryptoStatusOk);
  Bytes point(pub->data, pub->data + pub->length);
  quor_hal_crypto_key_free(pub);
  quor_hal_crypto_key_free(key);
  return point;
}

TEST_F(CryptoCommand, GenStoresAPairOnlyWhenItsPublicKeyIsNew) {
  std::vector<std::string> out;
  Found priv, pub, wrapped_aes, priv_after;
  Bytes derived;
  with_shell([&](ShellSession& s) {
    // The first gen stores the pair unwrapped. The second, at the same place and with wrap on,
    // stops at the duplicate public key, so the first private key remains with flags 0. The third
    // wraps a type 0 key.
    for (const char* line : {"crypto gen 0 8 11 0", "crypto gen 0 8 11 1", "crypto gen 1 0 3 1"}) {
      out.push_back(answer(s, line));
    }
    priv = stored(QuorHalCryptoPartitionMain, QuorHalCryptoKeyTypeEcdsaPriv256, 0x11);
    pub = stored(QuorHalCryptoPartitionMain, QuorHalCryptoKeyTypeEcdsaPub256, 0x11);
    wrapped_aes = stored(QuorHalCryptoPartitionUser, QuorHalCryptoKeyTypeAes128, 3);
    if (priv.status == QuorHalCryptoStatusOk) derived = public_key_of(priv.data);
  });
  EXPECT_EQ(out, (std::vector<std::string>{
                     "Generated public key successfully\r\nGenerated private key successfully\r\n"
                     "Key 0:8:11 write SUCCESS\r\nRET: 0\r\n",
                     // the pair exists: nothing more is stored, no second private key
                     "Error: Failed to write public key\r\nKey 0:10:11 write ERROR: Duplicate key\r\nRET: 1\r\n",
                     "Generated private key successfully\r\nKey 1:0:3 write SUCCESS\r\nRET: 0\r\n",
                 }));
  ASSERT_EQ(priv.status, QuorHalCryptoStatusOk);
  ASSERT_EQ(pub.status, QuorHalCryptoStatusOk);
  EXPECT_EQ(priv.flags, 0u);
  // The stored public key must belong to the stored private key, not to a key generated later.
  EXPECT_EQ(pub.data, derived) << "the stored public key is not the stored private key's";
  ASSERT_EQ(wrapped_aes.status, QuorHalCryptoStatusOk);
  EXPECT_EQ(wrapped_aes.flags, uint32_t{QuorHalCryptoKeyFlagWrap});
}

// The subject and the public key of a stored signing request.
struct Request {
  std::string subject;
  Bytes point;
};

// A request that mbedtls cannot parse gives an empty subject and point, so the comparisons below
// fail.
Request parse_request(const Bytes& der) {
  Request request;
  mbedtls_x509_csr parsed;
  mbedtls_x509_csr_init(&parsed);
  if (mbedtls_x509_csr_parse_der(&parsed, der.data(), der.size()) == 0) {
    char subject[160];
    if (mbedtls_x509_dn_gets(subject, sizeof subject, &parsed.subject) > 0) request.subject = subject;
    // An uncompressed P-256 point takes at most 65 bytes; the buffer is then cut to the length
    // mbedtls wrote.
    request.point.resize(65);
    size_t length = 0;
    mbedtls_ecp_keypair* ec = mbedtls_pk_ec(parsed.pk);
    mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, request.point.data(),
                                   request.point.size());
    request.point.resize(length);
  }
  mbedtls_x509_csr_free(&parsed);
  return request;
}

TEST_F(CryptoCommand, GenCsrStoresTheIdentityWithTheDefaultOrTheGivenSubject) {
  std::vector<std::string> out;
  std::vector<Found> keys;
  with_shell([&](ShellSession& s) {
    out.push_back(answer(s, "crypto gen_csr 0 11 0"));
    // The reserved word FF is accepted. The padded subject is stored trimmed.
    out.push_back(answer(s, "crypto gen_csr 1 11 FF  CN=VB0000001, O=VUMO  "));
    // A third gen_csr at the same place gets the default subject, then stops on the duplicate
    // public key.
    out.push_back(answer(s, "crypto gen_csr 0 11 0"));  // the identity exists
    for (QuorHalCryptoPartition partition : {QuorHalCryptoPartitionMain, QuorHalCryptoPartitionUser}) {
      for (QuorHalCryptoKeyType type :
           {QuorHalCryptoKeyTypeEcdsaPriv256, QuorHalCryptoKeyTypeEcdsaPub256, QuorHalCryptoKeyTypeCsrDerEcdsa256}) {
        keys.push_back(stored(partition, type, 0x11));
      }
    }
  });
  // "%P" is replaced with the partition's digit by in().
  const std::string made =
      "Key %P:10:11 write pub key SUCCESS\r\nRET: 0\r\nGenerated public key successfully\r\n"
      "Key %P:11:11 write CSR SUCCESS\r\nRET: 0\r\nGenerated CSR successfully\r\n"
      "Generated private key successfully\r\nKey %P:8:11 write private key SUCCESS\r\nRET: 0\r\n";
  auto in = [&](char partition) {
    std::string text = made;
    for (size_t at = text.find("%P"); at != std::string::npos; at = text.find("%P")) text.replace(at, 2, 1, partition);
    return text;
  };
  const std::string defaulted = "Warning: Subject name is required for CSR generation\r\nUsing default subject name: " +
                                std::string(kDefaultSubject) + "\r\n";
  EXPECT_EQ(out, (std::vector<std::string>{
                     defaulted + in('0'),
                     in('1'),
                     defaulted + "Key 0:10:11 write pub key ERROR: Duplicate key\r\nRET: 1\r\nError: Failed to save public key\r\n",
                 }));
  ASSERT_EQ(keys.size(), 6u);
  for (const Found& key : keys) ASSERT_EQ(key.status, QuorHalCryptoStatusOk);
  // Indices follow the loop order: 0 to 2 are partition 0's private key, public key and request,
  // and 3 to 5 are partition 1's.
  for (size_t partition : {0, 3}) {
    EXPECT_EQ(keys[partition].flags, uint32_t{QuorHalCryptoKeyFlagWrap}) << "the private key is stored wrapped";
    const Request request = parse_request(keys[partition + 2].data);
    EXPECT_EQ(request.subject, partition == 0 ? kDefaultSubject : "CN=VB0000001, O=VUMO");
    EXPECT_EQ(request.point, keys[partition + 1].data) << "the request is not for the stored public key";
  }
}

struct Fault {
  bool no_wrapping;
  bool fail;
  std::string line;
  std::string printed;
};

TEST_F(CryptoCommand, FailuresOfTheEngineEndWithRetOneAndStoreNothingHalfMade) {
  const std::string aes = hex(pattern(16, 3));
  // no_wrapping makes wrapping report Unavailable. fail makes the engine's calls fail with the
  // status printed as 9. Each line stops before anything is stored.
  const std::vector<Fault> cases = {
      {true, false, "crypto gen 1 0 4 1", "Error: Key wrapping is unsupported\r\nRET: 1\r\n"},
      {true, false, "crypto write 1 0 4 1 16 " + aes,
       "Wrapping the key\r\nKey wrapping is unavailable on this device\r\n" + kWriteUsage},
      {false, true, "crypto write 1 0 4 1 16 " + aes, "Wrapping the key\r\nWrapping failed: 9\r\n" + kWriteUsage},
      {false, true, "crypto gen 1 0 4 0", "Error: Failed to generate random buffer:: 9\r\nRET: 1\r\n"},
      {false, true, "crypto gen_csr 1 4 0 CN=x", "Error: Failed to generate random key: 9\r\nRET: 1\r\n"},
  };
  std::vector<std::string> out;
  Bytes after;
  with_shell([&](ShellSession& s) {
    for (const Fault& c : cases) {
      nwp_sim::crypto_faults().no_wrapping = c.no_wrapping;
      nwp_sim::crypto_faults().fail = c.fail;
      out.push_back(answer(s, c.line));
    }
    // Cleared so that reading the flash and the session's teardown run without faults.
    nwp_sim::crypto_faults() = {};
    after = flash();
  });
  ASSERT_EQ(out.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(out[i], cases[i].printed) << cases[i].line;
  EXPECT_EQ(after, Bytes(kAreaSize, 0xFF));
}

TEST_F(CryptoCommand, GenCsrWithoutWrappingStoresThePlainPrivateKey) {
  std::string out;
  Found priv, pub;
  Bytes derived;
  with_shell([&](ShellSession& s) {
    // Without wrapping, gen_csr still succeeds: the plain private key is stored with flags 0, and
    // the stored public key matches it.
    nwp_sim::crypto_faults().no_wrapping = true;
    out = answer(s, "crypto gen_csr 0 11 0 CN=x");
    priv = stored(QuorHalCryptoPartitionMain, QuorHalCryptoKeyTypeEcdsaPriv256, 0x11);
    pub = stored(QuorHalCryptoPartitionMain, QuorHalCryptoKeyTypeEcdsaPub256, 0x11);
    if (priv.status == QuorHalCryptoStatusOk) derived = public_key_of(priv.data);
  });
  EXPECT_NE(out.find("Generated CSR successfully\r\nKey wrapping is unsupported\r\nGenerated private key successfully\r\n"
                     "Key 0:8:11 write private key SUCCESS\r\nRET: 0\r\n"),
            std::string::npos)
      << out;
  ASSERT_EQ(priv.status, QuorHalCryptoStatusOk);
  EXPECT_EQ(priv.flags, 0u);
  EXPECT_EQ(pub.data, derived);
}

// The dump's text (about 70 KB) is gathered here, not on the firmware heap,
// which on the 32-bit build has less room than that to spare.
char g_dump[96 * 1024];
// The number of bytes gathered in g_dump.
size_t g_dump_length = 0;

TEST_F(CryptoCommand, DumpShowsBothPartitionsBlockByBlock) {
  Bytes area;
  with_shell([&](ShellSession& s) {
    answer(s, "crypto write 1 0 1 0 16 " + hex(pattern(16, 9)));
    const std::string ending = "RET: 0\r\n" + kPrompt;
    std::string piece = s.type("crypto dump\r");
    for (int i = 0; i < 4000; i++) {
      // A piece that would overflow the buffer ends the gathering; the size comparison below then
      // fails.
      if (g_dump_length + piece.size() > sizeof g_dump) break;
      std::memcpy(g_dump + g_dump_length, piece.data(), piece.size());
      g_dump_length += piece.size();
      if (g_dump_length >= ending.size() &&
          std::memcmp(g_dump + g_dump_length - ending.size(), ending.data(), ending.size()) == 0) {
        break;
      }
      piece = s.type("", 20);
    }
    area = flash();
  });
  const std::string echo = "crypto dump\r\n";
  ASSERT_GT(g_dump_length, echo.size() + kPrompt.size());
  const std::string out(g_dump + echo.size(), g_dump_length - echo.size() - kPrompt.size());
  std::string expected;
  // The expected text is rebuilt from the flash copy: a header every 1,024 bytes, which is 32
  // lines of 32 bytes, in lowercase hexadecimal.
  for (uint32_t address = 0; address < kAreaSize; address++) {
    char text[64];
    if (address % 1024 == 0) {
      snprintf(text, sizeof text, "Read data from NWP flash address:: 0x%08x\r\n", address);
      expected += text;
    }
    if (address % 32 == 0) {
      snprintf(text, sizeof text, "%08x: ", address);
      expected += text;
    }
    snprintf(text, sizeof text, "%02x ", area[address]);
    expected += text;
    if (address % 32 == 31) expected += "\r\n";
  }
  expected += "RET: 0\r\n";
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected) << "the dump differs from the flash";
  // The key written to partition 1 must appear in the slot at 0x4000.
  EXPECT_NE(out.find("00004000: 4c 52 4f 56 ff ff 10 00 "), std::string::npos) << "the key's slot is not shown";
}

}  // namespace
}  // namespace hal_test
