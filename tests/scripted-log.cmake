# A build whose System event log is a script (tests/scripted_log.cpp), to show
# what the program does with the record of a shutdown; used with cmake -C.
set(SCRIPTED_SYSTEM_LOG ON CACHE BOOL "")
