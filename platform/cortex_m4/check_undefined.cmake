cmake_minimum_required(VERSION 3.24)
# After the product image's link: every symbol still undefined must be one of
# the radio vendor's library (ALLOWED, one name a line, # comments), which
# the product links in from the vendor. Anything else is a missing piece of
# our firmware and fails the build, naming it.
#   cmake -DNM=arm-none-eabi-nm -DIMAGE=vumo_firmware.elf -DALLOWED=sdk_symbols.txt -P check_undefined.cmake
execute_process(COMMAND ${NM} --undefined-only --format=posix ${IMAGE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${IMAGE}")
endif()
file(STRINGS ${ALLOWED} allowed_lines)
set(allowed "")
foreach(line IN LISTS allowed_lines)
  string(STRIP "${line}" line)
  if(line AND NOT line MATCHES "^#")
    list(APPEND allowed "${line}")
  endif()
endforeach()
string(REPLACE "\n" ";" lines "${listing}")
set(unexpected "")
set(undefined "")
foreach(line IN LISTS lines)
  # "name U" (strong) or "name w" (weak: may stay undefined, it is null)
  if(line MATCHES "^([^ ]+) U")
    list(APPEND undefined "${CMAKE_MATCH_1}")
    if(NOT CMAKE_MATCH_1 IN_LIST allowed)
      list(APPEND unexpected "${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()
if(unexpected)
  list(JOIN unexpected "\n  " names)
  file(REMOVE ${IMAGE})
  message(FATAL_ERROR "${IMAGE} leaves symbols undefined that are not the radio vendor's library:\n  ${names}\n"
                      "Link the firmware library that defines each one into vumo_firmware "
                      "(platform/cortex_m4/CMakeLists.txt), or, if it really is the vendor's, add it to ${ALLOWED}.")
endif()
list(LENGTH undefined count)
message(STATUS "${IMAGE}: ${count} symbols left to the radio vendor's library, all listed in ${ALLOWED}")
