# Runs the simulator twice for one virtual hour with the same seed and
# compares the logs.
if(NOT DEFINED SEED)
  set(SEED 0)
endif()
foreach(run 1 2)
  execute_process(COMMAND ${EMULATOR} ${SIM} --time virtual --run-for 3600 --seed ${SEED}
                          --log ${WORK}/seed${SEED}-run${run}.log
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "run ${run} with --seed ${SEED} ended with status ${rc}")
  endif()
endforeach()
file(READ ${WORK}/seed${SEED}-run1.log first)
file(READ ${WORK}/seed${SEED}-run2.log second)
if(first STREQUAL "")
  message(FATAL_ERROR "the simulator logged nothing")
endif()
if(NOT first STREQUAL second)
  message(FATAL_ERROR "the two runs with --seed ${SEED} logged differently: compare ${WORK}/seed${SEED}-run1.log and ${WORK}/seed${SEED}-run2.log")
endif()
