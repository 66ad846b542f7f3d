// The ids of the program's texts, for the string tables (texts_*.rc, one a
// language, each with every id) and the code that shows them.
#pragma once

// The main window.
#define IDS_MINIMIZE 1
#define IDS_ABOUT 2
#define IDS_OPTIONS_PAGE 3
#define IDS_ALLOW_GROUP 4
#define IDS_ALLOW 5
#define IDS_FORBID 6
#define IDS_NOTICE 7
#define IDS_XP_EDITION 8
#define IDS_ABOUT_PAGE 9
#define IDS_WEBSITE 10
#define IDS_EMAIL 11
#define IDS_RECOMMENDED 12
#define IDS_LINK_ACTION 13

// The tray menu.
#define IDS_CHECK_UPDATES 16
#define IDS_SHOW_WINDOW 17
#define IDS_HIDE_WINDOW 18
#define IDS_END_TIMED 19
#define IDS_EXIT 20

// The tip, balloons and boxes of a running copy.
#define IDS_REFUSAL 32
#define IDS_TIP_AUTOENDTASKS 33
#define IDS_TIP_UPDATE_RESTART 34
#define IDS_TIP_WATCH_OFF 35
#define IDS_POLICY_ALLOWS_TITLE 36
#define IDS_POLICY_ALLOWS 37
#define IDS_CANNOT_STOP 38
#define IDS_BALLOON_AUTOENDTASKS 39
#define IDS_BALLOON_UPDATE_RESTART 40
#define IDS_BALLOON_WATCH_OFF 41
#define IDS_EXIT_HOLDS_HEAD 42
#define IDS_EXIT_HOLDS_ASK 43
#define IDS_UNTIL_TIME 44
#define IDS_UNTIL_DATE 45

// The countdown notice.
#define IDS_COUNTDOWN_STOPPED 48
#define IDS_COUNTDOWN_UNDER_WAY 49
#define IDS_COUNTDOWN_GOES_ON 50
#define IDS_LINE_PROCESS 51
#define IDS_LINE_USER 52
#define IDS_LINE_REASON 53
#define IDS_LINE_COMMENT 54
#define IDS_UNDER_WAY_NOTE 55

// The inserts of the event-log records.
#define IDS_UNKNOWN 64
#define IDS_NONE 65
#define IDS_LOGOFF 66
#define IDS_SHUTDOWN_OR_RESTART 67
#define IDS_FORBID_BY_POLICY 68
#define IDS_ALLOW_BY_POLICY 69

// A start's own boxes: the help, bad switches, a copy that cannot take them.
// (100 to 199)

// /status as a person reads it. (200 to 299)
