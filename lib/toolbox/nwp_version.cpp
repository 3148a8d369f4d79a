#include "toolbox/nwp_version.h"

#include "quor/core/check.h"
#include "quor/core/string.h"

void sl_rps_format_nwp_version(QuorString* string, const SlRpsNwpVersion* data) {
  quor_check(string != nullptr);
  quor_check(data != nullptr);
  // The field order is the vendor's release naming, not the record's.
  quor_string_printf(string, "%x%x.%u.%u.%u.%u.%u.%u", unsigned{data->chip_id}, unsigned{data->rom_id},
                     unsigned{data->major}, unsigned{data->minor}, unsigned{data->security}, unsigned{data->patch},
                     unsigned{data->customer_id}, unsigned{data->build});
}
