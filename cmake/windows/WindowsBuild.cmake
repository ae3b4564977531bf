# The Windows build (cross-built with cmake/windows/mingw-w64-x86_64.cmake against the prefixes
# of scripts/windows/deps.sh): the launcher, the operator's tools, and the tests that run under
# Wine.
enable_language(RC)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network)
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
find_package(BZip2 REQUIRED)
find_package(CURL REQUIRED CONFIG)
find_package(pugixml REQUIRED CONFIG)
find_package(zstd REQUIRED CONFIG)
# A static libcrypto needs Windows' sockets and certificate store itself.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)
# The engine links zstd by the name pkg-config gives it on Linux.
add_library(PkgConfig::ZSTD INTERFACE IMPORTED)
target_link_libraries(PkgConfig::ZSTD INTERFACE zstd::libzstd_static)

# The C runtime's file calls open in binary mode, as on POSIX: no "\n" becomes "\r\n".
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=binmode.o
    OUTPUT_VARIABLE MINGW_BINMODE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
add_link_options(${MINGW_BINMODE})

# The news view needs Qt WebEngine, which is not built for Windows.
set(LAUNCHER_NEWS OFF)
set(LAUNCHER_NEWS_URL "")

# The build steps that run programs of this project (drawing the skin, appending resources)
# run the host's: a Linux build of the same sources (scripts/windows/test.sh makes one).
set(MORAVEL_HOST_BUILD "" CACHE PATH "A Linux build of this project with resappend and skin_assets built")
set(LAUNCHER_RESAPPEND ${MORAVEL_HOST_BUILD}/tools/resappend/resappend)
set(LAUNCHER_RESOURCE_LIST ${MORAVEL_HOST_BUILD}/assets/skin/resources.txt)
if(NOT EXISTS ${LAUNCHER_RESAPPEND} OR NOT EXISTS ${LAUNCHER_RESOURCE_LIST})
    message(FATAL_ERROR "MORAVEL_HOST_BUILD (${MORAVEL_HOST_BUILD}) has no resappend or skin: "
        "build the targets resappend and skin_assets there first")
endif()
# The executable's icon, from the skin's.
find_program(MAGICK_CONVERT convert REQUIRED)
set(LAUNCHER_WINDOWS_ICON ${CMAKE_BINARY_DIR}/launcher.ico)
add_custom_command(OUTPUT ${LAUNCHER_WINDOWS_ICON}
    COMMAND ${MAGICK_CONVERT} ${MORAVEL_HOST_BUILD}/assets/skin/LauncherIcon.png
            -define icon:auto-resize=256,64,48,32,16 ${LAUNCHER_WINDOWS_ICON}
    DEPENDS ${MORAVEL_HOST_BUILD}/assets/skin/LauncherIcon.png
    VERBATIM)
add_custom_target(launcher_icon DEPENDS ${LAUNCHER_WINDOWS_ICON})
include(cmake/windows/ProgramResources.cmake)

enable_testing()
add_subdirectory(tools/common)
add_subdirectory(src/platform)
add_subdirectory(src/signing)
add_subdirectory(src/update)
add_subdirectory(src/skin)
add_subdirectory(src/shell)
add_subdirectory(src/app)
add_subdirectory(tools/setforge)
add_subdirectory(tools/packtool)
add_subdirectory(tools/publish)
foreach(tool setforge packtool publish)
    windows_program_resources(${tool} "Moravel launcher tool: ${tool}")
endforeach()

# Tests run under Wine; a test executable is one CTest test.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
add_library(core_test_main STATIC tests/support/CoreTestMain.cpp)
target_link_libraries(core_test_main PUBLIC Qt6::Core GTest::gtest)

add_executable(child_probe tests/unit/platform/win/ChildProbe.cpp)
target_compile_definitions(child_probe PRIVATE UNICODE _UNICODE)
target_link_options(child_probe PRIVATE -municode)
launcher_target_defaults(child_probe)

add_executable(platform_win_tests
    tests/unit/platform/FileLayerTest.cpp
    tests/unit/platform/LinkAndLockTest.cpp
    tests/unit/platform/MessageAndExitTest.cpp
    tests/unit/platform/SignedProgramArchiveTest.cpp
    tests/unit/platform/ThreadSyncTest.cpp
    tests/unit/platform/WindowsNamesTest.cpp
    tests/unit/platform/win/ChildProcessTest.cpp
    tests/unit/platform/win/ExclusiveLockTest.cpp
    tests/unit/platform/win/FileSharingTest.cpp
    tests/unit/platform/win/ShellLinkTest.cpp
    tests/unit/platform/win/SystemPathsTest.cpp)
target_link_libraries(platform_win_tests PRIVATE platform_core core_test_main)
# The retry of a refused rename is a template of platform/win's own.
target_include_directories(platform_win_tests PRIVATE src/platform/win tests/support)
target_compile_definitions(platform_win_tests PRIVATE CHILD_PROBE_PATH="$<TARGET_FILE:child_probe>")
add_dependencies(platform_win_tests child_probe)
launcher_target_defaults(platform_win_tests)
add_test(NAME platform_win_tests COMMAND platform_win_tests)

# The engine's unit tests that need no server, display or POSIX call of their own.
add_library(core_test_files STATIC tests/support/CoreTestFiles.cpp)
target_include_directories(core_test_files PUBLIC tests/support)
target_link_libraries(core_test_files PUBLIC Qt6::Core GTest::gtest)
add_executable(update_win_tests
    tests/unit/update/ChunkAssemblyTest.cpp
    tests/unit/update/ChunkListTest.cpp
    tests/unit/update/ChunkStoreTest.cpp
    tests/unit/update/FastCdcTest.cpp
    tests/unit/update/LauncherSwapTest.cpp
    tests/unit/update/ManifestParserTest.cpp
    tests/unit/update/ParallelBzip2DecoderTest.cpp
    tests/unit/update/PathCollatorTest.cpp
    tests/unit/update/RunOrderTest.cpp
    tests/unit/update/Utf8BuffersTest.cpp
    tests/unit/update/ZstdChunkTest.cpp
    tests/unit/update/win/RunningLauncherSwapTest.cpp)
target_compile_definitions(update_win_tests PRIVATE CHILD_PROBE_PATH="$<TARGET_FILE:child_probe>")
add_dependencies(update_win_tests child_probe)
target_link_libraries(update_win_tests PRIVATE update core_test_files core_test_main
    BZip2::BZip2 PkgConfig::ZSTD OpenSSL::Crypto)
launcher_target_defaults(update_win_tests)
# Open under Wine 8: the system collation's sort keys disagree with its own compare once letter
# case differs (in every locale the loop tries, too).
set(UPDATE_WIN_OPEN
    PathCollator.SortKeysOrderAsCompareDoes
    ParseManifest.PathsDifferingInCaseAreOneKeyAndTheFirstStays
    ParseManifest.AnyEntryOrderGivesTheSameSetAndTheFirstOfEqualPathsWins
    FileSet.SortsLikeAnOrderedSetInEveryLocale)
list(JOIN UPDATE_WIN_OPEN ":" UPDATE_WIN_OPEN)
add_test(NAME update_win_tests COMMAND update_win_tests --gtest_filter=-${UPDATE_WIN_OPEN})

# Wine ends a program that crashed with exit code 0: a test passes only when GoogleTest said so
# at its end, and fails on any failure it printed.
set_tests_properties(platform_win_tests update_win_tests PROPERTIES
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
