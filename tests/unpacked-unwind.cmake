# The 64-bit program as the linker wrote it, unwind tables unpacked, for the
# check of the packed ones; used with cmake -C.
set(PACK_UNWIND OFF CACHE BOOL "")
