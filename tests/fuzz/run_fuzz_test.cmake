# One fuzz target's short ctest run: fixed seed and input count over the
# committed corpus (read only); what the run finds goes to SCRATCH, emptied
# first so that every run starts from the same inputs.
#   cmake -DFUZZER=... -DCORPUS=... -DSCRATCH=... -DRUNS=... -DMAX_LEN=... -P run_fuzz_test.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(
  COMMAND ${FUZZER} -seed=1 -runs=${RUNS} -max_len=${MAX_LEN} -rss_limit_mb=2048
          -artifact_prefix=${SCRATCH}/ ${SCRATCH} ${CORPUS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (status ${status}); the reproducer is in ${SCRATCH}/ "
                      "(crash-*, leak-*): rerun it with ${FUZZER} ${SCRATCH}/<file>, and fix the cause")
endif()
