# The Windows build (cross-built with cmake/windows/mingw-w64-x86_64.cmake against the prefixes
# of scripts/windows/deps.sh): the Core-only libraries and their tests so far, run under Wine.
find_package(Qt6 REQUIRED COMPONENTS Core Gui)
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)

# The C runtime's file calls open in binary mode, as on POSIX: no "\n" becomes "\r\n".
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=binmode.o
    OUTPUT_VARIABLE MINGW_BINMODE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
add_link_options(${MINGW_BINMODE})

enable_testing()
add_subdirectory(tools/common)
add_subdirectory(src/platform)
add_subdirectory(src/signing)

# Tests run under Wine; a test executable is one CTest test.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
add_library(core_test_main STATIC tests/support/CoreTestMain.cpp)
target_link_libraries(core_test_main PUBLIC Qt6::Core GTest::gtest)

add_executable(child_probe tests/unit/platform/win/ChildProbe.cpp)
target_compile_definitions(child_probe PRIVATE UNICODE _UNICODE)
target_link_options(child_probe PRIVATE -municode)
launcher_target_defaults(child_probe)

add_executable(platform_win_tests
    tests/unit/platform/MessageAndExitTest.cpp
    tests/unit/platform/SignedProgramArchiveTest.cpp
    tests/unit/platform/WindowsNamesTest.cpp
    tests/unit/platform/win/ChildProcessTest.cpp
    tests/unit/platform/win/ShellLinkTest.cpp
    tests/unit/platform/win/SystemPathsTest.cpp)
target_link_libraries(platform_win_tests PRIVATE platform_core core_test_main)
target_compile_definitions(platform_win_tests PRIVATE CHILD_PROBE_PATH="$<TARGET_FILE:child_probe>")
add_dependencies(platform_win_tests child_probe)
launcher_target_defaults(platform_win_tests)
add_test(NAME platform_win_tests COMMAND platform_win_tests)
