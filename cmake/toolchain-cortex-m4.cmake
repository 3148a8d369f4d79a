# The application core itself: a Cortex-M4F, bare metal, with Debian's
# arm-none-eabi GCC and newlib (scripts/setup.sh installs them). Only the
# firmware is built for it (the top-level CMakeLists.txt skips the simulator,
# the host tools and the unit tests); platform/cortex_m4/ holds its start-up
# code, linker scripts and the checks that run on an emulated core.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VUMO_TARGET_CORTEX_M4 ON CACHE BOOL "Build the firmware for the Cortex-M4F application core" FORCE)

find_program(VUMO_ARM_GCC arm-none-eabi-gcc)
if(NOT VUMO_ARM_GCC)
  message(FATAL_ERROR "arm-none-eabi-gcc is missing: run scripts/setup.sh (Debian packages gcc-arm-none-eabi "
                      "libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm)")
endif()
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_AR arm-none-eabi-ar CACHE FILEPATH "")
set(CMAKE_RANLIB arm-none-eabi-ranlib CACHE FILEPATH "")
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")
set(CMAKE_NM arm-none-eabi-nm CACHE FILEPATH "")
# The compiler checks link no start-up code: a static library is enough.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(vumo_cpu_flags "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
# Every function and object in a section of its own, so that the link drops
# what nothing uses; a .su file of stack usage beside every object, and the
# call graph the size report walks (tools/size_report).
set(vumo_common_flags "${vumo_cpu_flags} -ffunction-sections -fdata-sections -fstack-usage -fcallgraph-info=su")
set(CMAKE_C_FLAGS_INIT "${vumo_common_flags}")
set(CMAKE_CXX_FLAGS_INIT "${vumo_common_flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${vumo_cpu_flags} -x assembler-with-cpp")
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-Os -g")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os -g")
# newlib-nano, our own system calls (platform/cortex_m4/syscalls.cpp).
set(CMAKE_EXE_LINKER_FLAGS_INIT "${vumo_cpu_flags} --specs=nano.specs -nostartfiles -Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
