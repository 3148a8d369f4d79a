// The node's DNS-SD advertising as a controller sees it: what it asks
// (pointers by service type and subtype, then service and address records)
// and what it gets, announcements and goodbyes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dns_test_reader.h"
#include "dnssd_advertiser.h"
#include "test_nodes.h"

namespace {

using namespace chip::Dnssd;
using dnssd_test::decode;
using dnssd_test::query;
using Bytes = std::vector<uint8_t>;

// DNS record type numbers as written in questions and records; ANY asks for every type the name
// has.
constexpr uint16_t PTR = 12, TXT = 16, AAAA = 28, SRV = 33, ANY = 255, A = 1;
const std::string kInstance = "0123456789ABCDEF._matterc._udp.local";
// The six MAC bytes that set_test_host passes to set_host, in upper-case hex, followed by 0000;
// the first test checks host_name() against it.
const std::string kHost = "02000001E59F0000.local";
// kTestAddresses lists the link-local address first and the ULA second, and the answers are
// expected in that order.
const uint8_t* const kLinkLocal = dnssd_test::kTestAddresses[0];
const uint8_t* const kUla = dnssd_test::kTestAddresses[1];

// Each test gets a fresh Advertiser with the test host and both addresses set, but no service is
// advertised until the test calls an advertise_ method.
struct Advertising : testing::Test {
  Advertiser advertiser;
  void SetUp() override { dnssd_test::set_test_host(advertiser); }
  CommissionableNode light() const { return dnssd_test::test_light(); }
  // Hands q to the advertiser as if it arrived from `port` and decodes the reply. The default mDNS
  // port makes the asker a multicast one. A zero-length reply becomes an empty Message rather than
  // nullopt, so tests of silence can read ->records.empty() directly.
  std::optional<dnssd_test::Message> ask(const Bytes& q, uint16_t port = kMdnsPort) {
    Bytes out(kMaxMessageBytes);
    // respond returns the number of bytes it wrote, or 0 for no reply, and the resize keeps
    // exactly those bytes.
    out.resize(advertiser.respond(q.data(), q.size(), port, out.data(), out.size()));
    if (out.empty()) return dnssd_test::Message{};
    return decode(out);
  }
};

TEST_F(Advertising, DiscoveryByDiscriminatorGetsTheServiceAndAddressesInOneAnswer) {
  ASSERT_TRUE(advertiser.advertise_commissionable(light()));
  EXPECT_STREQ(advertiser.host_name(), kHost.c_str());
  // What a controller looking for discriminator 3840 sends.
  const auto m = ask(query({{"_matterc._udp.local", PTR}, {"_L3840._sub._matterc._udp.local", PTR}}));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->header.id, 0);
  EXPECT_EQ(m->header.flags, 0x8400) << "an authoritative response";
  EXPECT_TRUE(m->questions.empty()) << "a multicast answer repeats no question";
  // Both questions are answered in the answer section: the pointer under the service type and the
  // pointer under the _L3840 subtype. The SRV, TXT and address records go in the additional
  // section.
  EXPECT_EQ(m->header.answers, 2);
  const auto ptrs = m->find("_L3840._sub._matterc._udp.local", PTR);
  ASSERT_EQ(ptrs.size(), 1u);
  EXPECT_EQ(ptrs[0].target, kInstance);
  // Pointer records carry kOtherRecordTtl, while the SRV record below carries kHostRecordTtl.
  EXPECT_EQ(ptrs[0].ttl, kOtherRecordTtl);
  const auto srv = m->find(kInstance, SRV);
  ASSERT_EQ(srv.size(), 1u);
  EXPECT_EQ(srv[0].section, "additional");
  EXPECT_EQ(srv[0].port, 5540);
  EXPECT_EQ(srv[0].target, kHost);
  EXPECT_EQ(srv[0].ttl, kHostRecordTtl);
  const auto txt = m->find(kInstance, TXT);
  ASSERT_EQ(txt.size(), 1u);
  // Each value is traced from test_light. D is discriminator 3840, CM is commissioning_mode 1, VP
  // is vendor 0xFFF1 (65521) and product 0x8000 (32768) joined by '+', DT is device_type 256, DN
  // is device_name and PH is pairing_hint 33.
  EXPECT_EQ(txt[0].strings,
            (std::vector<std::string>{"D=3840", "CM=1", "VP=65521+32768", "DT=256", "DN=VUMO Bar", "PH=33"}));
  const auto addresses = m->find(kHost, AAAA);
  ASSERT_EQ(addresses.size(), 2u);
  // The addresses come out in the order set_addresses was given them.
  EXPECT_EQ(addresses[0].address, Bytes(kLinkLocal, kLinkLocal + 16));
  EXPECT_EQ(addresses[1].address, Bytes(kUla, kUla + 16));
  // Six records: two PTRs, one SRV, one TXT and two AAAA. Both questions lead to the same
  // instance, yet nothing is repeated.
  EXPECT_EQ(m->records.size(), 6u) << "each record once";
}

