# Build settings shared by Talvix.exe and the bench's floor reference, so that
# the two compare like with like: C++17, no exceptions or RTTI, sections
# collected, optimised for size across files, statically linked, stripped, GUI
# subsystem with wWinMain entered from the program's own start-up.
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE MinSizeRel)
endif()
# Smaller than -Os by about 2% of the code; nothing here is hot enough to miss
# the speed.
set(CMAKE_CXX_FLAGS_MINSIZEREL "-Oz -DNDEBUG")
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# Only the tests turn this off, to compare the packed unwind tables with
# what the linker wrote.
option(PACK_UNWIND "pack a 64-bit program's unwind tables after the link" ON)
mark_as_advanced(PACK_UNWIND)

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
    # Windows keeps a 32-bit stack aligned to 4 bytes, and these programs use
    # no SSE: aligning frames to 16 is code that buys nothing. At link time
    # too, where LTO makes the code.
    target_compile_options(${target} PRIVATE -mpreferred-stack-boundary=2)
    target_link_options(${target} PRIVATE -mpreferred-stack-boundary=2)
  endif()
  # The same source gives the same bytes wherever and whenever it is built:
  # no link time in the PE header, no clone's path in a __FILE__. The build
  # folder's map comes last so that it wins when it lies inside the source.
  target_compile_options(${target} PRIVATE
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
  # Optimised as one unit at link time, in one partition: the smallest code,
  # and the same whatever the number of jobs.
  target_compile_options(${target} PRIVATE -flto)
  target_link_options(${target} PRIVATE -flto -flto-partition=one)
  # GCC gives a constant table of 32 bytes or more an alignment of 32, for
  # objects of compilers before 4.8 that might assume it; nothing else links
  # with these programs' data, so the ABI's own alignment serves.
  target_compile_options(${target} PRIVATE -malign-data=abi)
  target_link_options(${target} PRIVATE -malign-data=abi)
  # Partial inlining splits a function in two, each with its own unwind
  # entry on 64-bit Windows, for speed these programs do not need.
  target_compile_options(${target} PRIVATE -fno-partial-inlining)
  target_link_options(${target} PRIVATE -fno-partial-inlining)
  # The C runtime's start-up code brought stdio, argv and thread-local support
  # that these programs do not use; src/ui/startup.cpp does what they need.
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/ui/startup.cpp)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -nostartfiles -Wl,-e,_WinMainCRTStartup)
  else()
    target_link_options(${target} PRIVATE -nostartfiles -Wl,-e,WinMainCRTStartup)
  endif()
  # Without the runtime's start-up nothing registers DWARF unwind tables,
  # which the libraries' few objects still carry: they go.
  target_link_options(${target} PRIVATE
    -Wl,-T,${CMAKE_CURRENT_FUNCTION_LIST_DIR}/small-windows-program.ld)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/small-windows-program.ld)
  target_link_options(${target} PRIVATE -municode -static -s -Wl,--gc-sections
    -Wl,--no-insert-timestamp)
  # ld 2.40 crashes taking in a member of libgcc that only the code LTO makes
  # asks for, unless a member of the C runtime came in before (and these
  # programs need none). A frame of more than a page needs the stack probe:
  # asked for from the start. 64-bit division on i686 would too; the programs
  # divide with Divide (src/Unit_Command.h) instead.
  target_link_options(${target} PRIVATE -Wl,-u,___chkstk_ms)
  # GCC gives each 64-bit function unwind info of its own, and an entry to a
  # leaf that needs none: the linked image keeps one copy of each and drops
  # those entries, as Windows reads the tables.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND PACK_UNWIND)
    find_program(PYTHON3 python3 REQUIRED)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${PYTHON3} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pack_unwind.py $<TARGET_FILE:${target}>
      VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
      ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pack_unwind.py)
  endif()
endfunction()
