// The client of the registry bridge: the Windows program of
// platform/wine-bridge, run under wine on a prefix whose wineserver is up,
// that answers registry calls with Wine's own advapi32. Part of the POSIX
// layer; knows nothing of utility/ or app/.
#pragma once

#include "platform/posix/Win32Api.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace registry_bridge {
class Writer;
}

namespace posix_registry {

// A session of the registry bridge on one prefix: the bridge process, and
// the keys opened through it. Each call returns the Win32 result of the real
// call in the bridge, or one of these:
// - kNoAnswer when the bridge did not answer within kAnswerSeconds: it is
//   given up (killed with whatever it started in its process group, and
//   reaped), and the failure is kept for LastBridgeStartFailure;
// - kBridgeLost when it died and no other could be had, or answered with a
//   reply that is short, too long or out of its call's shape (such a bridge
//   is ended and not asked again).
// A bridge found gone at a call, or that dies in one (its pipe broke, its
// output ended), is started again once while a server still holds the
// prefix, and the call is made again. Every call here is harmless to repeat:
// a value set or deleted, a key made or deleted, once more; what may differ
// is only the answer of a repeat after a bridge that did the first and died
// before its reply (the value or key already gone: ERROR_FILE_NOT_FOUND; the
// key already made: REG_OPENED_EXISTING_KEY). A request whose sending broke
// never reached the bridge, and its repeat answers exactly.
// The key numbers given out are the session's own: a key of a process gone
// is opened again in the next by its path (from a root, with the access it
// was opened with) when it is next used; one no longer there answers
// ERROR_KEY_DELETED from then on.
// Not thread-safe: the calls layer serialises every use under its own mutex.
class RegistryBridge {
public:
    // What a call gives when no bridge can be had (ERROR_SERVICE_NOT_ACTIVE).
    static const LONG kBridgeLost = ERROR_SERVICE_NOT_ACTIVE;
    // Why a start failed, beside kBridgeLost: the prefix's server runs
    // another version of Wine than the one that runs the prefix here (Wine
    // says "version mismatch"); the prefix is a Flatpak's bottle, whose
    // server only a Wine inside the sandbox reaches.
    static const LONG kOtherWineVersion = ERROR_REVISION_MISMATCH;
    static const LONG kSandboxedServer = ERROR_LOCK_VIOLATION;
    // A start or a call that Wine did not answer in time (a stopped or hung
    // server, a hung bridge).
    static const LONG kNoAnswer = ERROR_TIMEOUT;
    // The time a start (to the bridge's first answer) or one call may take.
    // A warm server starts the bridge in about 0.1 s; a Wine that cannot
    // reach a server gives up by itself after about 6 s.
    static const int kAnswerSeconds = 10;
    // What Start gives for a server that is ending (no longer takes
    // connections, still holds the prefix until it has saved): no bridge is
    // started, whose Wine would start another server once it is gone; the
    // caller waits for it to go (WaitWhileEnding). Also when it ended during
    // the start: the Wine that failed is not held against it, and a bridge
    // whose Wine started a server of its own is ended. Never a call's answer.
    static const LONG kServerEnding = ERROR_BUSY;

    // A session for prefix (the 32-bit bridge for a win32 prefix); its
    // process is started by Start.
    RegistryBridge(const std::string& prefix, bool win32Prefix);
    // Closes its input, which ends the bridge, and reaps it.
    ~RegistryBridge();
    RegistryBridge(const RegistryBridge&) = delete;
    RegistryBridge& operator=(const RegistryBridge&) = delete;

    // Starts the bridge process, unless it runs, for server (PrefixServer of
    // the prefix: the wineserver process that holds it now), with the Wine
    // that runs the prefix (its front-end's, else the one on PATH); passes
    // over what a wrapper prints before the bridge's greeting and waits for
    // its first answer. ERROR_SUCCESS, or why not: kBridgeLost (no wine, no
    // bridge program, a Wine that ended without answering), kNoAnswer,
    // kOtherWineVersion, kSandboxedServer, kServerEnding. A start or call
    // that Wine ran and that failed slowly, or as it will again (another
    // version), against this same server is not tried again while that
    // server holds the prefix: its error is answered at once (a stopped
    // server is tried again once it runs again).
    LONG Start(pid_t server);
    // Whether its process runs (checked with waitpid, so a killed bridge is
    // seen before a call fails on it).
    bool Running();
    const std::string& Prefix() const { return m_prefix; }
    // Whether this process made it: a child made by fork shares the pipes
    // and must not talk over its parent's calls.
    bool OwnedByThisProcess() const;

