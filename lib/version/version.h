// The firmware version record, filled in by the build.
#pragma once

#include <stdint.h>

// The build fills this record in. Each text field is a const char pointer, so the record points at
// its strings rather than holding them. The getters below read from a record passed to them.
struct Version {
  uint16_t magic;  // 0xBE40
  uint8_t major;
  uint8_t minor;
  const char* git_hash;
  const char* git_branch;
  const char* build_date;
  const char* version;
  uint8_t target;
  bool build_is_dirty;
  const char* firmware_origin;
  const char* git_origin;
};

// This is the value noted on the magic field, given a name so a record's magic can be compared
// against it.
constexpr uint16_t VERSION_MAGIC = 0xBE40;

const Version* version_get();
const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
// Unlike its neighbours, this getter takes no record argument.
const char* version_get_gitbranchnum();
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);
