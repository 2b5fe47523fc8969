# A short, repeatable fuzzing run: fixed seed, fixed number of runs, the
# embedded module as the seed input, new inputs kept apart from it.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/seeds ${WORK}/found)
execute_process(COMMAND ${RADPLAY} --write-embedded ${WORK}/seeds/embedded.rad
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "radplay --write-embedded failed")
endif()
execute_process(COMMAND ${FUZZER} -seed=1 -runs=${RUNS} -timeout=10 -rss_limit_mb=1024
                        ${WORK}/found ${WORK}/seeds
                WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzz target found a fault (status ${result}); see the crash file in ${WORK}")
endif()
