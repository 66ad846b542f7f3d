# 32-bit build, Windows XP and later.
set(MINGW_TRIPLET i686-w64-mingw32)
set(WINDOWS_TARGET_VERSION 0x0501)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
