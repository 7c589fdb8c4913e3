# Builds the page: cmake -DNPM=... -DWEB_DIR=... -DOUT_DIR=... -DLOOP_DIR=... -DSTAMP=... -P BuildPage.cmake
#
# node_modules is installed with `npm ci` when it is missing or was installed from a
# different package-lock.json (a copy of the lock file it came from is kept in it).
set(lock ${WEB_DIR}/package-lock.json)
set(installed_lock ${WEB_DIR}/node_modules/.kolm-installed-lock.json)

set(install_needed TRUE)
if(EXISTS ${installed_lock})
    file(SHA256 ${lock} lock_hash)
    file(SHA256 ${installed_lock} installed_hash)
    if(lock_hash STREQUAL installed_hash)
        set(install_needed FALSE)
    endif()
endif()

if(install_needed)
    message(STATUS "Installing the page's packages (npm ci)")
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund
        WORKING_DIRECTORY ${WEB_DIR}
        COMMAND_ERROR_IS_FATAL ANY)
    file(COPY_FILE ${lock} ${installed_lock})
endif()

execute_process(
    COMMAND ${CMAKE_COMMAND} -E env KOLM_DEMO_LOOP_DIR=${LOOP_DIR}
        ${NPM} run --silent build -- --outDir ${OUT_DIR} --logLevel warn
    WORKING_DIRECTORY ${WEB_DIR}
    COMMAND_ERROR_IS_FATAL ANY)
file(TOUCH ${STAMP})
