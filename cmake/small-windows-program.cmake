# Build settings shared by Talvix.exe and the bench's floor reference, so that
# the two compare like with like: C++17, no exceptions or RTTI, sections
# collected, statically linked, stripped, GUI subsystem with wWinMain.
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE MinSizeRel)
endif()
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

function(small_windows_program target)
  target_compile_definitions(${target} PRIVATE
    UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
    _WIN32_WINNT=${WINDOWS_TARGET_VERSION} WINVER=${WINDOWS_TARGET_VERSION})
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror
    -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -ffunction-sections -fdata-sections)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # 32-bit unwind tables serve only C++ exceptions, which these programs do
    # not use. 64-bit Windows unwinds through every frame, so there they stay.
    target_compile_options(${target} PRIVATE -fno-asynchronous-unwind-tables -fno-unwind-tables)
  endif()
  # The same source gives the same bytes wherever and whenever it is built:
  # no link time in the PE header, no clone's path in a __FILE__. The build
  # folder's map comes last so that it wins when it lies inside the source.
  target_compile_options(${target} PRIVATE
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
  target_link_options(${target} PRIVATE -municode -static -s -Wl,--gc-sections
    -Wl,--no-insert-timestamp)
endfunction()
