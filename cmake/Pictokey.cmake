# Shared helpers: one library per source folder (its subfolders included), one test program per test folder.

set(PICTOKEY_WARNINGS -Wall -Wextra -Wpedantic)
if(PICTOKEY_WERROR)
  list(APPEND PICTOKEY_WARNINGS -Werror)
endif()

# The sources below <folder>, subfolders included, less those under any EXCLUDE folder.
function(pictokey_glob_sources out folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${excluded}/")
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# pictokey_folder_library(<target> <folder> [EXCLUDE folders...] [LIBS ...])
# Every .cpp below <folder> belongs to <target>; adding a file needs no CMake edit.
function(pictokey_folder_library target folder)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  pictokey_glob_sources(sources ${folder} EXCLUDE ${ARG_EXCLUDE})
  set(cpp_sources ${sources})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  if(NOT cpp_sources)
    # A folder with nothing to compile yet still gives its dependants what it links.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${PICTOKEY_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# pictokey_folder_tests(<name> <folder> [EXCLUDE folders...] [SOURCES more...] [IM module] LIBS ...)
# IM names the Qt input context module the test program (and what it starts) uses.
function(pictokey_folder_tests name folder)
  cmake_parse_arguments(ARG "" "APP;QPA;IM" "LIBS;PROPERTIES;EXCLUDE;SOURCES" ${ARGN})
  pictokey_glob_sources(sources ${folder} EXCLUDE ${ARG_EXCLUDE})
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/TestMain.cpp)
  if(ARG_IM)
    target_compile_definitions(${name} PRIVATE PICTOKEY_TEST_IM_MODULE="${ARG_IM}")
  endif()
  if(ARG_APP STREQUAL "widgets")
    target_compile_definitions(${name} PRIVATE PICTOKEY_TEST_WIDGETS)
  elseif(ARG_APP STREQUAL "gui")
    target_compile_definitions(${name} PRIVATE PICTOKEY_TEST_GUI)
  endif()
  target_compile_options(${name} PRIVATE ${PICTOKEY_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} pictokey_testsupport GTest::gtest GTest::gmock)
  if(pictokey_platform_sim IN_LIST ARG_LIBS)
    target_compile_definitions(${name} PRIVATE PICTOKEY_TEST_SIM)
  endif()
  # Test discovery splits a list value at its ";": one variable per property.
  if(NOT ARG_QPA)
    set(ARG_QPA offscreen)
  endif()
  # Under ThreadSanitizer a test program that starts Qt's threads reports races inside Qt itself unless the run's
  # options (ignore_noninstrumented_modules) and the clone shim are in place: list the tests when ctest runs, in the
  # test preset's environment, not at build time.
  set(discovery_mode POST_BUILD)
  if(PICTOKEY_SANITIZE_THREAD)
    set(discovery_mode PRE_TEST)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE ${discovery_mode}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=${ARG_QPA}"
      ENVIRONMENT_MODIFICATION "PICTOKEY_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}" ${ARG_PROPERTIES})
endfunction()
