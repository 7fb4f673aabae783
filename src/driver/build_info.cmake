# Writes build_info.cpp from its template with the commit of the source tree.
# Run on every build (cmake -P); the output is rewritten only when it changes,
# so an unchanged commit costs no recompilation.
# Inputs: SOURCE_DIR, TEMPLATE, OUTPUT, BUILD_TYPE.
set(ORVEX_COMMIT "")
set(ORVEX_COMMIT_MODIFIED false)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --verify HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed)
    set(ORVEX_COMMIT ${head})
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND NOT changes STREQUAL "")
      set(ORVEX_COMMIT_MODIFIED true)
    endif()
  endif()
endif()
set(ORVEX_BUILD_TYPE ${BUILD_TYPE})
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
