// Resource ids of quorvex-office-settings, shared by the resource script and
// the code.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_QUORVEX_DIALOG 102
#define IDC_DISABLE_ANIMATIONS 1000
#define IDC_ENABLE_ADDIN 1001
#define IDC_ADMIN_NOTE 1002

// Strings of the message after a failed save. Where a reason is worded for
// one build only, it has its own id: _WINE for the Linux build (the
// registry is a Wine prefix's files), _WINDOWS for the Windows one.
#define IDS_SAVE_FAILED_CAPTION 200
#define IDS_SAVE_FAILED_INTRO 201
#define IDS_STEP_ANIMATION 202
#define IDS_STEP_MACHINE_WIDE 203
#define IDS_STEP_PER_USER_REMOVAL 204
#define IDS_REASON_DENIED_MACHINE_WINE 210
#define IDS_REASON_DENIED_USER_WINE 211
#define IDS_REASON_DENIED_MACHINE_WINDOWS 212
#define IDS_REASON_DENIED_USER_WINDOWS 213
#define IDS_REASON_CORRUPT_WINE 214
#define IDS_REASON_CORRUPT_WINDOWS 215
#define IDS_REASON_WINE_NOT_STARTED 216
#define IDS_REASON_NO_PREFIX 217
// In the _WINE reasons that name a hive file, "%3" stands for its full path.
// "%1" stands for the Win32 error number.
#define IDS_REASON_OTHER 218
// The Linux build's reasons when Wine runs the prefix and the program cannot
// go through it, and the line that names the Wine tried; "%2" stands for
// what the platform names (the Flatpak bottle, the Wine command).
#define IDS_REASON_WINE_OTHER_VERSION 219
#define IDS_REASON_WINE_SANDBOXED 220
#define IDS_DETAIL_WINE_TRIED 221
// The message shown instead of the dialog when the settings could not be
// read, and the reasons worded for a read.
#define IDS_LOAD_FAILED_INTRO 222
#define IDS_READ_ANIMATION 223
#define IDS_READ_PER_USER 224
#define IDS_READ_MACHINE_WIDE 225
#define IDS_REASON_READ_DENIED_MACHINE_WINE 226
#define IDS_REASON_READ_DENIED_USER_WINE 227
#define IDS_REASON_READ_DENIED_WINDOWS 228
#define IDS_REASON_READ_WINE_NOT_STARTED 229
// "%1" stands for the Win32 error number.
#define IDS_REASON_READ_OTHER 230
// Reasons of reads and writes alike: a Wine given up, a disk without room
// for the registry files' save, a prefix folder that cannot be written.
#define IDS_REASON_WINE_NO_ANSWER 231
#define IDS_REASON_DISK_FULL_WINE 232
#define IDS_REASON_FOLDER_READ_ONLY_WINE 233
// A failed save's opening line when nothing was saved; the line added to the
// machine-wide step's when the user's own registration is still there; the
// closing line that says the dialog stays open for another try.
#define IDS_SAVE_NOTHING_SAVED_INTRO 234
#define IDS_STEP_PER_USER_KEPT 235
#define IDS_SAVE_FAILED_RETRY 236
// The reasons of other errors where the system has a text for them: "%1"
// the number, "%4" the system's text (FormatMessageW).
#define IDS_REASON_OTHER_TEXT 237
#define IDS_REASON_READ_OTHER_TEXT 238
