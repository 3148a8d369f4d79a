// Descriptor: the lists come from the endpoint tables.
#include "descriptor-server.h"

#include "zap-generated/endpoint_config.h"
#include "zap-generated/ids.h"

namespace chip {
namespace app {
namespace Clusters {
namespace Descriptor {

// Every attribute is answered from the endpoint's entry in the metadata tables. An endpoint
// missing from the tables fails the whole read with CHIP_ERROR_NOT_FOUND.
CHIP_ERROR DescriptorServer::Read(const ConcreteAttributePath& path, AttributeValueEncoder& encoder) {
  const EndpointMetadata* endpoint = FindEndpoint(path.endpoint);
  if (endpoint == nullptr) return CHIP_ERROR_NOT_FOUND;
  using ListEncoder = AttributeValueEncoder::ListEncoder;
  switch (path.attribute) {
    // The metadata holds one device type per endpoint, so this list always has a single structure
    // of type and revision.
    case Attributes::DeviceTypeList::Id:
      return encoder.EncodeList([&](ListEncoder& list) {
        return list.EncodeWith([&](TLV::TLVWriter& writer, TLV::Tag tag) {
          TLV::TLVType outer;
          ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
          ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), endpoint->device_type.device_type));
          ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), endpoint->device_type.revision));
          return writer.EndContainer(outer);
        });
      });
    case Attributes::ServerList::Id:
      return encoder.EncodeList([&](ListEncoder& list) {
        // Sends one cluster ID per server cluster, in table order.
        for (uint8_t i = 0; i < endpoint->cluster_count; i++) ReturnErrorOnFailure(list.Encode(endpoint->clusters[i].id));
        return CHIP_NO_ERROR;
      });
    case Attributes::ClientList::Id: return encoder.EncodeEmptyList();
    case Attributes::PartsList::Id:
      return encoder.EncodeList([&](ListEncoder& list) {
        // Only the root lists parts, and any other endpoint answers an empty list. With endpoints
        // 0, 1 and 2 in the table, the root answers [1, 2].
        if (endpoint->id != kRootEndpointId) return CHIP_NO_ERROR;
        for (size_t i = 0; i < kEndpointCount; i++) {
          if (Endpoints()[i].id != kRootEndpointId) ReturnErrorOnFailure(list.Encode(Endpoints()[i].id));
        }
        return CHIP_NO_ERROR;
      });
    case Globals::Attributes::FeatureMap::Id: return encoder.Encode(uint32_t{0});
    case Globals::Attributes::ClusterRevision::Id: return encoder.Encode(kClusterRevision);
    // Other attributes encode nothing and return success.
    default: return CHIP_NO_ERROR;
  }
}

}  // namespace Descriptor
}  // namespace Clusters
}  // namespace app
}  // namespace chip
