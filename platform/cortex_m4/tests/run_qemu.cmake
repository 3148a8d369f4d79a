# Runs one check image on QEMU's mps2-an386 and judges it: the emulation must
# end with EXPECT_STATUS (semihosting's exit) and the console must match
# EXPECT_OUTPUT. Instruction counting makes the emulated clock follow the
# instructions run, not the host's load, so every run sees the same ticks;
# the timeout only ends a hang.
#   cmake -DQEMU=... -DIMAGE=x.elf -DEXPECT_STATUS=0 -DEXPECT_OUTPUT=regex -P run_qemu.cmake
foreach(var QEMU IMAGE EXPECT_STATUS EXPECT_OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_qemu.cmake needs -D${var}=...")
  endif()
endforeach()
execute_process(
  COMMAND ${QEMU} -M mps2-an386 -nographic -monitor none -serial stdio
          -semihosting-config enable=on,target=native -icount shift=5,align=off,sleep=off
          -kernel ${IMAGE}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 30)
message("${output}")
if(errors)
  message("qemu: ${errors}")
endif()
if(NOT "${status}" STREQUAL "${EXPECT_STATUS}")
  message(FATAL_ERROR "${IMAGE} ended with status ${status}, expected ${EXPECT_STATUS} "
                      "(0: every check held, 1: a check failed, 3: the core halted on a crash; "
                      "a timeout message: the image hung)")
endif()
string(REPLACE "\r" "" output "${output}")
string(REPLACE "\n" " " output "${output}")
if(NOT output MATCHES "${EXPECT_OUTPUT}")
  message(FATAL_ERROR "${IMAGE}'s console does not show \"${EXPECT_OUTPUT}\"")
endif()
