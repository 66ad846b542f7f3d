# A build that finds no shutdown-block-reason functions, as on Windows XP;
# used with cmake -C.
set(BLOCK_REASON_MODULE "kernel32.dll" CACHE STRING "")
