# Shared helpers: one library per source folder, one test program per test folder.

set(PICTOKEY_WARNINGS -Wall -Wextra -Wpedantic)

# pictokey_folder_library(<target> <folder> [LIBS ...])
# Every .cpp directly inside <folder> belongs to <target>; adding a file needs no CMake edit.
function(pictokey_folder_library target folder)
  cmake_parse_arguments(ARG "" "" "LIBS;EXTRA_FOLDERS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  foreach(extra IN LISTS ARG_EXTRA_FOLDERS)
    file(GLOB more CONFIGURE_DEPENDS ${extra}/*.cpp ${extra}/*.h)
    list(APPEND sources ${more})
  endforeach()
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

# pictokey_folder_tests(<name> <folder> LIBS ...)
function(pictokey_folder_tests name folder)
  cmake_parse_arguments(ARG "" "APP;QPA" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/TestMain.cpp)
  if(ARG_APP STREQUAL "widgets")
    target_compile_definitions(${name} PRIVATE PICTOKEY_TEST_WIDGETS)
  elseif(ARG_APP STREQUAL "gui")
    target_compile_definitions(${name} PRIVATE PICTOKEY_TEST_GUI)
  endif()
  target_compile_options(${name} PRIVATE ${PICTOKEY_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} pictokey_testsupport GTest::gtest GTest::gmock)
  # Test discovery splits a list value at its ";": one variable per property.
  if(NOT ARG_QPA)
    set(ARG_QPA offscreen)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=${ARG_QPA}"
      ENVIRONMENT_MODIFICATION "PICTOKEY_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}" ${ARG_PROPERTIES})
endfunction()
