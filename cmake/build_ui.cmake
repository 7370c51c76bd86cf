# cmake -DUI=<ui folder> -DSTAMP=<file> -P build_ui.cmake
# Builds the interface into ui/dist with npm (installing its packages first
# when node_modules is missing). Without npm an existing complete dist is
# used as it is; without either the build stops with what to do.
set(_needed index.html assets/index.js assets/index.css icon.svg icon.png)
set(_complete TRUE)
foreach(_f ${_needed})
  if(NOT EXISTS "${UI}/dist/${_f}")
    set(_complete FALSE)
  endif()
endforeach()
find_program(_npm npm)
if(NOT _npm)
  if(_complete)
    message(WARNING "npm not found: embedding the existing ${UI}/dist as it is")
    file(TOUCH "${STAMP}")
    return()
  endif()
  message(FATAL_ERROR "The interface is not built (${UI}/dist is missing) and npm is not "
    "installed. Install nodejs and npm (scripts/run does), or build ui/dist elsewhere and "
    "configure with -DVELMORA_UI_DIST=<that dist folder>.")
endif()
if(NOT EXISTS "${UI}/node_modules")
  execute_process(COMMAND "${_npm}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI}")
  endif()
endif()
execute_process(COMMAND "${_npm}" run build WORKING_DIRECTORY "${UI}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${UI}")
endif()
file(TOUCH "${STAMP}")
