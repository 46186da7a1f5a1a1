# Build helpers shared by the folders: libraries made of a folder's sources
# and one test executable per test source.

# quardel_library(NAME PATTERNS... [LINK libs...])
# A static library of the sources matching PATTERNS in this folder; an
# interface library while none exist yet.
function(quardel_library name)
  cmake_parse_arguments(ARG "" "" "PATTERNS;EXCLUDE;LINK" ${ARGN})
  set(srcs "")
  foreach(p IN LISTS ARG_PATTERNS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${p}")
    list(APPEND srcs ${found})
  endforeach()
  foreach(e IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs "${CMAKE_CURRENT_SOURCE_DIR}/${e}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# quardel_tests(LINK libs...)
# Every *_test.cpp in this folder becomes its own test executable, named
# after the folder and the file, registered with CTest. The folder's
# support/*.cpp are built once, as the library <folder>_test_support. Every
# test program runs with the shared main (tests/support), which resets the
# process-wide state before each test, and with the tests' file hook
# (test_hooks) in place of the programs' one.
function(quardel_tests)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  get_filename_component(area "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  file(GLOB support CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp")
  set(links ${ARG_LINK} GTest::gtest GTest::gmock test_main)
  if(support)
    add_library(${area}_test_support STATIC ${support})
    target_link_libraries(${area}_test_support PUBLIC ${links})
    quardel_test_paths(${area}_test_support)
    set(links ${area}_test_support)
  endif()
  foreach(t IN LISTS tests)
    get_filename_component(stem "${t}" NAME_WE)
    set(exe "${area}_${stem}")
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${links} test_hooks)
    quardel_test_paths(${exe})
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# The build and source trees, for tests that run the built programs.
function(quardel_test_paths target)
  target_compile_definitions(${target} PRIVATE QUARDEL_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                               QUARDEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()
