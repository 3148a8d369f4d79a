// General Diagnostics: the provider's figures in the wire's types.
#include "general-diagnostics-server.h"

#include <cstring>

#include "zap-generated/ids.h"

namespace chip {
namespace app {
namespace Clusters {
namespace GeneralDiagnostics {
namespace {

// Writes one interface as a structure with fields 0 to 7. info.name must be a NUL-terminated
// string, since strlen reads it.
CHIP_ERROR EncodeInterface(TLV::TLVWriter& writer, TLV::Tag tag, const NetworkInterfaceInfo& info) {
  TLV::TLVType outer;
  TLV::TLVType list;
  const size_t name_length = std::strlen(info.name);
  ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
  // A 40-character name is sent as its first 32 characters.
  ReturnErrorOnFailure(writer.PutString(TLV::ContextTag(0), info.name, name_length < 32 ? name_length : 32));
  ReturnErrorOnFailure(writer.PutBoolean(TLV::ContextTag(1), info.is_operational));
  ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(2)));  // off-premise services over IPv4: unknown
  ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(3)));  // and over IPv6
  // Only hardware_address_length bytes are sent out of the 8-byte array.
  ReturnErrorOnFailure(writer.PutBytes(TLV::ContextTag(4), info.hardware_address, info.hardware_address_length));
  // Field 5, the IPv4 address list, is always empty.
  ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(5), TLV::kTLVType_Array, list));
  ReturnErrorOnFailure(writer.EndContainer(list));
  ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(6), TLV::kTLVType_Array, list));
  // At most four IPv6 addresses of 16 bytes each are sent, the array's size, even if
  // ipv6_address_count says more.
  for (uint8_t i = 0; i < info.ipv6_address_count && i < 4; i++) {
    ReturnErrorOnFailure(writer.PutBytes(TLV::AnonymousTag(), info.ipv6_addresses[i], 16));
  }
  ReturnErrorOnFailure(writer.EndContainer(list));
  ReturnErrorOnFailure(writer.Put(TLV::ContextTag(7), info.type));
  return writer.EndContainer(outer);
}

}  // namespace

CHIP_ERROR GeneralDiagnosticsServer::Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) {
  switch (path.attribute) {
    case Attributes::NetworkInterfaces::Id:
      return encoder.EncodeList([&](AttributeValueEncoder::ListEncoder& list) {
        NetworkInterfaceInfo info;
        // The provider is asked for index 0, 1, 2 and so on until it returns false. info is reset
        // to its defaults before each later call, so fields one interface set do not leak into the
        // next.
        for (size_t i = 0; provider_.NetworkInterface(i, info); i++, info = NetworkInterfaceInfo()) {
          ReturnErrorOnFailure(
              list.EncodeWith([&](TLV::TLVWriter& writer, TLV::Tag tag) { return EncodeInterface(writer, tag, info); }));
        }
        return CHIP_NO_ERROR;
      });
    case Attributes::RebootCount::Id: return encoder.Encode(provider_.RebootCount());
    // Milliseconds become whole seconds by truncation: 5999 ms reads as 5.
    case Attributes::UpTime::Id: return encoder.Encode(provider_.UpTimeMs() / 1000);
    case Attributes::TestEventTriggersEnabled::Id: return encoder.Encode(false);
    case Globals::Attributes::FeatureMap::Id: return encoder.Encode(uint32_t{0});
    case Globals::Attributes::ClusterRevision::Id: return encoder.Encode(kClusterRevision);
    // Other attributes encode nothing and return success.
    default: return CHIP_NO_ERROR;
  }
}

// Only TimeSnapshot gets a response carrying data; every other command gets a bare status.
void GeneralDiagnosticsServer::InvokeCommand(HandlerContext& context) {
  if (context.path.command == Commands::TimeSnapshot::Id) {
    // The uptime is read once, before the response is built, and the lambda uses this captured
    // value.
    const uint64_t now_ms = provider_.UpTimeMs();
    context.handler.AddResponse(context.path, Commands::TimeSnapshotResponse::Id, [&](TLV::TLVWriter& writer) {
      ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), now_ms));
      return writer.PutNull(TLV::ContextTag(1));  // no real time on this device
    });
    return;
  }
  // TestEventTrigger: test triggers are disabled in the product.
  context.handler.AddStatus(context.path, context.path.command == Commands::TestEventTrigger::Id
                                              ? Status::ConstraintError
                                              : Status::UnsupportedCommand);
}

}  // namespace GeneralDiagnostics
}  // namespace Clusters
}  // namespace app
}  // namespace chip
