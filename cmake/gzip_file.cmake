# cmake -DGZIP=... -DIN=file -DOUT=file.gz -P gzip_file.cmake
# Compresses IN to OUT at the highest level, without a name or a time stamp.
execute_process(COMMAND "${GZIP}" -9n -c "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "gzip failed on ${IN}: ${status}")
endif()
