# kestra_add_library(NAME SOURCES ... [LIBS ...])
#   A static library for one folder of the layout.
function(kestra_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# The private sound server of the "audio" tests (tests/CMakeLists.txt starts
# and stops it around them).
set(KESTRA_SOUND_SERVER_DIR ${CMAKE_BINARY_DIR}/sound-server)

# kestra_add_test(NAME SOURCES ... [LIBS ...] LABELS unit|audio|gui|interop [FIXTURES fixture] [QT])
#   One GoogleTest executable, registered test by test with CTest and labelled.
#   Tests labelled "audio" require the private sound server fixture. Tests
#   labelled "gui", and those marked QT (windows on the sound server, labelled
#   "audio"), run with one QApplication on the offscreen platform.
include(GoogleTest)
find_package(GTest REQUIRED)
function(kestra_add_test name)
  cmake_parse_arguments(ARG "QT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if("gui" IN_LIST ARG_LABELS OR ARG_QT)
    set(test_main kestra_qt_test_main)   # owns the QApplication
  else()
    set(test_main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest ${test_main} GTest::gmock Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # A discovered test carries one label (a list would not survive the
  # discovery's property list): "audio" when it needs the sound server, so
  # that -L audio and -LE audio sort it right, else the first one given.
  list(GET ARG_LABELS 0 label)
  if("audio" IN_LIST ARG_LABELS)
    set(label audio)
  endif()
  set(props LABELS ${label} TIMEOUT ${ARG_TIMEOUT})
  if("audio" IN_LIST ARG_LABELS)
    list(APPEND props FIXTURES_REQUIRED sound_server RESOURCE_LOCK sound_server
      ENVIRONMENT PULSE_SERVER=unix:${KESTRA_SOUND_SERVER_DIR}/native)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 30
    PROPERTIES ${props})
endfunction()