    // Key numbers are the session's own; the four predefined roots are their
    // 32-bit values (HKEY_CLASSES_ROOT = 0x80000000, ...).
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
    // Lets go of a key; one of a process gone needs no call.
    LONG Close(uint64_t key);
    // How a key of the session was opened: its root, its path from there
    // and the access (with the view flag) it was opened with; false for a
    // number that is not one of its keys (a predefined root).
    bool OpenedAs(uint64_t key, uint64_t& root, std::u16string& path, REGSAM& access) const;

    // The bridge's process, for tests that stop or kill it.
    pid_t ProcessIdForTesting() const { return m_pid; }

private:
    // How a request went.
    enum class Sent { Answered, Broken, TimedOut, OutOfShape };
    // A key opened through the session: its number in the process of that
    // start, and the way to open it again in a later one.
    struct OpenKey {
        uint64_t remote = 0;
        unsigned start = 0;
        uint64_t root = 0;
        std::u16string path;
        REGSAM access = 0;
        bool deleted = false; // not found when opened again
    };

    // ran: a Wine was started (and has been ended again on failure).
    LONG Launch(pid_t server, bool& ran);
    // Sends the request that compose writes for the key's number in the
    // running process and reads its reply: ERROR_SUCCESS with a reply, or the
    // call's error; starts the process again once as the class says.
    LONG Exchange(uint64_t key, const std::function<void(registry_bridge::Writer&, uint64_t)>& compose,
                  std::vector<uint8_t>& reply);
    // The key's number in the running process (a root is its own), opening
    // again a key of a process gone; error for a key that cannot be had.
    Sent Resolve(uint64_t key, uint64_t& remote, LONG& error);
    // Sends one request and reads its reply; the process is ended when the
    // request did not go as it should.
    Sent Send(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply);
    // The result of a reply that holds nothing else, or Refuse().
    LONG ResultOnly(const std::vector<uint8_t>& reply);
    // Ends a bridge whose reply was short, too long or out of shape:
    // kBridgeLost.
    LONG Refuse();
    // Ends the process (killed and reaped when it still runs).
    void Lose();
    // A call that got no answer in time: the failure kept, the process ended.
    void GiveUp();

    std::string m_prefix;
    bool m_win32 = false;
    std::string m_wine;  // the Wine command of the last start, as the user would run it
    pid_t m_server = 0;  // the server the process was started against
    pid_t m_pid = -1;
    pid_t m_owner = -1;
    int m_requests = -1; // our end of the bridge's standard input
    int m_replies = -1;  // our end of its standard output
    bool m_alive = false;
    unsigned m_starts = 0; // which start the running process is
    uint64_t m_nextKey = 1;
    std::map<uint64_t, OpenKey> m_keys;
};

// The last failure of a bridge: a start that failed, or a call of a running
// bridge that got no answer in time (inCall). Its error says why:
// - RegistryBridge::kNoAnswer (ERROR_TIMEOUT, 1460): Wine did not answer
//   within RegistryBridge::kAnswerSeconds, and the bridge was ended;
// - kBridgeLost (ERROR_SERVICE_NOT_ACTIVE, 1062): the bridge could not be
//   started (no wine, no bridge program, Wine ended without answering);
// - kOtherWineVersion (ERROR_REVISION_MISMATCH, 1306): Wine said "version
//   mismatch", its server is another Wine's;
// - kSandboxedServer (ERROR_LOCK_VIOLATION, 33): the server runs in a
//   Flatpak's sandbox (sandboxedBottle names the bottle).
// wine is the Wine command tried, as the user would run it.
struct BridgeStartFailure {
    LONG error = ERROR_SUCCESS;
    std::string wine;
    std::string sandboxedBottle;
    bool inCall = false;
};
BridgeStartFailure LastBridgeStartFailure();

// Waits, at most RegistryBridge::kAnswerSeconds, while server is ending and
// still holds the prefix, or a server that a bridge's Wine started does
// (StartedByABridge: it ends a moment after its last program); the server
// that holds it then (PrefixServer: 0 once it has gone, when the files
// serve).
pid_t WaitWhileEnding(const std::string& prefix, pid_t server);

// The bridge program of that name: beside this program, else in
// <program folder>/../libexec/quorvex-office-settings, else in the folder
// named by QUORVEX_REGISTRY_BRIDGE_DIR; "" when none exists.
std::string FindBridgeProgram(const std::string& fileName);

} // namespace posix_registry
