# The emulated unit (device/): the real ATmega2560 boot loader on simavr takes
# updates from our own host driver (device/tools/qd_host.py, always) and from
# qd-update (when it is built). Included from this folder's CMakeLists.txt.
find_package(Python3 COMPONENTS Interpreter QUIET)

# The Python tools (qd_host.py and the checks) read the protocol's values from
# src/firmware/qd_protocol.h: their reading against the C compiler's.
if(Python3_Interpreter_FOUND AND NOT WIN32)
  add_test(NAME emulated_unit.protocol_header
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/protocol_header_test.py ${CMAKE_C_COMPILER})
  set_tests_properties(emulated_unit.protocol_header PROPERTIES TIMEOUT 60 LABELS "emulated-unit")
endif()
if(TARGET qd-emulated-unit AND TARGET qd-device-firmware AND Python3_Interpreter_FOUND)
  set(eu_script ${CMAKE_CURRENT_SOURCE_DIR}/emulated_unit_test.sh)
  set(eu_base --unit $<TARGET_FILE:qd-emulated-unit> --bootloader ${QD_DEVICE_OUT}/qd_bootloader.hex)
  set(eu_old --app ${QD_DEVICE_OUT}/qd_sample_1_1_0.hex)
  set(eu_sample ${QD_DEVICE_OUT}/samples/Qd_Interface.txt)
  set(eu_full ${QD_DEVICE_OUT}/qd_sample_255_pages.hex)
  set(eu_banner --banner "Qd sample firmware 1.2.0")
  set(eu_clean "overruns=0 garbled=0 spm_ignored=0 rww_violations=0")
  set(eu_bad_sentence "Invalid ready response from the Corvane Qd Interface.")

  # eu_test(NAME HOST ARGS...): one run of the script as a CTest test.
  function(eu_test name host)
    add_test(NAME emulated_unit.${name}
             COMMAND bash ${eu_script} ${eu_base} --host "${host}" ${ARGN})
    set(labels "e2e;emulated-unit")
    set(limit 120)
    if(name MATCHES "full_image")
      list(APPEND labels slow)
      set(limit 600)
    endif()
    set_tests_properties(emulated_unit.${name} PROPERTIES TIMEOUT ${limit} LABELS "${labels}")
  endfunction()

  add_test(NAME emulated_unit.harness.probe
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/emulated_unit_probe.sh
                   $<TARGET_FILE:qd-emulated-unit> ${QD_DEVICE_OUT}/qd_harness_probe.hex)
  set_tests_properties(emulated_unit.harness.probe PROPERTIES TIMEOUT 60 LABELS "e2e;emulated-unit")

  set(driver "${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/device/tools/qd_host.py")
  eu_test(driver.update ${driver} ${eu_old} --firmware ${eu_sample} ${eu_banner}
          --status "writes=2 erases=2 injected=0 resets=1 ${eu_clean}")
  eu_test(driver.fresh_unit ${driver} --no-reset --firmware ${eu_sample}
          --erased-elsewhere ${eu_banner} --status "writes=2 resets=0 ${eu_clean}")
  eu_test(driver.bad_checksum ${driver} ${eu_old} --unit-args "--corrupt-page 1" --firmware ${eu_sample}
          ${eu_banner} --status "injected=1 writes=2 ${eu_clean}")
  eu_test(driver.five_bad_checksums ${driver} ${eu_old} --unit-args "--corrupt-page 0 --corrupt-times 5"
          --firmware ${eu_sample} --expect failure --expect-output ${eu_bad_sentence}
          --status "injected=5 writes=0 ${eu_clean}")
  eu_test(driver.boot_section_refused ${driver} ${eu_old} --host-args "--page-offset 992"
          --firmware ${eu_sample} --expect failure --expect-output ${eu_bad_sentence}
          --status "writes=0 ${eu_clean}")
  eu_test(driver.wrong_bit_rate ${driver} ${eu_old} --host-args "--baud 9600" --wait 5
          --firmware ${eu_sample} --expect no-loader --expect-output "no boot loader answered"
          --status "writes=0 overruns=0")
  eu_test(driver.full_image ${driver} ${eu_old} --firmware ${eu_full} ${eu_banner}
          --status "writes=255 ${eu_clean}")

  if(TARGET qd-update)
    set(qdu $<TARGET_FILE:qd-update>)
    set(qdu_args --host-args "--no-remember --progress lines")
    eu_test(qd_update.update ${qdu} ${qdu_args} ${eu_old} --firmware ${eu_sample} ${eu_banner}
            --status "writes=2 erases=2 injected=0 resets=1 ${eu_clean}")
    eu_test(qd_update.bad_checksum ${qdu} ${qdu_args} ${eu_old} --unit-args "--corrupt-page 1"
            --firmware ${eu_sample} ${eu_banner} --status "injected=1 writes=2 ${eu_clean}")
    eu_test(qd_update.five_bad_checksums ${qdu} ${qdu_args} ${eu_old}
            --unit-args "--corrupt-page 0 --corrupt-times 5" --firmware ${eu_sample}
            --expect failure --expect-output ${eu_bad_sentence} --status "injected=5 writes=0 ${eu_clean}")
    eu_test(qd_update.full_image ${qdu} ${qdu_args} ${eu_old} --firmware ${eu_full} ${eu_banner}
            --status "writes=255 ${eu_clean}")

    # Faults of a real line and chip (emulated_unit_faults.py): qd-update's
    # exit code and message, nothing left behind, then a run after Reset
    # that succeeds. A few seconds each, in real time.
    foreach(fault brownout overrun rate_plus_2 rate_minus_2 rate_plus_4 rate_minus_4 rate_plus_6
                  rate_minus_6 noise idle_noise unplug)
      add_test(NAME emulated_unit.fault.${fault}
               COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/emulated_unit_faults.py
                       --unit $<TARGET_FILE:qd-emulated-unit> --bootloader ${QD_DEVICE_OUT}/qd_bootloader.hex
                       --host ${qdu} --firmware ${eu_sample} --case ${fault})
      # 77: the machine was too busy to run the unit in real time, three times
      set_tests_properties(emulated_unit.fault.${fault} PROPERTIES TIMEOUT 240 LABELS "e2e;emulated-unit;line-faults"
                           SKIP_RETURN_CODE 77)
    endforeach()
    # The lost byte costs the unit's 2 s frame gap against the host's 3 s answer
    # limit: a unit that falls a second behind real time fails it. It runs
    # alone, whatever ctest's -j, not among other tests.
    set_tests_properties(emulated_unit.fault.overrun PROPERTIES RUN_SERIAL TRUE)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${eu_script})
endif()
