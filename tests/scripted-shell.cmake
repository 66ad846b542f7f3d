# A build whose notification area answers from a script (tests/scripted_shell.cpp),
# to show how the program copes with a shell that times out; used with cmake -C.
set(SCRIPTED_SHELL ON CACHE BOOL "")
