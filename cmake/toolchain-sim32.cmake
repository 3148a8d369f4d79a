# The simulated chip is a 32-bit core: build everything for 32-bit x86 so that
# pointers, size_t and structure layouts match the target. Machines whose
# kernel does not run 32-bit programs natively run them through qemu-i386.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

find_program(VUMO_QEMU_I386 qemu-i386)
execute_process(COMMAND /bin/sh -c "printf 'int main(void){return 0;}' | ${CMAKE_C_COMPILER} -m32 -x c - -o /tmp/vumo-m32-probe.$$ 2>/dev/null && /tmp/vumo-m32-probe.$$ 2>/dev/null; r=$?; rm -f /tmp/vumo-m32-probe.$$; exit $r"
                RESULT_VARIABLE _vumo_native32)
if(NOT _vumo_native32 EQUAL 0)
  if(NOT VUMO_QEMU_I386)
    message(FATAL_ERROR "This kernel does not run 32-bit programs and qemu-i386 is missing: run scripts/setup.sh")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VUMO_QEMU_I386}")
endif()
