# kv_module(<target> [DEPS libs...] [TEST_DEPS libs...])
#
# One static library per module folder, built from the folder's *.cpp files and
# linked PUBLIC only to the modules named in DEPS, so a module can include only
# the headers of what it really uses. Tests in the folder's tests/ become one
# GoogleTest program registered with CTest. Tests that read media fixtures
# add TEST_DEPS kv_fixture and TEST_PROPERTIES FIXTURES_REQUIRED kv_media.
function(kv_module target)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;TEST_PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${M_DEPS})
  file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tsrcs)
    add_executable(${target}_tests ${tsrcs} ${PROJECT_SOURCE_DIR}/testing/fixtures/kv_test_env.cpp)
    # The folders ctest passes in the environment, for runs outside ctest;
    # a program whose tests need the media fixtures makes them when missing.
    set(needs_fixtures 0)
    if("kv_media" IN_LIST M_TEST_PROPERTIES)
      set(needs_fixtures 1)
    endif()
    target_compile_definitions(${target}_tests PRIVATE
      KV_SOURCE_DIR_DEFAULT="${PROJECT_SOURCE_DIR}" KV_BINARY_DIR_DEFAULT="${PROJECT_BINARY_DIR}"
      KV_FIXTURE_DIR_DEFAULT="${KV_FIXTURE_DIR}" KV_NEEDS_MEDIA_FIXTURES=${needs_fixtures})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${M_TEST_DEPS} GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${target}_tests
      DISCOVERY_TIMEOUT 60
      TEST_LIST ${target}_TESTS)
    # The properties are set by a script of our own that runs after the
    # discovered tests are defined: gtest_discover_tests flattens its
    # PROPERTIES, so a list-valued ENVIRONMENT would eat the properties that
    # follow it (and all but its first entry).
    set(props "")
    foreach(item IN LISTS M_TEST_PROPERTIES)
      string(APPEND props " [==[${item}]==]")
    endforeach()
    set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests_properties.cmake)
    file(WRITE ${props_file}
      "foreach(t IN LISTS ${target}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT "
      "[==[KV_SOURCE_DIR=${PROJECT_SOURCE_DIR};KV_BINARY_DIR=${PROJECT_BINARY_DIR};"
      "KV_FIXTURE_DIR=${KV_FIXTURE_DIR}]==]${props})\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
  endif()
endfunction()
