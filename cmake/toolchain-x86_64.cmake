# 64-bit build, Windows XP x64 (5.2) and later.
set(MINGW_TRIPLET x86_64-w64-mingw32)
set(WINDOWS_TARGET_VERSION 0x0502)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
