# Runs `npm ci` in PAGE_DIR unless node_modules was installed from the same package-lock.json.
file(SHA256 ${PAGE_DIR}/package-lock.json lock_hash)
set(marker ${PAGE_DIR}/node_modules/.plovex-lock-sha256)
if(EXISTS ${marker})
  file(READ ${marker} installed_hash)
  if(installed_hash STREQUAL lock_hash)
    return()
  endif()
endif()
execute_process(
  COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${PAGE_DIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${PAGE_DIR} (exit code ${rc})")
endif()
file(WRITE ${marker} ${lock_hash})
