// The X.509 DER form of a Matter certificate.
#include <lib/support/CodeUtils.h>

#include <cstring>

#include "cert_internal.h"

namespace chip {
namespace Credentials {
namespace internal {
namespace {

using Der::Reader;
using Der::Writer;

// Object identifiers (their DER content bytes).
const uint8_t kOidEcdsaWithSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
// Public key algorithm and curve identifiers, compared exactly by DecodeCertX509 and written by
// PutSubjectPublicKeyInfo.
const uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const uint8_t kOidPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
// Extension identifiers that ReadExtensions maps to CertExtension kinds. Any other OID becomes
// kFuture.
const uint8_t kOidBasicConstraints[] = {0x55, 0x1D, 0x13};
const uint8_t kOidKeyUsage[] = {0x55, 0x1D, 0x0F};
const uint8_t kOidExtendedKeyUsage[] = {0x55, 0x1D, 0x25};
const uint8_t kOidSubjectKeyId[] = {0x55, 0x1D, 0x0E};
const uint8_t kOidAuthorityKeyId[] = {0x55, 0x1D, 0x23};
// id-kp (1.3.6.1.5.5.7.3) and the purpose's arc.
const uint8_t kOidKeyPurposePrefix[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03};
// X.520 attributes 2.5.4.n: n for DN tags 1..15; tag 16 is domainComponent.
const uint8_t kX520Arc[] = {3, 4, 5, 6, 7, 8, 10, 11, 12, 41, 42, 43, 44, 46, 65};
// Compared as a whole in ReadName. PutName writes it with an IA5String value.
const uint8_t kOidDomainComponent[] = {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19};
// Matter's attributes: 1.3.6.1.4.1.37244.1.n, n = tag - 16 (node id 1 .. CAT 6).
const uint8_t kOidMatterPrefix[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xA2, 0x7C, 0x01};

// DecodeCertX509 compares the [0] content with these bytes exactly, so a certificate with any
// other version value is refused.
const uint8_t kVersion3[] = {0x02, 0x01, 0x02};  // [0] { INTEGER 2 }
// The DER encoding of TRUE, used for both the critical flag and cA. It is the only BOOLEAN content
// the readers accept, because DER leaves out a FALSE default.
const uint8_t kCriticalTrue[] = {0xFF};
// sizeof counts the terminating NUL, so each use subtracts 1 to get the 15 characters.
const char kNoExpiry[] = "99991231235959Z";
constexpr uint32_t kSecondsPerDay = 86400;
// Matter times count seconds from 2000-01-01, while the calendar helpers count days from
// 1970-01-01. This constant converts between the two.
constexpr int64_t kDaysFrom1970To2000 = 10957;

// Byte-exact comparison; a length mismatch is false without reading the bytes.
bool SpanIs(ByteSpan span, const uint8_t* bytes, size_t size) {
  return span.size() == size && std::memcmp(span.data(), bytes, size) == 0;
}
template <size_t N>
bool SpanIs(ByteSpan span, const uint8_t (&bytes)[N]) {
  return SpanIs(span, bytes, N);
}

// ---- Calendar (proleptic Gregorian, days since 1970-01-01) ----

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Counts the year from March so the leap day falls last; January and February belong to the
  // previous year. Example for 2000-01-01: year becomes 1999, era 4, year_of_era 399, day_of_year
  // 306, day_of_era 146037, giving 4·146097 + 146037 − 719468 = 10957, the value of
  // kDaysFrom1970To2000.
  year -= month <= 2;
  // Rounds the era toward minus infinity for negative years. An era is 400 years, 146097 days.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Inverse of DaysFromCivil. Example: 10957 gives era 4, day_of_era 146037, year_of_era 399,
// day_of_year 306 and mp 10. That makes day 1, month 1 and year 399 + 1600 + 1 = 2000.
void CivilFromDays(int64_t days, unsigned& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  day = day_of_year - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<unsigned>(year_of_era + era * 400 + (month <= 2));
}

// Writes exactly count decimal digits, zero-padded, keeping only the low digits. For example,
// value 7 with count 2 gives "07".
void PutDigits(char* out, unsigned value, int count) {
  for (int i = count - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
}

// Seconds since 2000 as UTCTime (before 2050) or GeneralizedTime; a
// not-after of 0 is the "no expiry" GeneralizedTime.
void PutTime(Writer& writer, uint32_t seconds, bool not_after) {
  // Only a not-after of 0 is the no-expiry value; a not-before of 0 is 2000-01-01 midnight.
  if (not_after && seconds == 0) {
    writer.Put(Der::kGeneralizedTime, ByteSpan(reinterpret_cast<const uint8_t*>(kNoExpiry), sizeof(kNoExpiry) - 1));
    return;
  }
  unsigned year, month, day;
  // Example: seconds 86400 is day 10958, which is 2000-01-02, with second_of_day 0.
  CivilFromDays(kDaysFrom1970To2000 + seconds / kSecondsPerDay, year, month, day);
  const uint32_t second_of_day = seconds % kSecondsPerDay;
  char text[16];
  // Before 2050 the two-digit UTCTime form is used: 2000-01-01 midnight gives "000101000000Z", 13
  // bytes. From 2050 on the four-digit GeneralizedTime form is used: "20500101000000Z", 15 bytes.
  // text holds at most 15.
  const bool utc = year < 2050;
  int at = 0;
  if (utc) {
    PutDigits(text, year % 100, 2);
    at = 2;
  } else {
    PutDigits(text, year, 4);
    at = 4;
  }
  PutDigits(text + at, month, 2);
  PutDigits(text + at + 2, day, 2);
  PutDigits(text + at + 4, second_of_day / 3600, 2);
  PutDigits(text + at + 6, second_of_day / 60 % 60, 2);
  PutDigits(text + at + 8, second_of_day % 60, 2);
  text[at + 10] = 'Z';
  writer.Put(utc ? Der::kUtcTime : Der::kGeneralizedTime,
             ByteSpan(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(at + 11)));
}

// The caller has already checked the text length, so at + count stays inside text.
CHIP_ERROR ReadDigits(ByteSpan text, size_t at, size_t count, unsigned& value) {
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = text[at + i];
    UNSUPPORTED_UNLESS(c >= '0' && c <= '9');
    value = value * 10 + (c - '0');
  }
  return CHIP_NO_ERROR;
}

CHIP_ERROR ReadTime(Reader& reader, uint32_t& seconds) {
  ByteSpan text;
  // Any tag other than UTCTime is read as GeneralizedTime, so an unexpected tag fails inside Read.
  const bool utc = reader.PeekTag() == Der::kUtcTime;
  ReturnErrorOnFailure(reader.Read(utc ? Der::kUtcTime : Der::kGeneralizedTime, text));
  const size_t year_digits = utc ? 2 : 4;
  // Only the fixed forms PutTime writes are accepted: 13 bytes for UTCTime, 15 for
  // GeneralizedTime, ending in Z, with no fractions or offsets.
  UNSUPPORTED_UNLESS(text.size() == year_digits + 11 && text[year_digits + 10] == 'Z');
  // The no-expiry text maps back to 0 before the digit checks, since year 9999 would exceed the
  // 32-bit range checked below.
  if (!utc && SpanIs(text, reinterpret_cast<const uint8_t*>(kNoExpiry), sizeof(kNoExpiry) - 1)) {
    seconds = 0;
    return CHIP_NO_ERROR;
  }
  unsigned year, month, day, hour, minute, second;
  ReturnErrorOnFailure(ReadDigits(text, 0, year_digits, year));
  ReturnErrorOnFailure(ReadDigits(text, year_digits, 2, month));
  ReturnErrorOnFailure(ReadDigits(text, year_digits + 2, 2, day));
  ReturnErrorOnFailure(ReadDigits(text, year_digits + 4, 2, hour));
  ReturnErrorOnFailure(ReadDigits(text, year_digits + 6, 2, minute));
  ReturnErrorOnFailure(ReadDigits(text, year_digits + 8, 2, second));
  // Two-digit years 00–49 become 2000–2049 and 50–99 become 1950–1999; the latter are refused just
  // below.
  if (utc) year += year < 50 ? 2000 : 1900;
  // Matter's times start in 2000 and fit 32 bits of seconds.
  UNSUPPORTED_UNLESS(year >= 2000 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 &&
                     minute < 60 && second < 60);
  // Example: 2000-01-02T00:00:01Z gives (10958 − 10957)·86400 + 1 = 86401.
  const int64_t total = (DaysFromCivil(year, month, day) - kDaysFrom1970To2000) * kSecondsPerDay + hour * 3600 +
                        minute * 60 + second;
  // The upper bound falls in early 2136, about 136 years of seconds after 2000.
  UNSUPPORTED_UNLESS(total >= 0 && total <= static_cast<int64_t>(UINT32_MAX));
  seconds = static_cast<uint32_t>(total);
  return CHIP_NO_ERROR;
}

// ---- Names ----

void PutHex(char* out, uint64_t value, int digits) {
  // Upper-case digits only, matching what ParseHexId accepts. digits fixes the width, so 0x1 with
  // 8 digits becomes "00000001".
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = kHex[value & 0xF];
}

// CASE auth tags are 32-bit and take 8 hex digits; the other Matter ids take 16.
int MatterIdDigits(uint8_t tag) { return tag == kTag_MatterCASEAuthTag ? 8 : 16; }

// Each attribute gets its own SET holding one AttributeTypeAndValue, in dn order. That is the only
// shape ReadName accepts.
void PutName(Writer& writer, const ChipDN& dn) {
  const size_t name = writer.Begin(Der::kSequence);
  for (uint8_t i = 0; i < dn.count; ++i) {
    const ChipRDN& rdn = dn.rdn[i];
    const size_t set = writer.Begin(Der::kSet);
    const size_t attribute = writer.Begin(Der::kSequence);
    if (rdn.tag < kTag_DomainComponent) {
      // Tag n looks up kX520Arc[n − 1]; tag 1 gives arc 3 and the OID content 55 04 03.
      const uint8_t oid[] = {0x55, 0x04, kX520Arc[rdn.tag - 1]};
      writer.Put(Der::kObjectId, ByteSpan(oid));
      writer.Put(rdn.printable ? Der::kPrintableString : Der::kUtf8String,
                 ByteSpan(reinterpret_cast<const uint8_t*>(rdn.text.data()), rdn.text.size()));
    } else if (rdn.tag == kTag_DomainComponent) {
      writer.Put(Der::kObjectId, ByteSpan(kOidDomainComponent));
      writer.Put(Der::kIa5String, ByteSpan(reinterpret_cast<const uint8_t*>(rdn.text.data()), rdn.text.size()));
    } else {
      // The Matter OID is the prefix plus one final byte, tag − 16. The byte stays below 0x80, so
      // it is a complete OID arc by itself.
      uint8_t oid[sizeof(kOidMatterPrefix) + 1];
      std::memcpy(oid, kOidMatterPrefix, sizeof(kOidMatterPrefix));
      oid[sizeof(kOidMatterPrefix)] = static_cast<uint8_t>(rdn.tag - 16);
      writer.Put(Der::kObjectId, ByteSpan(oid));
      // Sized for the longest id, 16 digits; only MatterIdDigits of them are written.
      char hex[16];
      const int digits = MatterIdDigits(rdn.tag);
      PutHex(hex, rdn.value, digits);
      writer.Put(Der::kUtf8String, ByteSpan(reinterpret_cast<const uint8_t*>(hex), static_cast<size_t>(digits)));
    }
    writer.End(attribute);
    writer.End(set);
  }
  writer.End(name);
}

// Demands exactly digits characters from 0–9 or A–F. Sixteen digits fill the 64 bits of value
// without overflow. Example: "0000000A" gives 10.
CHIP_ERROR ParseHexId(ByteSpan text, int digits, uint64_t& value) {
  UNSUPPORTED_UNLESS(text.size() == static_cast<size_t>(digits));
  value = 0;
  for (uint8_t c : text) {
    unsigned nibble;
    if (c >= '0' && c <= '9') {
      nibble = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      nibble = c - 'A' + 10;
    } else {
      return CHIP_ERROR_UNSUPPORTED_CERT_FORMAT;  // lower case would not convert back to the same bytes
    }
    value = value << 4 | nibble;
  }
  return CHIP_NO_ERROR;
}

// Reads a Name SEQUENCE back into dn, one attribute per SET, in order. An empty SEQUENCE gives
// count 0.
CHIP_ERROR ReadName(Reader& outer, ChipDN& dn) {
  ByteSpan name;
  ReturnErrorOnFailure(outer.Read(Der::kSequence, name));
  dn = ChipDN();
  Reader sets(name);
  while (!sets.AtEnd()) {
    UNSUPPORTED_UNLESS(dn.count < kMaxCertDNAttributes);
    ByteSpan set, attribute, oid, value;
    ReturnErrorOnFailure(sets.Read(Der::kSet, set));
    Reader in_set(set);
    ReturnErrorOnFailure(in_set.Read(Der::kSequence, attribute));
    UNSUPPORTED_UNLESS(in_set.AtEnd());  // one attribute per set
    Reader fields(attribute);
    ReturnErrorOnFailure(fields.Read(Der::kObjectId, oid));
    // The value's tag is taken as found, then checked below against what its OID allows.
    const uint8_t value_tag = fields.PeekTag();
    ReturnErrorOnFailure(fields.Read(value_tag, value));
    // An empty value is refused, as DecodeDN refuses empty text.
    UNSUPPORTED_UNLESS(fields.AtEnd() && !value.empty());
    ChipRDN& rdn = dn.rdn[dn.count++];
    // A view into value, not a copy of the characters.
    const CharSpan text(reinterpret_cast<const char*>(value.data()), value.size());
    if (oid.size() == 3 && oid[0] == 0x55 && oid[1] == 0x04) {
      for (uint8_t i = 0; i < sizeof(kX520Arc); ++i) {
        // An unmatched arc leaves rdn.tag as it was after the DN was reset, and the next check
        // requires it to be nonzero.
        if (kX520Arc[i] == oid[2]) rdn.tag = static_cast<uint8_t>(i + 1);
      }
      // These attributes accept UTF8String or PrintableString. The choice is kept in rdn.printable
      // so PutName writes the same string type back.
      UNSUPPORTED_UNLESS(rdn.tag != 0 && (value_tag == Der::kUtf8String || value_tag == Der::kPrintableString));
      rdn.printable = value_tag == Der::kPrintableString;
      rdn.text = text;
    } else if (SpanIs(oid, kOidDomainComponent)) {
      // domainComponent is written only as IA5String, so no other string type is accepted.
      UNSUPPORTED_UNLESS(value_tag == Der::kIa5String);
      rdn.tag = kTag_DomainComponent;
      rdn.text = text;
    } else {
      // Anything else must be a Matter attribute: the prefix plus exactly one arc byte from 1 to
      // 6, with a UTF8String value of hex digits.
      UNSUPPORTED_UNLESS(oid.size() == sizeof(kOidMatterPrefix) + 1 &&
                         SpanIs(oid.SubSpan(0, sizeof(kOidMatterPrefix)), kOidMatterPrefix));
      const uint8_t arc = oid[sizeof(kOidMatterPrefix)];
      UNSUPPORTED_UNLESS(arc >= 1 && arc <= 6 && value_tag == Der::kUtf8String);
      rdn.tag = static_cast<uint8_t>(arc + 16);
      ReturnErrorOnFailure(ParseHexId(value, MatterIdDigits(rdn.tag), rdn.value));
    }
  }
  return CHIP_NO_ERROR;
}

// ---- Extensions ----

void PutKeyUsageBits(Writer& writer, uint16_t usage) {
  uint8_t bits[2] = {};
  for (unsigned i = 0; i < 9; ++i) {
    if (usage >> i & 1) bits[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  const size_t used = bits[1] != 0 ? 2 : (bits[0] != 0 ? 1 : 0);
  uint8_t unused = 0;
  if (used > 0) {
    while ((bits[used - 1] >> unused & 1) == 0) ++unused;
  }
  const size_t start = writer.Begin(Der::kBitString);
  writer.PutRaw(ByteSpan(&unused, 1));
  writer.PutRaw(ByteSpan(bits, used));
  writer.End(start);
}

// An Extension: its id, the critical flag when set, and the value that
// `put_value` writes inside the OCTET STRING.
template <typename PutValue>
void PutExtension(Writer& writer, ByteSpan oid, bool critical, PutValue put_value) {
  const size_t extension = writer.Begin(Der::kSequence);
  writer.Put(Der::kObjectId, oid);
  // A non-critical extension has no BOOLEAN at all, since DER leaves out the FALSE default.
  if (critical) writer.Put(Der::kBoolean, ByteSpan(kCriticalTrue));
  const size_t value = writer.Begin(Der::kOctetString);
  put_value();
  writer.End(value);
  writer.End(extension);
}

void PutExtensions(Writer& writer, const ChipCertificateData& cert) {
  // With no extensions the [3] wrapper is left out entirely. ReadExtensions treats the end of the
  // TBS at that point as no extensions.
  if (cert.extensionCount == 0) return;
  const size_t explicit3 = writer.Begin(Der::kContext3);
  const size_t list = writer.Begin(Der::kSequence);
  uint8_t future = 0;
  for (uint8_t i = 0; i < cert.extensionCount; ++i) {
    switch (cert.extensionOrder[i]) {
      case CertExtension::kBasicConstraints:
        // Always critical. cA appears only when true and pathLength only when it is set, the same
        // optional order ReadExtensionValue reads.
        PutExtension(writer, ByteSpan(kOidBasicConstraints), true, [&] {
          const size_t seq = writer.Begin(Der::kSequence);
          if (cert.isCA) writer.Put(Der::kBoolean, ByteSpan(kCriticalTrue));
          if (cert.hasPathLength) writer.PutUnsignedInteger(ByteSpan(&cert.pathLength, 1));
          writer.End(seq);
        });
        break;
      case CertExtension::kKeyUsage:
        PutExtension(writer, ByteSpan(kOidKeyUsage), true, [&] { PutKeyUsageBits(writer, cert.keyUsage); });
        break;
      case CertExtension::kExtendedKeyUsage:
        // Each purpose is the id-kp prefix plus its byte as the last arc, which is why both
        // decoders keep purposes below 0x80.
        PutExtension(writer, ByteSpan(kOidExtendedKeyUsage), true, [&] {
          const size_t seq = writer.Begin(Der::kSequence);
          for (uint8_t k = 0; k < cert.keyPurposeCount; ++k) {
            uint8_t oid[sizeof(kOidKeyPurposePrefix) + 1];
            std::memcpy(oid, kOidKeyPurposePrefix, sizeof(kOidKeyPurposePrefix));
            oid[sizeof(kOidKeyPurposePrefix)] = cert.keyPurposes[k];
            writer.Put(Der::kObjectId, ByteSpan(oid));
          }
          writer.End(seq);
        });
        break;
      case CertExtension::kSubjectKeyId:
        // Key identifiers are non-critical. The subject one is a bare OCTET STRING; the authority
        // one is a SEQUENCE holding only the [0] keyIdentifier.
        PutExtension(writer, ByteSpan(kOidSubjectKeyId), false,
                     [&] { writer.Put(Der::kOctetString, ByteSpan(cert.subjectKeyId)); });
        break;
      case CertExtension::kAuthorityKeyId:
        PutExtension(writer, ByteSpan(kOidAuthorityKeyId), false, [&] {
          const size_t seq = writer.Begin(Der::kSequence);
          writer.Put(Der::kContext0Raw, ByteSpan(cert.authorityKeyId));
          writer.End(seq);
        });
        break;
      case CertExtension::kFuture:
        // A kFuture entry is already a complete Extension, so it is copied byte for byte into the
        // list at its recorded position.
        writer.PutRaw(cert.futureExtensions[future++]);
        break;
    }
  }
  writer.End(list);
  writer.End(explicit3);
}

// The value must be exactly one element with the given tag, holding kKeyIdentifierLength bytes and
// nothing after it.
CHIP_ERROR ReadKeyId(ByteSpan value, uint8_t tag, uint8_t (&id)[kKeyIdentifierLength]) {
  Reader reader(value);
  ByteSpan bytes;
  ReturnErrorOnFailure(reader.Read(tag, bytes));
  UNSUPPORTED_UNLESS(reader.AtEnd() && bytes.size() == kKeyIdentifierLength);
  std::memcpy(id, bytes.data(), kKeyIdentifierLength);
  return CHIP_NO_ERROR;
}

// Parses one known extension's OCTET STRING content into cert. Every case must consume the whole
// value, checked either at the end or inside ReadKeyId.
CHIP_ERROR ReadExtensionValue(CertExtension kind, ByteSpan value, ChipCertificateData& cert) {
  Reader reader(value);
  ByteSpan content;
  switch (kind) {
    case CertExtension::kBasicConstraints: {
      ReturnErrorOnFailure(reader.Read(Der::kSequence, content));
      Reader fields(content);
      // Optional cA and pathLength must come in this order; anything left over fails the AtEnd
      // check.
      if (fields.PeekTag() == Der::kBoolean) {
        ByteSpan flag;
        ReturnErrorOnFailure(fields.Read(Der::kBoolean, flag));
        UNSUPPORTED_UNLESS(SpanIs(flag, kCriticalTrue));  // DER leaves out a false cA
        cert.isCA = true;
      }
      if (fields.PeekTag() == Der::kInteger) {
        ByteSpan number;
        ReturnErrorOnFailure(fields.Read(Der::kInteger, number));
        // The path length is kept in one byte.
        ReturnErrorOnFailure(Der::ReadUnsignedInteger(number, &cert.pathLength, 1));
        cert.hasPathLength = true;
      }
      UNSUPPORTED_UNLESS(fields.AtEnd());
      break;
    }
    case CertExtension::kKeyUsage: {
      ReturnErrorOnFailure(reader.Read(Der::kBitString, content));
      // The content is the unused-bit count (0 to 7) and at most two data bytes, enough for nine
      // usage bits.
      UNSUPPORTED_UNLESS(content.size() >= 1 && content.size() <= 3 && content[0] <= 7);
      for (size_t i = 1; i < content.size(); ++i) {
        for (unsigned bit = 0; bit < 8; ++bit) {
          // Inverse of PutKeyUsageBits: data bit (i − 1)·8 + bit, counted from the most
          // significant end, sets that usage bit. Content 07 80 gives 0x0001.
          if (content[i] & (0x80 >> bit)) cert.keyUsage = static_cast<uint16_t>(cert.keyUsage | 1u << ((i - 1) * 8 + bit));
        }
      }
      UNSUPPORTED_UNLESS(cert.keyUsage <= 0x1FF);
      break;
    }
    case CertExtension::kExtendedKeyUsage: {
      ReturnErrorOnFailure(reader.Read(Der::kSequence, content));
      Reader purposes(content);
      while (!purposes.AtEnd()) {
        ByteSpan oid;
        ReturnErrorOnFailure(purposes.Read(Der::kObjectId, oid));
        // Each purpose must be the id-kp prefix plus one final byte, and no more than
        // kMaxExtendedKeyUsages are kept.
        UNSUPPORTED_UNLESS(cert.keyPurposeCount < kMaxExtendedKeyUsages &&
                           oid.size() == sizeof(kOidKeyPurposePrefix) + 1 &&
                           SpanIs(oid.SubSpan(0, sizeof(kOidKeyPurposePrefix)), kOidKeyPurposePrefix));
        const uint8_t purpose = oid[sizeof(kOidKeyPurposePrefix)];
        UNSUPPORTED_UNLESS(purpose >= 1 && purpose < 0x80);
        cert.keyPurposes[cert.keyPurposeCount++] = purpose;
      }
      break;
    }
    case CertExtension::kSubjectKeyId:
      return ReadKeyId(value, Der::kOctetString, cert.subjectKeyId);
    case CertExtension::kAuthorityKeyId:
      // The authority key identifier SEQUENCE may hold only the [0] field; ReadKeyId checks
      // nothing follows it.
      ReturnErrorOnFailure(reader.Read(Der::kSequence, content));
      return ReadKeyId(content, Der::kContext0Raw, cert.authorityKeyId);
    case CertExtension::kFuture:
      break;
  }
  UNSUPPORTED_UNLESS(reader.AtEnd());
  return CHIP_NO_ERROR;
}

// Extensions are optional: if the TBS ends here there are none. Otherwise [3] must hold exactly
// one SEQUENCE of Extensions, read in order, with unknown OIDs kept as raw kFuture entries.
CHIP_ERROR ReadExtensions(Reader& tbs, ChipCertificateData& cert) {
  if (tbs.AtEnd()) return CHIP_NO_ERROR;
  ByteSpan explicit3, list;
  ReturnErrorOnFailure(tbs.Read(Der::kContext3, explicit3));
  Reader outer(explicit3);
  ReturnErrorOnFailure(outer.Read(Der::kSequence, list));
  UNSUPPORTED_UNLESS(outer.AtEnd());
  Reader extensions(list);
  while (!extensions.AtEnd()) {
    UNSUPPORTED_UNLESS(cert.extensionCount < sizeof(cert.extensionOrder));
    ByteSpan extension, whole, oid, value;
    // whole keeps the Extension including its header, the form stored for kFuture and written back
    // by PutExtensions.
    ReturnErrorOnFailure(extensions.Read(Der::kSequence, extension, &whole));
    Reader fields(extension);
    ReturnErrorOnFailure(fields.Read(Der::kObjectId, oid));
    bool critical = false;
    if (fields.PeekTag() == Der::kBoolean) {
      ByteSpan flag;
      ReturnErrorOnFailure(fields.Read(Der::kBoolean, flag));
      // Only TRUE may appear, because DER leaves out the FALSE default.
      UNSUPPORTED_UNLESS(SpanIs(flag, kCriticalTrue));
      critical = true;
    }
    ReturnErrorOnFailure(fields.Read(Der::kOctetString, value));
    UNSUPPORTED_UNLESS(fields.AtEnd());
    // Any OID not matched below stays kFuture.
    CertExtension kind = CertExtension::kFuture;
    bool must_be_critical = false;
    if (SpanIs(oid, kOidBasicConstraints)) {
      kind = CertExtension::kBasicConstraints;
      must_be_critical = true;
    } else if (SpanIs(oid, kOidKeyUsage)) {
      kind = CertExtension::kKeyUsage;
      must_be_critical = true;
    } else if (SpanIs(oid, kOidExtendedKeyUsage)) {
      kind = CertExtension::kExtendedKeyUsage;
      must_be_critical = true;
    } else if (SpanIs(oid, kOidSubjectKeyId)) {
      kind = CertExtension::kSubjectKeyId;
    } else if (SpanIs(oid, kOidAuthorityKeyId)) {
      kind = CertExtension::kAuthorityKeyId;
    }
    if (kind == CertExtension::kFuture) {
      UNSUPPORTED_UNLESS(cert.futureExtensionCount < kMaxFutureExtensions);
      cert.futureExtensions[cert.futureExtensionCount++] = whole;
    } else {
      // Matter's form fixes each known extension's criticality.
      UNSUPPORTED_UNLESS(critical == must_be_critical && !cert.Has(kind));
      // The value is parsed only after the OID, criticality and uniqueness checks have passed.
      ReturnErrorOnFailure(ReadExtensionValue(kind, value, cert));
    }
    // Recorded for every kind so re-encoding keeps the original order of known and future
    // extensions.
    cert.extensionOrder[cert.extensionCount++] = kind;
  }
  return CHIP_NO_ERROR;
}

// A signature AlgorithmIdentifier with no parameters, written both inside the TBS and after it.
void PutSignatureAlgorithm(Writer& writer) {
  const size_t seq = writer.Begin(Der::kSequence);
  writer.Put(Der::kObjectId, ByteSpan(kOidEcdsaWithSha256));
  writer.End(seq);
}

// Used for both the TBS field and the outer algorithm. Each must be exactly this OID with nothing
// after it.
CHIP_ERROR ReadSignatureAlgorithm(Reader& reader) {
  ByteSpan algorithm, oid;
  ReturnErrorOnFailure(reader.Read(Der::kSequence, algorithm));
  Reader fields(algorithm);
  ReturnErrorOnFailure(fields.Read(Der::kObjectId, oid));
  // No parameters: ecdsa-with-SHA256 has none (a NULL is not Matter's form).
  UNSUPPORTED_UNLESS(SpanIs(oid, kOidEcdsaWithSha256) && fields.AtEnd());
  return CHIP_NO_ERROR;
}

}  // namespace

// The SubjectPublicKeyInfo: algorithm and curve OIDs, then a BIT STRING holding a zero unused-bit
// count followed by the point bytes.
void PutSubjectPublicKeyInfo(Writer& writer, const Crypto::P256PublicKey& key) {
  const size_t spki = writer.Begin(Der::kSequence);
  const size_t algorithm = writer.Begin(Der::kSequence);
  writer.Put(Der::kObjectId, ByteSpan(kOidEcPublicKey));
  writer.Put(Der::kObjectId, ByteSpan(kOidPrime256v1));
  writer.End(algorithm);
  const size_t bits = writer.Begin(Der::kBitString);
  const uint8_t no_unused_bits = 0;
  writer.PutRaw(ByteSpan(&no_unused_bits, 1));
  writer.PutRaw(key.Span());
  writer.End(bits);
  writer.End(spki);
}

// r and s are the two kP256_FE_Length halves of the raw signature. Each is written as an unsigned
// INTEGER inside a SEQUENCE within the BIT STRING.
void PutSignature(Writer& writer, const Crypto::P256ECDSASignature& raw) {
  PutSignatureAlgorithm(writer);
  const size_t bits = writer.Begin(Der::kBitString);
  const uint8_t no_unused_bits = 0;
  writer.PutRaw(ByteSpan(&no_unused_bits, 1));
  const size_t signature = writer.Begin(Der::kSequence);
  writer.PutUnsignedInteger(ByteSpan(raw.ConstBytes(), Crypto::kP256_FE_Length));
  writer.PutUnsignedInteger(ByteSpan(raw.ConstBytes() + Crypto::kP256_FE_Length, Crypto::kP256_FE_Length));
  writer.End(signature);
  writer.End(bits);
}

// Writes the TBS fields in the order DecodeCertX509 reads them. The version is always v3, and the
// extensions block is left out when there are none.
void EncodeX509TBS(const ChipCertificateData& cert, Writer& writer) {
  const size_t tbs = writer.Begin(Der::kSequence);
  writer.Put(Der::kContext0, ByteSpan(kVersion3));
  writer.Put(Der::kInteger, cert.serialNumber);
  PutSignatureAlgorithm(writer);
  PutName(writer, cert.issuer);
  const size_t validity = writer.Begin(Der::kSequence);
  PutTime(writer, cert.notBefore, false);
  PutTime(writer, cert.notAfter, true);
  writer.End(validity);
  PutName(writer, cert.subject);
  PutSubjectPublicKeyInfo(writer, cert.publicKey);
  PutExtensions(writer, cert);
  writer.End(tbs);
}

// Writer calls are not checked one by one. writer.Error() is checked once after the whole
// certificate, and only then is der shrunk to the bytes written.
CHIP_ERROR EncodeCertX509(const ChipCertificateData& cert, MutableByteSpan& der) {
  Writer writer(der.data(), der.size());
  const size_t certificate = writer.Begin(Der::kSequence);
  EncodeX509TBS(cert, writer);
  PutSignature(writer, cert.signature);
  writer.End(certificate);
  ReturnErrorOnFailure(writer.Error());
  der.reduce_size(writer.Length());
  return CHIP_NO_ERROR;
}

// Resets cert, then walks Certificate, TBS, signature algorithm and signature value in order,
// requiring every level to be used up. Anything outside Matter's fixed choices gives
// CHIP_ERROR_UNSUPPORTED_CERT_FORMAT.
CHIP_ERROR DecodeCertX509(ByteSpan der, ChipCertificateData& cert) {
  cert = ChipCertificateData();
  Reader top(der);
  ByteSpan certificate, tbs, content;
  ReturnErrorOnFailure(top.Read(Der::kSequence, certificate));
  UNSUPPORTED_UNLESS(top.AtEnd());
  Reader parts(certificate);
  ReturnErrorOnFailure(parts.Read(Der::kSequence, tbs));

  Reader fields(tbs);
  ReturnErrorOnFailure(fields.Read(Der::kContext0, content));
  UNSUPPORTED_UNLESS(SpanIs(content, kVersion3));
  // The serial number keeps its INTEGER content bytes as read and must be non-empty and within
  // kMaxCertSerialNumberLength.
  ReturnErrorOnFailure(fields.Read(Der::kInteger, cert.serialNumber));
  UNSUPPORTED_UNLESS(!cert.serialNumber.empty() && cert.serialNumber.size() <= kMaxCertSerialNumberLength);
  ReturnErrorOnFailure(ReadSignatureAlgorithm(fields));
  ReturnErrorOnFailure(ReadName(fields, cert.issuer));
  ByteSpan validity;
  ReturnErrorOnFailure(fields.Read(Der::kSequence, validity));
  Reader times(validity);
  // Both times use ReadTime, so a not-after in the no-expiry form becomes 0.
  ReturnErrorOnFailure(ReadTime(times, cert.notBefore));
  ReturnErrorOnFailure(ReadTime(times, cert.notAfter));
  UNSUPPORTED_UNLESS(times.AtEnd());
  ReturnErrorOnFailure(ReadName(fields, cert.subject));
  ByteSpan spki, algorithm, oid, key;
  ReturnErrorOnFailure(fields.Read(Der::kSequence, spki));
  Reader spki_fields(spki);
  ReturnErrorOnFailure(spki_fields.Read(Der::kSequence, algorithm));
  Reader algorithm_fields(algorithm);
  ReturnErrorOnFailure(algorithm_fields.Read(Der::kObjectId, oid));
  UNSUPPORTED_UNLESS(SpanIs(oid, kOidEcPublicKey));
  ReturnErrorOnFailure(algorithm_fields.Read(Der::kObjectId, oid));
  UNSUPPORTED_UNLESS(SpanIs(oid, kOidPrime256v1) && algorithm_fields.AtEnd());
  ReturnErrorOnFailure(spki_fields.Read(Der::kBitString, key));
  // The BIT STRING holds a zero unused-bit count, then the uncompressed point starting 0x04.
  // SubSpan(1, ...) drops the count byte.
  UNSUPPORTED_UNLESS(spki_fields.AtEnd() && key.size() == 1 + Crypto::kP256_PublicKey_Length && key[0] == 0 &&
                     key[1] == 0x04);
  cert.publicKey = Crypto::P256PublicKey(key.SubSpan(1, Crypto::kP256_PublicKey_Length));
  // May read nothing, leaving extensionCount 0; the following AtEnd refuses any other trailing TBS
  // field.
  ReturnErrorOnFailure(ReadExtensions(fields, cert));
  UNSUPPORTED_UNLESS(fields.AtEnd());

  // The outer algorithm must also be ecdsa-with-SHA256 without parameters.
  ReturnErrorOnFailure(ReadSignatureAlgorithm(parts));
  ByteSpan bits, signature, r, s;
  ReturnErrorOnFailure(parts.Read(Der::kBitString, bits));
  // The signature BIT STRING needs a zero unused-bit count and at least one content byte after it.
  UNSUPPORTED_UNLESS(parts.AtEnd() && bits.size() > 1 && bits[0] == 0);
  Reader signature_outer(bits.SubSpan(1, bits.size() - 1));
  ReturnErrorOnFailure(signature_outer.Read(Der::kSequence, signature));
  UNSUPPORTED_UNLESS(signature_outer.AtEnd());
  Reader integers(signature);
  ReturnErrorOnFailure(integers.Read(Der::kInteger, r));
  ReturnErrorOnFailure(integers.Read(Der::kInteger, s));
  UNSUPPORTED_UNLESS(integers.AtEnd());
  // r and s go into the two fixed-width halves of the raw signature, each read at kP256_FE_Length
  // bytes.
  ReturnErrorOnFailure(Der::ReadUnsignedInteger(r, cert.signature.Bytes(), Crypto::kP256_FE_Length));
  ReturnErrorOnFailure(
      Der::ReadUnsignedInteger(s, cert.signature.Bytes() + Crypto::kP256_FE_Length, Crypto::kP256_FE_Length));
  return cert.signature.SetLength(Crypto::kP256_ECDSA_Signature_Length_Raw);
}

}  // namespace internal
}  // namespace Credentials
}  // namespace chip
