# Packs the Windows zip (run by the windows-zip target with cmake -P).
# In: ZIP_BASE, OUT_DIR, GUI_EXE, CLI_EXE and STATION_EXE (each may be empty),
# SOURCE_DIR, STRIP
# (may be empty: the programs go in with their debug information).
#
# The sample firmware is the one in samples/ (the HEX file that
# Qd_Interface.txt names) when that folder has it, else the test fixture's
# small HEX file; it goes into sample/ with a description made here.

set(stage ${OUT_DIR}/package/${ZIP_BASE})
file(REMOVE_RECURSE ${OUT_DIR}/package)
file(MAKE_DIRECTORY ${stage})

# The build keeps its debug information; the users get the programs without.
foreach(exe IN ITEMS ${GUI_EXE} ${CLI_EXE} ${STATION_EXE})
  file(COPY ${exe} DESTINATION ${stage})
  get_filename_component(name ${exe} NAME)
  if(STRIP)
    execute_process(COMMAND ${STRIP} --strip-all ${stage}/${name} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not strip ${name}")
    endif()
  endif()
endforeach()

# Text files for Notepad: CR LF line ends.
function(copy_as_windows_text from to)
  file(READ ${from} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${to} "${content}")
endfunction()

# The sample goes into sample/ under a name no program looks for by itself,
# its version line saying what it is: a demonstration application, never the
# unit's firmware. The real firmware goes beside the programs.
set(sample_stage ${stage}/sample)
file(MAKE_DIRECTORY ${sample_stage})
set(sample_dir ${SOURCE_DIR}/samples)
if(EXISTS ${sample_dir}/Qd_Interface.txt)
  file(STRINGS ${sample_dir}/Qd_Interface.txt lines LIMIT_COUNT 2)
  list(LENGTH lines n)
  if(n LESS 2)
    message(FATAL_ERROR "samples/Qd_Interface.txt has no second line naming the HEX file")
  endif()
  list(GET lines 0 version)
  list(GET lines 1 hex_name)
  string(REGEX REPLACE "\r$" "" version "${version}")
  string(REGEX REPLACE "\r$" "" hex_name "${hex_name}")
  if(NOT EXISTS ${sample_dir}/${hex_name})
    message(FATAL_ERROR "samples/Qd_Interface.txt names ${hex_name}, which samples/ does not have")
  endif()
  file(COPY ${sample_dir}/${hex_name} DESTINATION ${sample_stage})
else()
  message(WARNING "samples/Qd_Interface.txt not found: packing the test fixture's HEX file as the sample")
  set(version "0.0")
  set(hex_name blink_atmega2560.hex)
  file(COPY ${SOURCE_DIR}/tests/fixtures/hex/${hex_name} DESTINATION ${sample_stage})
endif()
include(${SOURCE_DIR}/cmake/sample_description.cmake)
file(WRITE ${sample_stage}/${QD_SAMPLE_DESCRIPTION_NAME} "${version}${QD_SAMPLE_VERSION_SUFFIX}\r\n${hex_name}\r\n")

copy_as_windows_text(${SOURCE_DIR}/res/README-windows.txt ${stage}/README-windows.txt)

set(zip ${OUT_DIR}/${ZIP_BASE}.zip)
file(REMOVE ${zip})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${ZIP_BASE}
                WORKING_DIRECTORY ${OUT_DIR}/package RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write ${zip}")
endif()
message(STATUS "Wrote ${zip}")