TEST_F(Advertising, EachNameAndTypeGetsItsOwnRecordsAndOthersNothing) {
  ASSERT_TRUE(advertiser.advertise_commissionable(light()));
  struct Case {
    std::string name;
    uint16_t type;
    std::vector<std::pair<std::string, uint16_t>> answers;  // (name, type) in the answer section
  };
  // _V65521 and _T256 match the light's vendor id and device type. The upper-case type name is
  // still answered, under the lower-case owner name. The host has no IPv4 address, so the A
  // question gets nothing. _L3841 is one off the discriminator, and neither an SRV question on a
  // service type nor the operational type gets an answer while only the commissionable service is
  // advertised.
  const Case cases[] = {
      {"_S15._sub._matterc._udp.local", PTR, {{"_S15._sub._matterc._udp.local", PTR}}},
      {"_V65521._sub._matterc._udp.local", PTR, {{"_V65521._sub._matterc._udp.local", PTR}}},
      {"_T256._sub._matterc._udp.local", PTR, {{"_T256._sub._matterc._udp.local", PTR}}},
      {"_CM._sub._matterc._udp.local", PTR, {{"_CM._sub._matterc._udp.local", PTR}}},
      {"_MATTERC._UDP.LOCAL", PTR, {{"_matterc._udp.local", PTR}}},
      {kInstance, SRV, {{kInstance, SRV}}},
      {kInstance, TXT, {{kInstance, TXT}}},
      {kInstance, ANY, {{kInstance, SRV}, {kInstance, TXT}}},
      {kHost, AAAA, {{kHost, AAAA}, {kHost, AAAA}}},
      {kHost, A, {}},
      {"_L3841._sub._matterc._udp.local", PTR, {}},
      {"_matter._tcp.local", PTR, {}},
      {"_matterc._udp.local", SRV, {}},
  };
  // Each case is asked on its own, and only answer-section records are compared, so additional
  // records cannot change the outcome.
  for (const Case& c : cases) {
    const auto m = ask(query({{c.name, c.type}}));
    ASSERT_TRUE(m.has_value()) << c.name;
    std::vector<std::pair<std::string, uint16_t>> answers;
    for (const auto& r : m->records) {
      if (r.section == "answer") answers.emplace_back(r.name, r.type);
    }
    EXPECT_EQ(answers, c.answers) << c.name << " " << c.type;
  }
  // The list of service types and subtypes.
  const auto m = ask(query({{"_services._dns-sd._udp.local", PTR}}));
  ASSERT_TRUE(m.has_value());
  std::vector<std::string> targets;
  for (const auto& r : m->find("_services._dns-sd._udp.local", PTR)) targets.push_back(r.target);
  // The service type comes first, then the subtypes in the order _L, _S, _V, _T, _CM.
  EXPECT_EQ(targets, (std::vector<std::string>{"_matterc._udp.local", "_L3840._sub._matterc._udp.local",
                                               "_S15._sub._matterc._udp.local", "_V65521._sub._matterc._udp.local",
                                               "_T256._sub._matterc._udp.local", "_CM._sub._matterc._udp.local"}));
}

