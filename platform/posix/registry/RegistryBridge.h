// The client of the registry bridge: the Windows program of
// platform/wine-bridge, run under wine on a prefix whose wineserver is up,
// that answers registry calls with Wine's own advapi32. Part of the POSIX
// layer; knows nothing of utility/ or app/.
#pragma once

#include "platform/posix/Win32Api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace posix_registry {

// One bridge process serving one prefix. Each call returns the Win32 result
// of the real call in the bridge; when the bridge has died (its pipe broke,
// it did not answer in time) or answered with a reply that is short, too
// long or out of its call's shape, a call returns kBridgeLost, the object
// stays dead, and its key handles are gone with it. Not thread-safe: the calls
// layer serialises every use under its own mutex.
class RegistryBridge {
public:
    // What a call gives when the bridge is gone (ERROR_SERVICE_NOT_ACTIVE).
    static const LONG kBridgeLost = ERROR_SERVICE_NOT_ACTIVE;
    // Why a start failed, beside kBridgeLost: the prefix's server runs
    // another version of Wine than the one that runs the prefix here (Wine
    // says "version mismatch"); the prefix is a Flatpak's bottle, whose
    // server only a Wine inside the sandbox reaches.
    static const LONG kOtherWineVersion = ERROR_REVISION_MISMATCH;
    static const LONG kSandboxedServer = ERROR_LOCK_VIOLATION;

    // Starts the bridge for prefix (the 32-bit program for a win32 prefix)
    // with the Wine that runs the prefix (its front-end's, else the one on
    // PATH), passes over what a wrapper prints before the bridge's greeting
    // and waits for its first answer; null, with error, when it cannot be
    // had (no wine, no bridge program, a prefix that Wine cannot run).
    static std::unique_ptr<RegistryBridge> Start(const std::string& prefix, bool win32Prefix, LONG& error);
    // Closes its input, which ends the bridge, and reaps it.
    ~RegistryBridge();
    RegistryBridge(const RegistryBridge&) = delete;
    RegistryBridge& operator=(const RegistryBridge&) = delete;

    // False once it has died or ended (checked with waitpid, so a killed
    // bridge is seen before a call fails on it).
    bool Alive();
    const std::string& Prefix() const { return m_prefix; }
    // Whether this process started it: a child made by fork shares the
    // pipes and must not talk over its parent's calls.
    bool OwnedByThisProcess() const;

    // Key handles are the bridge's own numbers; the four predefined roots
    // are their 32-bit values (HKEY_CLASSES_ROOT = 0x80000000, ...).
    LONG Open(uint64_t parent, LPCWSTR subKey, DWORD options, REGSAM access, bool create, uint64_t& key,
              DWORD& disposition);
    // With wantData, capacity is the caller's buffer size, and data gets the
    // value's bytes on success; size is the value's size (on ERROR_MORE_DATA
    // too).
    LONG Query(uint64_t key, LPCWSTR name, bool wantData, DWORD capacity, DWORD& type, DWORD& size,
               std::vector<BYTE>& data);
    LONG Set(uint64_t key, LPCWSTR name, DWORD type, const BYTE* data, DWORD size);
    LONG DeleteValue(uint64_t key, LPCWSTR name);
    struct EnumResult {
        DWORD nameLength = 0;
        std::u16string name;
        DWORD classLength = 0;
        std::u16string keyClass;
        uint64_t lastWriteTime = 0;
    };
    // classCapacity ~0u asks for no class.
    LONG EnumKey(uint64_t key, DWORD index, DWORD nameCapacity, DWORD classCapacity, EnumResult& result);
    // view is KEY_WOW64_32KEY, KEY_WOW64_64KEY or 0 (RegDeleteKeyExW).
    LONG DeleteKey(uint64_t key, LPCWSTR subKey, REGSAM view);
    LONG Close(uint64_t key);

    // The bridge's process, for tests that kill it.
    pid_t ProcessIdForTesting() const { return m_pid; }

private:
    RegistryBridge() = default;
    // Sends one request and reads its reply; false (and dead) on failure.
    bool Call(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply);
    // The result of a reply that holds nothing else, or Refuse().
    LONG ResultOnly(const std::vector<uint8_t>& reply);
    // Ends a bridge whose reply was short, too long or out of shape:
    // kBridgeLost.
    LONG Refuse();
    void Lose();

    std::string m_prefix;
    pid_t m_pid = -1;
    pid_t m_owner = -1;
    int m_requests = -1; // our end of the bridge's standard input
    int m_replies = -1;  // our end of its standard output
    bool m_alive = false;
};

// The last start that failed: its error, the Wine command tried, and the
// bottle's name when the prefix is a Flatpak's.
struct BridgeStartFailure {
    LONG error = ERROR_SUCCESS;
    std::string wine;
    std::string sandboxedBottle;
};
BridgeStartFailure LastBridgeStartFailure();

// The bridge program of that name: beside this program, else in
// <program folder>/../libexec/quorvex-office-settings, else in the folder
// named by QUORVEX_REGISTRY_BRIDGE_DIR; "" when none exists.
std::string FindBridgeProgram(const std::string& fileName);

} // namespace posix_registry
