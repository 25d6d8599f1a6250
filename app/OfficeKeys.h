// Where Office and the add-in keep the two settings: the keys and values
// that COfficeSettings writes and that the command line's report reads too.
#pragma once

#include "platform/Win32.h"

namespace OfficeKeys {

// CRegistry's root and view numbers.
const int kLocalMachine = 1;
const int kCurrentUser = 4;
const int kDefaultView = 0;
// The LoadBehavior that loads the add-in for every user at Excel's start.
const DWORD kLoadForAllUsers = 3;

const WCHAR kAnimationKey[] = TEXT("Software\\Microsoft\\Office\\15.0\\Common\\Graphics");
const WCHAR kAddInKey[] = TEXT("Software\\Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn");
const WCHAR kDisableAnimations[] = TEXT("DisableAnimations");
const WCHAR kLoadBehavior[] = TEXT("LoadBehavior");

} // namespace OfficeKeys