TEST_F(Advertising, KnownAnswersAreLeftOutWhileFreshEnough) {
  ASSERT_TRUE(advertiser.advertise_commissionable(light()));
  // The third value is the TTL the asker still holds for that pointer. The advertiser leaves its
  // PTR out when that TTL is above half its own, so for both expectations to hold, half the PTR's
  // lifetime must lie between 2000 and 3000 seconds.
  const auto fresh = ask(query({{"_matterc._udp.local", PTR}}, {{"_matterc._udp.local", kInstance, 3000}}));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(fresh->records.empty()) << "the asker holds it for more than half its lifetime";
  const auto stale = ask(query({{"_matterc._udp.local", PTR}}, {{"_matterc._udp.local", kInstance, 2000}}));
  ASSERT_TRUE(stale.has_value());
  EXPECT_EQ(stale->find("_matterc._udp.local", PTR).size(), 1u);
  // A known answer suppresses only a record with the same name and target, so a full TTL of 4500
  // held for another instance changes nothing.
  const auto other = ask(query({{"_matterc._udp.local", PTR}}, {{"_matterc._udp.local", "X._matterc._udp.local", 4500}}));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->find("_matterc._udp.local", PTR).size(), 1u) << "another instance is not ours";
}

TEST_F(Advertising, AOneShotQueryGetsItsIdItsQuestionAndShortLifetimesBack) {
  ASSERT_TRUE(advertiser.advertise_commissionable(light()));
  // A source port other than kMdnsPort marks a one-shot asker. It gets its id 0x1234 and its
  // question echoed back, unlike the multicast case, where the id is 0 and no question is
  // repeated.
  const auto m = ask(query({{kInstance, SRV}}, {}, 0x1234), 49152);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->header.id, 0x1234);
  ASSERT_EQ(m->questions.size(), 1u);
  EXPECT_EQ(m->questions[0].first, kInstance);
  for (const auto& r : m->records) {
    EXPECT_LE(r.ttl, kLegacyTtl) << r.name;
    EXPECT_EQ(r.klass, kClassIn) << r.name << ": no cache flush for a one-shot asker";
  }
  EXPECT_EQ(m->find(kInstance, SRV).size(), 1u);
}

TEST_F(Advertising, NothingIsSaidWhenNotAdvertisingOrForResponsesAndMalformedQueries) {
  // Before any advertise call, ask maps the zero-length reply to an empty Message, so the -> here
  // reads an empty record list.
  EXPECT_TRUE(ask(query({{"_matterc._udp.local", PTR}}))->records.empty());
  EXPECT_TRUE(ask(query({{kHost, AAAA}}))->records.empty()) << "no service, no host";
  ASSERT_TRUE(advertiser.advertise_commissionable(light()));
  Bytes response = query({{"_matterc._udp.local", PTR}});
  response[2] = 0x84;  // QR: someone else's answer
  Bytes out(kMaxMessageBytes);
  EXPECT_EQ(advertiser.respond(response.data(), response.size(), kMdnsPort, out.data(), out.size()), 0u);
  Bytes cut = query({{"_matterc._udp.local", PTR}});
  // Dropping the last three bytes leaves the question's type and class incomplete, and a cut
  // question gets no reply at all, not a partial one.
  cut.resize(cut.size() - 3);
  EXPECT_EQ(advertiser.respond(cut.data(), cut.size(), kMdnsPort, out.data(), out.size()), 0u);
  // Five bytes is shorter than the 12-byte DNS header.
  EXPECT_EQ(advertiser.respond(cut.data(), 5, kMdnsPort, out.data(), out.size()), 0u);
  // Bad services are refused.
  CommissionableNode bad = light();
  std::strcpy(bad.instance, "0123456789abcdef");
  EXPECT_FALSE(advertiser.advertise_commissionable(bad)) << "lower-case hex";
  bad = light();
  // 4096, one past 4095, is refused, while 3840 was accepted.
  bad.discriminator = 4096;
  EXPECT_FALSE(advertiser.advertise_commissionable(bad));
}

