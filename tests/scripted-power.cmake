# A build whose power requests go to a stand-in that writes them down
# (tests/scripted_power.cpp), to show what the program asks of Windows 7 and
# later; used with cmake -C.
set(SCRIPTED_POWER ON CACHE BOOL "")
