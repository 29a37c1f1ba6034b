# The Windows suite: the same target, with the posix-thread compilers, because GoogleTest needs
# std::mutex and friends. The program itself is never built with these.
include(${CMAKE_CURRENT_LIST_DIR}/mingw32.cmake)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)

# Windows programs run under Wine; the wrapper keeps Wine's services off CTest's pipes.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../test/windows/wine-run.sh)