TEST_F(Advertising, OperationalServiceNameSubtypeAndGoodbyes) {
  // For an OperationalNode {first, second, port}, the instance name is both 64-bit values as 16
  // upper-case hex digits joined by '-', and the _I subtype uses the first value alone.
  const OperationalNode first{0x1E22A1117A567DD6ull, 1, kMatterPort};
  const OperationalNode second{0x0000000000000ABCull, 0x1122334455667788ull, kMatterPort};
  ASSERT_TRUE(advertiser.advertise_operational(first));
  ASSERT_TRUE(advertiser.advertise_operational(second));
  const std::string name = "1E22A1117A567DD6-0000000000000001._matter._tcp.local";
  const auto m = ask(query({{"_I1E22A1117A567DD6._sub._matter._tcp.local", PTR}}));
  ASSERT_TRUE(m.has_value());
  const auto ptr = m->find("_I1E22A1117A567DD6._sub._matter._tcp.local", PTR);
  ASSERT_EQ(ptr.size(), 1u);
  EXPECT_EQ(ptr[0].target, name);
  ASSERT_EQ(m->find(name, SRV).size(), 1u);
  // An operational TXT record holds a single empty string.
  EXPECT_EQ(m->find(name, TXT)[0].strings, (std::vector<std::string>{""}));
  // find with a name alone matches any type. A subtype question for one fabric brings back nothing
  // of the other.
  EXPECT_EQ(m->find("0000000000000ABC-1122334455667788._matter._tcp.local").size(), 0u) << "only the fabric asked";
  const auto both = ask(query({{"_matter._tcp.local", PTR}}));
  EXPECT_EQ(both->find("_matter._tcp.local", PTR).size(), 2u);
  const auto types = ask(query({{"_services._dns-sd._udp.local", PTR}}));
  size_t type_pointers = 0;
  // The comparison adds 0 or 1, so this counts the pointers whose target is the operational type.
  for (const auto& r : types->find("_services._dns-sd._udp.local", PTR)) type_pointers += r.target == "_matter._tcp.local";
  EXPECT_EQ(type_pointers, 1u) << "one pointer to the type for two instances";

  // The first fabric goes: its goodbye has every record of its own at TTL
  // 0, and keeps the type's pointer, which the other fabric still needs.
  Bytes out(kMaxMessageBytes);
  // withdraw_operational writes the goodbye into out and returns its length, and the service stops
  // being answered.
  out.resize(advertiser.withdraw_operational(first, out.data(), out.size()));
  const auto bye = decode(out);
  ASSERT_TRUE(bye.has_value());
  for (const auto& r : bye->records) EXPECT_EQ(r.ttl, 0u) << r.name;
  EXPECT_EQ(bye->find(name, SRV).size(), 1u);
  EXPECT_EQ(bye->find(name, TXT).size(), 1u);
  // The instance's pointer under _matter._tcp.local is sent at TTL 0. The services list keeps its
  // pointer to the type because the second node is still advertised.
  EXPECT_EQ(bye->find("_matter._tcp.local", PTR).size(), 1u);
  for (const auto& r : bye->find("_services._dns-sd._udp.local", PTR)) EXPECT_NE(r.target, "_matter._tcp.local");
  EXPECT_TRUE(bye->find(kHost, AAAA).empty()) << "the host stays";
  EXPECT_TRUE(ask(query({{name, SRV}}))->records.empty()) << "gone";
  // The node is already gone, so a second withdrawal writes nothing.
  EXPECT_EQ(advertiser.withdraw_operational(first, out.data(), kMaxMessageBytes), 0u) << "only once";

  // Room for five fabrics.
  for (uint64_t f = 1; f <= 4; f++) EXPECT_TRUE(advertiser.advertise_operational({f, 1, kMatterPort}));
  // A sixth distinct node is refused.
  EXPECT_FALSE(advertiser.advertise_operational({99, 1, kMatterPort}));
  // A node that is already advertised is accepted again even when every slot is full.
  EXPECT_TRUE(advertiser.advertise_operational(second)) << "one already there is fine";
}

