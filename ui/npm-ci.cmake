# Installs the page's npm packages when they are missing or older than the
# lock file, so that rebuilds and test runs stay fast.
# Usage: cmake -DNPM=<npm> -DUI_DIR=<ui folder> -P npm-ci.cmake
if(NOT NPM OR NOT UI_DIR)
  message(FATAL_ERROR "npm-ci.cmake needs -DNPM=... and -DUI_DIR=...")
endif()

set(marker ${UI_DIR}/node_modules/.kr-npm-ci)
set(lock ${UI_DIR}/package-lock.json)

# Several build folders share this node_modules; one install at a time.
file(LOCK ${UI_DIR}/.npm-ci.lock GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result STREQUAL "0")
  message(FATAL_ERROR "Could not lock ${UI_DIR}/.npm-ci.lock: ${lock_result}")
endif()

if(EXISTS ${marker} AND NOT ${lock} IS_NEWER_THAN ${marker})
  return()
endif()

message(STATUS "npm ci in ${UI_DIR}")
execute_process(
  COMMAND ${NPM} ci --no-audit --no-fund
  WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${rc})")
endif()
file(TOUCH ${marker})
