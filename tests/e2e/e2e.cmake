# What an end-to-end test needs from CMake: the build settings as JSON for the harness, the
# minimal WebKitGTK program, the path of the product and tq_add_e2e_test(). Any area's
# CMakeLists.txt may include this file to register its own e2e test files.
include_guard(GLOBAL)

# The harness reads the hosts, the panel address, the titles and the keyring service from here
# instead of repeating cmake/Settings.cmake. The file is included once, so what the including
# folders read from it lives in the cache, visible to every folder.
set(TQ_E2E_SETTINGS_FILE ${CMAKE_BINARY_DIR}/tests/e2e/settings.json CACHE INTERNAL "")
file(CONFIGURE OUTPUT ${TQ_E2E_SETTINGS_FILE} CONTENT [[{
  "app_host": "@TQ_APP_HOST@",
  "second_host": "@TQ_SECOND_HOST@",
  "maker_domain": "@TQ_MAKER_DOMAIN@",
  "panel_url": "@TQ_PANEL_URL@",
  "ecosystem_origin": "@TQ_ECOSYSTEM_ORIGIN@",
  "keyring_service": "@TQ_KEYRING_SERVICE@",
  "title_en": "@TQ_TITLE_EN@",
  "title_fa": "@TQ_TITLE_FA@"
}
]] @ONLY)

include(${PROJECT_SOURCE_DIR}/bench/startup/minimal-webkit.cmake)

# The product's executable, resolved when the build is generated (its target may be defined after
# this file is first included).
set(TQ_E2E_PROGRAM $<TARGET_FILE:tulve-dorvantel> CACHE INTERNAL "")

# tq_add_e2e_test(<name> <file.py> [TIMEOUT seconds])
# Registers one e2e test file as one CTest test with the label e2e.
function(tq_add_e2e_test name file)
  cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  get_filename_component(_file ${file} ABSOLUTE)
  add_test(NAME ${name}
           COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/e2e/run.py
                   --program ${TQ_E2E_PROGRAM}
                   --minimal $<TARGET_FILE:tq-minimal-webkit>
                   --settings ${TQ_E2E_SETTINGS_FILE}
                   --work-dir ${CMAKE_BINARY_DIR}/tests/e2e/work/${name}
                   ${_file})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT ${ARG_TIMEOUT})
endfunction()