TEST_F(Advertising, AnAnnouncementCarriesEverythingAndTheCommissionableGoodbyeItsOwn) {
  Bytes out(kMaxMessageBytes);
  size_t next = 0;
  // `next` is a cursor that announce advances. A return of 0 means there is nothing left to
  // announce.
  EXPECT_EQ(advertiser.announce(out.data(), out.size(), next), 0u) << "nothing to announce";
  ASSERT_TRUE(advertiser.advertise_commissionable(light()));
  ASSERT_TRUE(advertiser.advertise_operational({0x1E22A1117A567DD6ull, 1, kMatterPort}));
  std::vector<dnssd_test::Message> parts;
  next = 0;
  // Each call writes one whole message and moves next on, and the loop ends when announce returns
  // 0.
  for (size_t n; (n = advertiser.announce(out.data(), kMaxMessageBytes, next)) != 0;) {
    const auto m = decode(Bytes(out.begin(), out.begin() + static_cast<long>(n)));
    ASSERT_TRUE(m.has_value());
    EXPECT_LT(n, 700u) << "names compressed";
    parts.push_back(*m);
    // This bound stops the loop if announce never returns 0.
    ASSERT_LE(parts.size(), 2u);
  }
  ASSERT_EQ(parts.size(), 2u) << "one message per service";
  for (const auto& m : parts) {
    EXPECT_EQ(m.header.additionals, 0) << "announcements put everything in the answers";
    EXPECT_EQ(m.find(kHost, AAAA).size(), 2u) << "each with the host's addresses";
  }
  EXPECT_EQ(parts[0].find(kInstance, SRV).size(), 1u);
  EXPECT_EQ(parts[0].find(kInstance, TXT).size(), 1u);
  EXPECT_EQ(parts[0].find("_CM._sub._matterc._udp.local", PTR).size(), 1u);
  // Six pointers: the service type plus the five subtypes _L, _S, _V, _T and _CM, as listed in the
  // earlier test.
  EXPECT_EQ(parts[0].find("_services._dns-sd._udp.local", PTR).size(), 6u);
  EXPECT_EQ(parts[1].find("1E22A1117A567DD6-0000000000000001._matter._tcp.local", SRV).size(), 1u);
  EXPECT_EQ(parts[1].find("_I1E22A1117A567DD6._sub._matter._tcp.local", PTR).size(), 1u);

  Bytes bye(kMaxMessageBytes);
  // The commissionable goodbye holds only that service's records at TTL 0. The operational service
  // stays advertised, and its records are absent from the goodbye.
  bye.resize(advertiser.withdraw_commissionable(bye.data(), bye.size()));
  const auto g = decode(bye);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->find(kInstance, SRV).size(), 1u);
  EXPECT_TRUE(g->find("1E22A1117A567DD6-0000000000000001._matter._tcp.local").empty());
  for (const auto& r : g->records) EXPECT_EQ(r.ttl, 0u);
  EXPECT_FALSE(advertiser.commissionable());
  EXPECT_TRUE(ask(query({{"_matterc._udp.local", PTR}}))->records.empty());
}

TEST_F(Advertising, AnAnswerLargerThanTheBufferKeepsWholeRecordsOnly) {
  ASSERT_TRUE(advertiser.advertise_commissionable(light()));
  const Bytes q = query({{"_matterc._udp.local", PTR}});
  // 120 bytes cannot hold the six records of the full answer.
  Bytes out(120);
  out.resize(advertiser.respond(q.data(), q.size(), kMdnsPort, out.data(), out.size()));
  const auto m = decode(out);
  ASSERT_TRUE(m.has_value()) << "a whole message";
  // The PTR answer fits. The remaining records are left out whole rather than cut, so the reply
  // still decodes.
  EXPECT_EQ(m->header.answers, 1);
  EXPECT_LT(m->records.size(), 6u);
}

}  // namespace
