# Runs every `zenora` command line of the README, as written, in a folder
# holding the example files, so that each keeps working and each file it
# names ships in examples/. Called by CTest:
#   cmake -DZENORA=<binary> -DREADME=<README.md> -DEXAMPLES=<examples/> -DWORK=<folder> -P readme_commands.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(GLOB exampleFiles "${EXAMPLES}/*.obj" "${EXAMPLES}/*.csv" "${EXAMPLES}/*.gltf" "${EXAMPLES}/*.glb"
     "${EXAMPLES}/*.stl" "${EXAMPLES}/*.ply")
file(COPY ${exampleFiles} DESTINATION "${WORK}")

file(STRINGS "${README}" lines)
set(count 0)
foreach(line IN LISTS lines)
  # An indented command line; a printed summary ("    zenora demo: ...") is not one.
  if(NOT line MATCHES "^    zenora [a-z]+( |$)")
    continue()
  endif()
  string(REGEX REPLACE "^    zenora " "" arguments "${line}")
  separate_arguments(arguments UNIX_COMMAND "${arguments}")
  execute_process(COMMAND "${ZENORA}" ${arguments}
                  WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE exitCode
                  OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT exitCode EQUAL 0)
    list(JOIN arguments " " shown)
    message(FATAL_ERROR "README command failed (exit ${exitCode}): zenora ${shown}\n${out}${err}")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no zenora command lines found in ${README}")
endif()
message(STATUS "ran ${count} README command lines")
