# cmake -DFILE=x.bin -DLIMIT=8192 -DWHAT=... -P check_size.cmake
file(SIZE "${FILE}" size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${WHAT} is ${size} bytes; it must fit ${LIMIT}")
endif()
message(STATUS "${WHAT}: ${size} of ${LIMIT} bytes")
