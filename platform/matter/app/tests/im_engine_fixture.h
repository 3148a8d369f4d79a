// The engine with the device's cluster servers, its sessions (PASE, and CASE
// subjects with Administer, Operate and View), and helpers that encode a
// controller's requests and decode the device's answers.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "basic-information-server.h"
#include "descriptor-server.h"
#include "general-diagnostics-server.h"
#include "groups-server.h"
#include "identify-server.h"
#include "im_test_peer.h"
#include "on-off-server.h"

namespace im_test {

constexpr uint16_t kPase = 1;
constexpr uint16_t kAdmin = 2;     // CASE, Administer
constexpr uint16_t kOperator = 3;  // CASE, Operate
constexpr uint16_t kViewer = 4;    // CASE, View

struct Path {
  std::optional<EndpointId> endpoint;
  std::optional<ClusterId> cluster;
  std::optional<AttributeId> attribute;
};

// Writes the message structure: `fields(writer)` fills it; the revision ends it.
Bytes Message(const std::function<void(TLV::TLVWriter&)>& fields, uint8_t revision = 12);
Bytes ReadRequest(const std::vector<Path>& paths, const std::vector<DataVersionFilter>& filters = {});
Bytes SubscribeRequest(uint16_t floor_s, uint16_t ceiling_s, const std::vector<Path>& paths,
                       const std::vector<DataVersionFilter>& filters = {});
// One attribute write; `value(writer, tag)` writes the data element.
Bytes WriteRequest(const ConcreteAttributePath& path, const std::function<void(TLV::TLVWriter&, TLV::Tag)>& value,
                   bool timed = false);
Bytes InvokeRequest(const ConcreteCommandPath& path,
                    const std::function<void(TLV::TLVWriter&)>& fields = nullptr, bool timed = false);
Bytes StatusResponse(Status status);

struct ReportItem {
  AttributePathParams path;
  DataVersion version = 0;
  Bytes data;  // the data element's encoding
  bool is_status = false;
  Status status = Status::Success;
};
struct Report {
  ReportDataView view;
  std::vector<ReportItem> items;
  // The items with this concrete path (list items included).
  std::vector<ReportItem> Find(EndpointId endpoint, ClusterId cluster, AttributeId attribute) const;
};
Report ParseReport(const Bytes& payload);
Status ParseStatus(const Bytes& payload);

// A stand-in for a commissioning cluster's server that comes later: every
// external attribute of its cluster on endpoint 0 reads as a zero of its
// type; TrustedRootCertificates as five 300-byte certificates (longer than
// one message).
class StandInServer : public AttributeAccessInterface {
 public:
  explicit StandInServer(ClusterId cluster) : AttributeAccessInterface(kRootEndpointId, cluster) {}
  CHIP_ERROR Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) override;
};

class Diagnostics : public Clusters::GeneralDiagnostics::DiagnosticsProvider {
 public:
  uint16_t RebootCount() override { return 7; }
  uint64_t UpTimeMs() override { return 93500; }
  bool NetworkInterface(size_t index, Clusters::GeneralDiagnostics::NetworkInterfaceInfo& out) override;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The controller's request on a new exchange; the device's answers.
  TestExchange* Request(uint16_t session, MsgType type, const Bytes& payload) {
    return exchanges_.Start(session, type, payload);
  }
  // A whole read: every chunk acknowledged with StatusResponse Success.
  std::vector<Report> ReadAll(uint16_t session, const Bytes& request);
  Report ReadOne(uint16_t session, const Bytes& request);
  // The status of a single command's answer.
  Status InvokeStatus(uint16_t session, const ConcreteCommandPath& path,
                      const std::function<void(TLV::TLVWriter&)>& fields = nullptr, bool timed = false);
  // The status of a single attribute's write.
  Status WriteStatus(uint16_t session, const ConcreteAttributePath& path,
                     const std::function<void(TLV::TLVWriter&, TLV::Tag)>& value);

  TestPersistentStorageDelegate storage_;
  AttributeStore store_;
  TestExchangeManager exchanges_;
  VirtualLayer layer_;
  TestAccessControl access_;
  InteractionModelEngine engine_;
  Clusters::BasicInformation::DeviceInfoProvider info_;
  Diagnostics diagnostics_;
  Clusters::Descriptor::DescriptorServer descriptor_;
  std::unique_ptr<Clusters::BasicInformation::BasicInformationServer> basic_;
  std::unique_ptr<Clusters::GeneralDiagnostics::GeneralDiagnosticsServer> general_diagnostics_;
  Clusters::OnOff::OnOffServer on_off_{1};
  Clusters::Identify::IdentifyServer identify_{1};
  Clusters::Groups::GroupTable groups_table_;
  std::unique_ptr<Clusters::Groups::GroupsServer> groups_;
  std::vector<std::unique_ptr<StandInServer>> stand_ins_;
  std::vector<bool> light_changes_;
};

}  // namespace im_test
