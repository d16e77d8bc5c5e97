# Compiles the file kind against a copy of the headers it may reach: the
# object face (actions/object_run.h and the cm_object it derives from) and
# the folders of the base types, the codec and the zip channels. A header of the engine that it includes is
# then missing, and the compilation fails.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/include/actions)
foreach(dir base text codable fs zip)
  file(COPY ${SRC}/src/${dir} DESTINATION ${WORK}/include FILES_MATCHING PATTERN "*.h")
endforeach()
file(COPY ${SRC}/src/actions/object_run.h ${SRC}/src/actions/cm_object.h DESTINATION ${WORK}/include/actions)
execute_process(
  COMMAND ${CXX} -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I${WORK}/include -I${SRC}/plugins/file_kind
          ${SRC}/plugins/file_kind/file_object.cpp
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the file kind reaches past the object face")
endif()
