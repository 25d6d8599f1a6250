// COfficeSettings: maps the dialog's two check boxes to the Office registry
// values and back; CSettingsState: the dialog state it reads and writes;
// CLoadOutcome and CApplyOutcome: what Load could not read and what Apply
// could not save, and why.
#pragma once

#include "platform/Win32.h"

// One record per dialog, owned by the caller.
struct CSettingsState {
    int m_bDisableAnimations = 0;           // check of control 1000
    int m_bEnableAddIn = 0;                 // check of control 1001
    bool m_bDisableAnimationsEnabled = true; // control 1000 accepts input (always)
    bool m_bEnableAddInEnabled = true;       // control 1001 accepts input
    bool m_bAdminNoteVisible = false;        // note 1002 "* Need Adnimistrator" shown
};

// The writing steps of Apply, in the order it runs them.
enum SettingsStep {
    kAnimationStep,        // "DisableAnimations" for the current user
    kMachineWideStep,      // "LoadBehavior" = 3 for all users
    kPerUserRemovalStep,   // the current user's own add-in key removed
    kSettingsStepCount
};

// For each step, whether it ran and saved, or its registry write failed and
// the Win32 error of the call that failed, as CRegistry left it in the last
// error; a step that did not run is neither. Whether the user's own add-in
// registration is still there after a failed machine-wide step.
class CApplyOutcome {
public:
    void Fail(SettingsStep step, DWORD error);
    void Save(SettingsStep step) { m_bSaved[step] = true; }
    void KeepPerUserRegistration() { m_bPerUserRegistrationKept = true; }
    bool IsFailure() const;
    bool Failed(SettingsStep step) const { return m_bFailed[step]; }
    bool Saved(SettingsStep step) const { return m_bSaved[step]; }
    bool SavedAny() const;
    bool PerUserRegistrationKept() const { return m_bPerUserRegistrationKept; }
    DWORD GetError(SettingsStep step) const { return m_dwErrors[step]; }
    // The step that failed first; kSettingsStepCount when none did.
    SettingsStep GetFirstFailure() const;

private:
    bool m_bFailed[kSettingsStepCount] = {};
    bool m_bSaved[kSettingsStepCount] = {};
    bool m_bPerUserRegistrationKept = false;
    DWORD m_dwErrors[kSettingsStepCount] = {};
};

// The reads of Load, in the order it makes them.
enum SettingsRead {
    kAnimationRead,   // "DisableAnimations" for the current user
    kPerUserRead,     // the current user's own add-in registration
    kMachineWideRead, // "LoadBehavior" for all users
    kSettingsReadCount
};

// For each read of Load, whether it failed (neither found its value nor
// found it missing) and the Win32 error CRegistry left for it. A state
// built from a failed read is not the registry's: it must not be shown,
// and an OK on it would write it over the real one.
class CLoadOutcome {
public:
    void Fail(SettingsRead read, DWORD error);
    // The last error a read left: a failure unless it found its value or
    // found it absent (ERROR_FILE_NOT_FOUND).
    void Note(SettingsRead read, DWORD error);
    bool IsFailure() const;
    bool Failed(SettingsRead read) const { return m_bFailed[read]; }
    DWORD GetError(SettingsRead read) const { return m_dwErrors[read]; }

private:
    bool m_bFailed[kSettingsReadCount] = {};
    DWORD m_dwErrors[kSettingsReadCount] = {};
};

// Keeps nothing between calls. Load and Apply run every step after a failed
// one and return what failed, so that the program can tell the user; the
// next Load shows what the registry really holds.
class COfficeSettings {
public:
    // Sets both checks, the add-in box's enabled state and the note; leaves
    // m_bDisableAnimationsEnabled as the caller set it. The state is the
    // registry's only when the outcome holds no failure.
    CLoadOutcome Load(CSettingsState& state);
    // Writes "DisableAnimations" and, when the add-in box is enabled and
    // checked, enables the add-in for all users and removes the per-user
    // add-in key. machineSaveCheck, when given, answers whether the machine's
    // hive will be on disk before the removal is (0) or why not: the key is
    // removed only then, so that a save that fails later cannot leave the
    // add-in registered nowhere (AfxRegistryMachineSaveCheck for the program).
    CApplyOutcome Apply(const CSettingsState& state, DWORD (*machineSaveCheck)() = nullptr);
};
