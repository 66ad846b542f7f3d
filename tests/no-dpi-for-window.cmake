# A build that finds no GetDpiForWindow, as on Windows 8.1 and the first
# Windows 10; used with cmake -C.
set(DPI_FOR_WINDOW_MODULE "kernel32.dll" CACHE STRING "")
