# Builds the front end into WEB_DIR/dist: `npm ci` only when node_modules is
# missing or older than package-lock.json, then `npm run build`.
#   cmake -DWEB_DIR=... -DNPM=... -DSTAMP=... -P web_build.cmake
set(lock "${WEB_DIR}/package-lock.json")
set(installed "${WEB_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${lock}" IS_NEWER_THAN "${installed}")
  message(STATUS "web: npm ci in ${WEB_DIR}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR} (${status})")
  endif()
endif()
message(STATUS "web: npm run build in ${WEB_DIR}")
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${WEB_DIR} (${status}); configure with -DLUMORA_WEB_BUILD=OFF to embed what web/dist holds (or the placeholder page)")
endif()
file(TOUCH "${STAMP}")
