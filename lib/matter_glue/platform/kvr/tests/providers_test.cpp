// The device's identity providers over the key storage on the simulated
// radio: commissionable data, attestation credentials (the DAC key signs in
// the crypto engine, plain or wrapped; the signature verifies with mbedTLS),
// instance information, the host's Certification Declaration and hardware
// version, and the labels and locales.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceInfoProviderImpl.h"
#include "KVRCommissionableDataProvider.h"
#include "KVRDeviceAttestationCredsProvider.h"
#include "KVRDeviceInstanceInfoProvider.h"
#include "crypto_fixture.h"
#include "lib/support/TestPersistentStorageDelegate.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/sha256.h"
#include "quor_hal/crypto.h"
#include "quor_hal/crypto_storage.h"

namespace {

using namespace chip;
using hal_test::Bytes;
using hal_test::pattern;

// Cases need the radio and settings store started inside run_in_thread before touching key
// storage.
class MatterProviders : public hal_test::CryptoTest {};

// Stores `data` as record (type, id) of the main partition, wrapped if asked.
void store(QuorHalCryptoKeyType type, uint32_t id, const Bytes& data, bool wrap = false) {
  // Builds a raw key object of the record's own type from the bytes.
  QuorHalCryptoKey* key = nullptr;
  ASSERT_EQ(quor_hal_crypto_key_init_raw(&key, type, data.data(), data.size()), QuorHalCryptoStatusOk);
  if (wrap) {
    QuorHalCryptoKey* wrapped = nullptr;
    // The type is set only for the wrap call and restored afterwards, so the stored record keeps
    // the caller's type.
    key->type = QuorHalCryptoKeyTypeEcdsaPriv256;  // the engine wraps it as the signing key it is
    ASSERT_EQ(quor_hal_crypto_wrap_key(key, &wrapped), QuorHalCryptoStatusOk);
    wrapped->type = type;
    quor_hal_crypto_key_free(key);
    key = wrapped;
  }
  // Written to the main partition under `id`, where the providers look up (type, id).
  ASSERT_EQ(quor_hal_crypto_storage_write_ex(key, QuorHalCryptoPartitionMain, id, nullptr), QuorHalCryptoStatusOk);
  quor_hal_crypto_key_free(key);
}

// Little-endian in exactly `width` bytes, for example le(3840, 2) is {0x00, 0x0F}.
Bytes le(uint64_t value, size_t width) {
  Bytes out(width);
  for (size_t i = 0; i < width; i++) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

// No terminator is stored, matching how string records are written.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(MatterProviders, CommissionableDataComesFromTheSetupRecords) {
  run_in_thread([this] {
    start_radio_and_settings();
    // A 32-byte salt and a 97-byte verifier, each a byte pattern.
    const Bytes salt = pattern(32, 0x5C), verifier = pattern(97, 0x20);
    store(QuorHalCryptoKeyTypeMatterSetup, 0, salt);
    store(QuorHalCryptoKeyTypeMatterSetup, 1, verifier);
    // Records 2, 3 and 4 hold the iteration count, the discriminator and the passcode, as the
    // reads below show.
    store(QuorHalCryptoKeyTypeMatterSetup, 2, le(1000, 4));
    store(QuorHalCryptoKeyTypeMatterSetup, 3, le(3840, 2));
    store(QuorHalCryptoKeyTypeMatterSetup, 4, le(20202021, 4));
    DeviceLayer::CommissionableDataProvider& p = *DeviceLayer::KVR::GetCommissionableDataProvider();

    uint16_t discriminator = 0;
    uint32_t iterations = 0, passcode = 0;
    EXPECT_EQ(p.GetSetupDiscriminator(discriminator), CHIP_NO_ERROR);
    EXPECT_EQ(p.GetSpake2pIterationCount(iterations), CHIP_NO_ERROR);
    EXPECT_EQ(p.GetSetupPasscode(passcode), CHIP_NO_ERROR);
    EXPECT_EQ(discriminator, 3840);
    EXPECT_EQ(iterations, 1000u);
    EXPECT_EQ(passcode, 20202021u);

    uint8_t buffer[128];
    MutableByteSpan salt_out(buffer);
    ASSERT_EQ(p.GetSpake2pSalt(salt_out), CHIP_NO_ERROR);
    EXPECT_EQ(Bytes(salt_out.begin(), salt_out.end()), salt);
    MutableByteSpan verifier_out(buffer);
    size_t verifier_length = 0;
    ASSERT_EQ(p.GetSpake2pVerifier(verifier_out, verifier_length), CHIP_NO_ERROR);
    EXPECT_EQ(verifier_length, 97u);
    EXPECT_EQ(Bytes(verifier_out.begin(), verifier_out.end()), verifier);
    // One byte short of the 97-byte verifier.
    MutableByteSpan short_out(buffer, 96);
    EXPECT_EQ(p.GetSpake2pVerifier(short_out, verifier_length), CHIP_ERROR_BUFFER_TOO_SMALL);

    // Manufacturing data: not changeable here.
    EXPECT_EQ(p.SetSetupPasscode(1), CHIP_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(p.SetSetupDiscriminator(1), CHIP_ERROR_NOT_IMPLEMENTED);
  });
}

TEST_F(MatterProviders, MissingAndMisSizedSetupRecordsAreErrorsNeverPartValues) {
  run_in_thread([this] {
    start_radio_and_settings();
    // Record 3 holds 3 bytes where 2 are expected.
    store(QuorHalCryptoKeyTypeMatterSetup, 3, le(3840, 3));  // one byte too many
    DeviceLayer::CommissionableDataProvider& p = *DeviceLayer::KVR::GetCommissionableDataProvider();
    uint16_t discriminator = 7;
    uint32_t passcode = 7;
    EXPECT_EQ(p.GetSetupDiscriminator(discriminator), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    // A length mismatch leaves the output untouched.
    EXPECT_EQ(discriminator, 7);
    // Record 4 was never stored.
    EXPECT_EQ(p.GetSetupPasscode(passcode), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    EXPECT_EQ(passcode, 7u);
  });
}

// The DAC key's public point, for checking signatures with mbedTLS.
bool verifies(const Bytes& private_key, const Bytes& message, const uint8_t (&raw)[64]) {
  // Derives the public point from the private scalar and checks raw as r and s, each 32 big-endian
  // bytes.
  mbedtls_ecp_group group;
  mbedtls_ecp_point q;
  mbedtls_mpi d, r, s;
  mbedtls_ecp_group_init(&group);
  mbedtls_ecp_point_init(&q);
  mbedtls_mpi_init(&d);
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&s);
  uint8_t hash[32];
  // The final 0 selects SHA-256 rather than SHA-224.
  mbedtls_sha256(message.data(), message.size(), hash, 0);
  int rc = mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1);
  if (rc == 0) rc = mbedtls_mpi_read_binary(&d, private_key.data(), private_key.size());
  if (rc == 0) rc = mbedtls_ecp_mul(&group, &q, &d, &group.G, nullptr, nullptr);
  if (rc == 0) rc = mbedtls_mpi_read_binary(&r, raw, 32);
  if (rc == 0) rc = mbedtls_mpi_read_binary(&s, raw + 32, 32);
  if (rc == 0) rc = mbedtls_ecdsa_verify(&group, hash, sizeof hash, &q, &r, &s);
  mbedtls_ecp_group_free(&group);
  mbedtls_ecp_point_free(&q);
  mbedtls_mpi_free(&d);
  mbedtls_mpi_free(&r);
  mbedtls_mpi_free(&s);
  // Any failing step, including a bad signature, yields false.
  return rc == 0;
}

// A valid P-256 scalar (well below the group order).
Bytes dac_key() {
  Bytes key = pattern(32, 0x11);
  // A first byte of 0x3A keeps the big-endian value below the P-256 order, whose first byte is
  // 0xFF.
  key[0] = 0x3A;
  return key;
}

// One radio start per process: each case is a test of its own.
class DacKeySigns : public MatterProviders, public ::testing::WithParamInterface<bool> {};

TEST_P(DacKeySigns, InTheEngineAndTheSignatureVerifies) {
  const bool wrap = GetParam();
  run_in_thread([this, wrap] {
    start_radio_and_settings();
    // The same key is stored plain or wrapped depending on the parameter.
    store(QuorHalCryptoKeyTypeMatterAttestation, 0, dac_key(), wrap);
    const Bytes message = text("NOCSR elements and the attestation challenge");
    // The signature comes back raw as r followed by s, not DER.
    uint8_t raw[64] = {};
    MutableByteSpan signature(raw);
    ASSERT_EQ(Credentials::KVR::GetDeviceAttestationCredentialsProvider()->SignWithDeviceAttestationKey(
                  ByteSpan(message.data(), message.size()), signature),
              CHIP_NO_ERROR);
    EXPECT_EQ(signature.size(), 64u);
    EXPECT_TRUE(verifies(dac_key(), message, raw));
  });
}
// The generator names the two cases Plain and Wrapped.
INSTANTIATE_TEST_SUITE_P(PlainOrWrapped, DacKeySigns, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Wrapped" : "Plain"; });

class DacKeyOfAnotherLength : public MatterProviders, public ::testing::WithParamInterface<size_t> {};

TEST_P(DacKeyOfAnotherLength, DoesNotSign) {
  const size_t length = GetParam();
  run_in_thread([this, length] {
    start_radio_and_settings();
    // A record one byte shorter or longer than a 32-byte scalar.
    store(QuorHalCryptoKeyTypeMatterAttestation, 0, pattern(length, 0x11));
    uint8_t raw[64] = {};
    MutableByteSpan signature(raw);
    const uint8_t message[1] = {1};
    EXPECT_EQ(Credentials::KVR::GetDeviceAttestationCredentialsProvider()->SignWithDeviceAttestationKey(
                  ByteSpan(message), signature),
              CHIP_ERROR_NOT_FOUND);
  });
}
// The two lengths are one below and one above 32.
INSTANTIATE_TEST_SUITE_P(Bytes, DacKeyOfAnotherLength, ::testing::Values(31u, 33u));

TEST_F(MatterProviders, CertificatesComeFromTheAttestationRecords) {
  run_in_thread([this] {
    start_radio_and_settings();
    const Bytes dac = pattern(480, 0x30), pai = pattern(460, 0x40);
    // Records 1 and 2 hold the DAC and the PAI certificate.
    store(QuorHalCryptoKeyTypeMatterAttestation, 1, dac);
    store(QuorHalCryptoKeyTypeMatterAttestation, 2, pai);
    auto* p = Credentials::KVR::GetDeviceAttestationCredentialsProvider();
    uint8_t buffer[600];
    MutableByteSpan out(buffer);
    ASSERT_EQ(p->GetDeviceAttestationCert(out), CHIP_NO_ERROR);
    EXPECT_EQ(Bytes(out.begin(), out.end()), dac);
    out = MutableByteSpan(buffer);
    ASSERT_EQ(p->GetProductAttestationIntermediateCert(out), CHIP_NO_ERROR);
    EXPECT_EQ(Bytes(out.begin(), out.end()), pai);
    // 100 bytes cannot hold the 480-byte DAC.
    out = MutableByteSpan(buffer, 100);
    EXPECT_EQ(p->GetDeviceAttestationCert(out), CHIP_ERROR_BUFFER_TOO_SMALL);
    out = MutableByteSpan(buffer);
    // No firmware information is kept: success with an empty span.
    EXPECT_EQ(p->GetFirmwareInformation(out), CHIP_NO_ERROR);
    EXPECT_EQ(out.size(), 0u);
  });
}

// Runs before any other test of this program sets a declaration: the
// provider is one instance for the whole process.
TEST_F(MatterProviders, TheDeclarationIsSetOnceAndAnEmptyOneIsNothing) {
  auto* p = Credentials::KVR::GetDeviceAttestationCredentialsProvider();
  uint8_t buffer[600];
  MutableByteSpan out(buffer);
  // No declaration has been set yet.
  EXPECT_EQ(p->GetCertificationDeclaration(out), CHIP_ERROR_INVALID_CASE_PARAMETER);
  const uint8_t empty[1] = {};
  // An empty declaration is accepted but stores nothing, so the next set still counts as the
  // first.
  EXPECT_EQ(p->SetCertificationDeclaration(empty, 0), CHIP_NO_ERROR);
  EXPECT_EQ(p->GetCertificationDeclaration(out), CHIP_ERROR_INVALID_CASE_PARAMETER);
  const Bytes first = pattern(236, 0x30), second = pattern(12, 0x99);
  EXPECT_EQ(p->SetCertificationDeclaration(first.data(), first.size()), CHIP_NO_ERROR);
  // Once a declaration is held, a later set is refused and the first one stays.
  EXPECT_EQ(p->SetCertificationDeclaration(second.data(), second.size()), CHIP_ERROR_INCORRECT_STATE);
  ASSERT_EQ(p->GetCertificationDeclaration(out), CHIP_NO_ERROR);
  EXPECT_EQ(Bytes(out.begin(), out.end()), first);
}

TEST_F(MatterProviders, InstanceInformationComesTerminatedAndTheHardwareVersionFromTheHost) {
  run_in_thread([this] {
    start_radio_and_settings();
    // Records 0, 1, 3, 7 and 8 give vendor, product, product name, serial number and date. Record
    // 2, the vendor name, is left out.
    store(QuorHalCryptoKeyTypeMatterDeviceInfo, 0, le(0xFFF1, 2));
    store(QuorHalCryptoKeyTypeMatterDeviceInfo, 1, le(0x8000, 2));
    store(QuorHalCryptoKeyTypeMatterDeviceInfo, 3, text("VUMO Bar"));
    store(QuorHalCryptoKeyTypeMatterDeviceInfo, 7, text("VB-000123"));
    // Year 0x07EA little-endian, which is 2026, then month 12 and day 16.
    store(QuorHalCryptoKeyTypeMatterDeviceInfo, 8, Bytes{0xEA, 0x07, 12, 16});
    DeviceLayer::KVR::DeviceInstanceInfoProviderImpl& p = *DeviceLayer::KVR::GetDeviceInstanceInfoProvider();

    uint16_t vendor = 0, product = 0, year = 0;
    uint8_t month = 0, day = 0;
    EXPECT_EQ(p.GetVendorId(vendor), CHIP_NO_ERROR);
    EXPECT_EQ(p.GetProductId(product), CHIP_NO_ERROR);
    EXPECT_EQ(vendor, 0xFFF1);
    EXPECT_EQ(product, 0x8000);
    EXPECT_EQ(p.GetManufacturingDate(year, month, day), CHIP_NO_ERROR);
    EXPECT_EQ(year, 2026);
    EXPECT_EQ(month, 12);
    EXPECT_EQ(day, 16);

    char name[33];
    std::memset(name, 'x', sizeof name);  // the terminator must come from the provider
    ASSERT_EQ(p.GetProductName(name, sizeof name), CHIP_NO_ERROR);
    EXPECT_STREQ(name, "VUMO Bar");
    char serial[9];  // nine characters and no room for the terminator
    EXPECT_EQ(p.GetSerialNumber(serial, sizeof serial), CHIP_ERROR_BUFFER_TOO_SMALL);
    // The vendor-name record is missing, so there is an error rather than an empty string.
    EXPECT_EQ(p.GetVendorName(name, sizeof name), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);

    uint16_t hardware = 0;
    char hardware_text[32];
    // Until the host sets it, the hardware version is not known.
    EXPECT_EQ(p.GetHardwareVersion(hardware), CHIP_ERROR_INCORRECT_STATE);
    EXPECT_EQ(p.GetHardwareVersionString(hardware_text, sizeof hardware_text), CHIP_ERROR_INCORRECT_STATE);
    p.SetHardwareVersion(3, "rev C of the main board");  // 23 characters: 19 are kept
    EXPECT_EQ(p.GetHardwareVersion(hardware), CHIP_NO_ERROR);
    EXPECT_EQ(hardware, 3);
    ASSERT_EQ(p.GetHardwareVersionString(hardware_text, sizeof hardware_text), CHIP_NO_ERROR);
    EXPECT_STREQ(hardware_text, "rev C of the main b");
    // A 6-byte buffer gives "rev C", five characters cut to fit, with success, unlike the serial
    // number.
    ASSERT_EQ(p.GetHardwareVersionString(hardware_text, 6), CHIP_NO_ERROR);
    EXPECT_STREQ(hardware_text, "rev C");
  });
}

TEST(MatterDeviceInfo, LocalesCalendarAndNoFixedLabels) {
  DeviceLayer::KVR::DeviceInfoProviderImpl provider;
  // Each iterator must be released after use.
  auto* locales = provider.IterateSupportedLocales();
  ASSERT_NE(locales, nullptr);
  std::vector<std::string> seen;
  CharSpan locale;
  while (locales->Next(locale)) seen.emplace_back(locale.data(), locale.size());
  locales->Release();
  // Three locales in this fixed order.
  EXPECT_EQ(seen, (std::vector<std::string>{"en-US", "zh-CN", "ru-RU"}));

  auto* calendars = provider.IterateSupportedCalendarTypes();
  DeviceLayer::DeviceInfoProvider::CalendarType type;
  ASSERT_TRUE(calendars->Next(type));
  EXPECT_EQ(type, DeviceLayer::DeviceInfoProvider::CalendarType::kGregorian);
  EXPECT_FALSE(calendars->Next(type));
  calendars->Release();

  // No fixed labels for any endpoint tried here.
  auto* fixed = provider.IterateFixedLabel(1);
  DeviceLayer::DeviceInfoProvider::LabelType label;
  EXPECT_EQ(fixed->Count(), 0u);
  EXPECT_FALSE(fixed->Next(label));
  fixed->Release();
}

// Flattens each label to "label=value".
std::vector<std::string> user_labels(DeviceLayer::DeviceInfoProvider& provider, EndpointId endpoint) {
  std::vector<std::string> out;
  auto* it = provider.IterateUserLabel(endpoint);
  DeviceLayer::DeviceInfoProvider::LabelType label;
  while (it->Next(label)) {
    out.push_back(std::string(label.label.data(), label.label.size()) + "=" +
                  std::string(label.value.data(), label.value.size()));
  }
  it->Release();
  return out;
}

TEST(MatterDeviceInfo, UserLabelsAreStoredPerEndpointCutTo16AndAShorterListLeavesNoneBehind) {
  TestPersistentStorageDelegate storage;
  DeviceLayer::KVR::DeviceInfoProviderImpl provider;
  provider.SetStorageDelegate(&storage);
  using Label = DeviceLayer::DeviceInfoProvider::LabelType;
  const Label three[] = {{CharSpanFromCString("room"), CharSpanFromCString("kitchen")},
                         {CharSpanFromCString("twenty-characters-xx"), CharSpanFromCString("v")},
                         {CharSpanFromCString("floor"), CharSpanFromCString("2")}};
  ASSERT_EQ(provider.SetUserLabelList(1, three, 3), CHIP_NO_ERROR);
  // The count is stored at g/userlbl/<endpoint> and each label at g/userlbl/<endpoint>/<index>.
  EXPECT_TRUE(storage.has("g/userlbl/1"));
  EXPECT_TRUE(storage.has("g/userlbl/1/2"));
  EXPECT_EQ(user_labels(provider, 1),
            (std::vector<std::string>{"room=kitchen", "twenty-character=v", "floor=2"}));
  // Labels are per endpoint: endpoint 0 has none.
  EXPECT_TRUE(user_labels(provider, 0).empty());

  // Shrinking to one label removes entries 1 and 2 rather than leaving them behind.
  ASSERT_EQ(provider.SetUserLabelList(1, three, 1), CHIP_NO_ERROR);
  EXPECT_EQ(user_labels(provider, 1), (std::vector<std::string>{"room=kitchen"}));
  EXPECT_FALSE(storage.has("g/userlbl/1/1"));
  EXPECT_FALSE(storage.has("g/userlbl/1/2"));

  // Clearing also removes entry 0.
  ASSERT_EQ(provider.ClearUserLabelList(1), CHIP_NO_ERROR);
  EXPECT_TRUE(user_labels(provider, 1).empty());
  EXPECT_FALSE(storage.has("g/userlbl/1/0"));
}

TEST(MatterDeviceInfo, ADamagedUserLabelEndsTheListWithoutACrash) {
  TestPersistentStorageDelegate storage;
  DeviceLayer::KVR::DeviceInfoProviderImpl provider;
  provider.SetStorageDelegate(&storage);
  using Label = DeviceLayer::DeviceInfoProvider::LabelType;
  const Label two[] = {{CharSpanFromCString("a"), CharSpanFromCString("1")},
                       {CharSpanFromCString("b"), CharSpanFromCString("2")}};
  ASSERT_EQ(provider.SetUserLabelList(2, two, 2), CHIP_NO_ERROR);
  const uint8_t garbage[] = {0x15, 0x2C, 0x00, 0x40};  // a string claiming 64 bytes that are not there
  ASSERT_EQ(storage.SyncSetKeyValue("g/userlbl/2/1", garbage, sizeof garbage), CHIP_NO_ERROR);
  // The damaged entry at index 1 ends the list; entry 0 is still returned.
  EXPECT_EQ(user_labels(provider, 2), (std::vector<std::string>{"a=1"}));
  const uint8_t short_count[] = {2, 0};
  // This two-byte count replaces the stored one, after which no labels are yielded at all.
  ASSERT_EQ(storage.SyncSetKeyValue("g/userlbl/2", short_count, sizeof short_count), CHIP_NO_ERROR);
  EXPECT_TRUE(user_labels(provider, 2).empty());
}

}  // namespace
