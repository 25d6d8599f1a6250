// The client side of the registry bridge: starts `wine <bridge>` on the
// prefix with pipes for its standard handles, frames each call, and notices
// when the bridge is gone. Part of the POSIX layer.
#include "RegistryBridge.h"
#include "PrefixDiscovery.h"
#include "WineServerProbe.h"

#include "platform/wine-bridge/BridgeProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace posix_registry {

using registry_bridge::Operation;
using registry_bridge::Reader;
using registry_bridge::Writer;

namespace {

// A warm server starts the bridge in about 0.1 s; a starting Wine may wait
// for the server's lock for up to about 10 s before it gives up.
const int kStartTimeoutMs = 30000;
// No single call of the bridge takes long; one that hangs this long is a
// bridge that is gone.
const int kCallTimeoutMs = 30000;

// Bridges let go of that had not yet ended (all access is under the calls
// layer's mutex).
std::vector<pid_t> g_ending;

void ReapEnded()
{
    for (size_t i = 0; i < g_ending.size();) {
        const pid_t done = waitpid(g_ending[i], nullptr, WNOHANG);
        if (done == g_ending[i] || (done < 0 && errno == ECHILD))
            g_ending.erase(g_ending.begin() + long(i));
        else
            ++i;
    }
}

bool IsFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ProgramFolder()
{
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
    if (length <= 0 || size_t(length) >= path.size())
        return std::string();
    path.resize(size_t(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const char16_t* Units(LPCWSTR text)
{
    return reinterpret_cast<const char16_t*>(text);
}

uint32_t Length(LPCWSTR text)
{
    uint32_t length = 0;
    if (text)
        while (text[length])
            ++length;
    return length;
}

void PutText(Writer& out, LPCWSTR text)
{
    out.Text(Units(text), Length(text));
}

// Writes all of data; a reader that is gone gives EPIPE instead of killing
// the process with SIGPIPE (the signal is blocked for this thread meanwhile
// and a pending one taken back).
bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    bool ok = true;
    while (size) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        size -= size_t(n);
    }
    if (!ok && errno == EPIPE && !wasPending) {
        const timespec zero = {0, 0};
        sigtimedwait(&pipeOnly, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

long long NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Reads exactly size bytes before the deadline; false at the end of the
// stream, on an error or when time is up.
bool ReadAll(int fd, uint8_t* data, size_t size, long long deadline)
{
    while (size) {
        const long long left = deadline - NowMs();
        if (left <= 0)
            return false;
        pollfd ready = {fd, POLLIN, 0};
        const int polled = poll(&ready, 1, int(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The environment of the bridge: ours, with the prefix named and Wine's
// debug channels off.
// A server started with another TMPDIR than ours (Debian's Wine keeps its
// server folder there) is reached only with that TMPDIR: with ours, the
// bridge's Wine would start a second server on the prefix.
std::vector<std::string> BridgeEnvironment(const std::string& prefix)
{
    const std::string serversTemporary = TemporaryFolderOfServer(prefix);
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "WINEPREFIX=", 11) == 0 || std::strncmp(*entry, "WINEDEBUG=", 10) == 0 ||
            (!serversTemporary.empty() && std::strncmp(*entry, "TMPDIR=", 7) == 0))
            continue;
        entries.emplace_back(*entry);
    }
    entries.push_back("WINEPREFIX=" + prefix);
    entries.push_back("WINEDEBUG=-all");
    if (!serversTemporary.empty())
        entries.push_back("TMPDIR=" + serversTemporary);
    return entries;
}

void CloseQuietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Whether a reply held exactly the fields read from it: none was missing
// (the reader then gives zeros, and says so) and nothing is left after them.
bool WholeReply(Reader& in)
{
    if (in.Failed())
        return false;
    in.U8();
    return in.Failed();
}

// The bridge refuses a request it cannot take (a field missing, a buffer
// beyond its limits) with an error alone, before any call of Wine's: a
// reply of that shape for every call. A success alone is no such answer.
bool ErrorAlone(const std::vector<uint8_t>& reply, LONG& error)
{
    if (reply.size() != 4)
        return false;
    error = Reader(reply.data(), reply.size()).I32();
    return error != ERROR_SUCCESS;
}

// Passes over what a wrapper printed before the bridge's greeting: false
// when the greeting did not come (the program ended, the deadline, more
// chatter than any wrapper prints).
bool AwaitGreeting(int fd, long long deadline)
{
    std::string seen;
    while (seen.size() < registry_bridge::kMaxChatterBytes + registry_bridge::kGreetingBytes) {
        uint8_t byte = 0;
        if (!ReadAll(fd, &byte, 1, deadline))
            return false;
        seen += char(byte);
        if (seen.size() >= registry_bridge::kGreetingBytes &&
            seen.compare(seen.size() - registry_bridge::kGreetingBytes, registry_bridge::kGreetingBytes,
                         registry_bridge::kGreeting, registry_bridge::kGreetingBytes) == 0)
            return true;
    }
    return false;
}

// Whether the file in memory at fd holds text (Wine's messages).
bool Said(int fd, const char* text)
{
    std::string content;
    char buffer[4096];
    ssize_t got;
    off_t at = 0;
    while (content.size() < 65536 && (got = pread(fd, buffer, sizeof buffer, at)) > 0) {
        content.append(buffer, size_t(got));
        at += got;
    }
    return content.find(text) != std::string::npos;
}

// A program named without a folder as PATH finds it (the name itself when
// PATH has none).
std::string OnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (name.find('/') != std::string::npos || !path)
        return name;
    const std::string folders = path;
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = (end > start ? folders.substr(start, end - start) : ".") + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

// The command as the user would run it, its program with its folder.
std::string JoinedCommand(const std::vector<std::string>& words)
{
    std::string joined;
    for (const std::string& word : words)
        joined += joined.empty() ? OnPath(word) : " " + word;
    return joined;
}

BridgeStartFailure g_lastFailure;

} // namespace

std::string FindBridgeProgram(const std::string& fileName)
{
    const std::string folder = ProgramFolder();
    if (!folder.empty()) {
        if (IsFile(folder + "/" + fileName))
            return folder + "/" + fileName;
        const std::string installed = folder + "/../libexec/quorvex-office-settings/" + fileName;
        if (IsFile(installed))
            return installed;
    }
    const char* named = std::getenv("QUORVEX_REGISTRY_BRIDGE_DIR");
    if (named && *named && IsFile(std::string(named) + "/" + fileName))
        return std::string(named) + "/" + fileName;
    return std::string();
}

std::unique_ptr<RegistryBridge> RegistryBridge::Start(const std::string& prefix, bool win32Prefix, LONG& error)
{
    ReapEnded();
    error = kBridgeLost;
    const FoundPrefix owner = WineOfPrefix(prefix);
    const bool sandboxed = owner.sandboxed || ServerInSandbox(prefix);
    g_lastFailure = {ERROR_SUCCESS, JoinedCommand(owner.wine), sandboxed ? owner.name : std::string()};
    if (sandboxed) {
        // A Flatpak's Wine runs only inside its sandbox, where its server
        // is: a Wine of ours would start a second server on the prefix.
        error = kSandboxedServer;
        g_lastFailure.error = error;
        return nullptr;
    }
    const std::string program =
        FindBridgeProgram(win32Prefix ? "quorvex-registry-bridge-win32.exe" : "quorvex-registry-bridge-win64.exe");
    if (program.empty()) {
        g_lastFailure.error = error;
        return nullptr;
    }
    int requests[2], replies[2];
    if (pipe2(requests, O_CLOEXEC) != 0)
        return nullptr;
    if (pipe2(replies, O_CLOEXEC) != 0) {
        ::close(requests[0]);
        ::close(requests[1]);
        return nullptr;
    }
    // What Wine says on standard error goes to a file in memory, read when
    // the start fails: a pipe nobody reads could block the bridge.
    int messages = memfd_create("quorvex-bridge-stderr", MFD_CLOEXEC);
    // Only the bridge's own ends reach it, as its standard input and output
    // (dup2 clears close-on-exec).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requests[0], 0);
    posix_spawn_file_actions_adddup2(&actions, replies[1], 1);
    if (messages >= 0)
        posix_spawn_file_actions_adddup2(&actions, messages, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment = BridgeEnvironment(prefix);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::vector<std::string> words = owner.wine;
    words.push_back(program);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(requests[0]);
    ::close(replies[1]);
    if (spawned != 0) {
        ::close(requests[1]);
        ::close(replies[0]);
        CloseQuietly(messages);
        g_lastFailure.error = error;
        return nullptr;
    }
    std::unique_ptr<RegistryBridge> bridge(new RegistryBridge());
    bridge->m_prefix = prefix;
    bridge->m_pid = pid;
    bridge->m_owner = getpid();
    bridge->m_requests = requests[1];
    bridge->m_replies = replies[0];
    bridge->m_alive = true;

    const long long deadline = NowMs() + kStartTimeoutMs;
    Writer ping;
    ping.U8(uint8_t(Operation::Ping));
    const std::vector<uint8_t> frame = ping.Frame();
    uint32_t length = 0;
    if (!AwaitGreeting(bridge->m_replies, deadline) || !WriteAll(bridge->m_requests, frame.data(), frame.size()) ||
        !ReadAll(bridge->m_replies, reinterpret_cast<uint8_t*>(&length), 4, deadline) || length != 4 ||
        !ReadAll(bridge->m_replies, reinterpret_cast<uint8_t*>(&length), 4, deadline) || length != 0) {
        // Whatever did start (a wine that cannot reach its server, a
        // program that does not answer) is ended here.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        bridge->m_pid = -1;
        if (messages >= 0 && Said(messages, "version mismatch"))
            error = kOtherWineVersion;
        if (messages >= 0)
            ::close(messages);
        g_lastFailure.error = error;
        return nullptr;
    }
    if (messages >= 0)
        ::close(messages);
    error = ERROR_SUCCESS;
    return bridge;
}

BridgeStartFailure LastBridgeStartFailure()
{
    return g_lastFailure;
}

RegistryBridge::~RegistryBridge()
{
    const bool ours = OwnedByThisProcess();
    CloseQuietly(m_requests);
    CloseQuietly(m_replies);
    if (!ours || m_pid <= 0)
        return;
    // Its input closed, the bridge ends by itself; nobody waits for that
    // (not the program at its exit): it is reaped by the next start, or is
    // init's once this process has ended.
    if (waitpid(m_pid, nullptr, WNOHANG) != m_pid)
        g_ending.push_back(m_pid);
}

bool RegistryBridge::OwnedByThisProcess() const
{
    return m_owner == getpid();
}

bool RegistryBridge::Alive()
{
    if (m_alive && m_pid > 0 && OwnedByThisProcess() && waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1; // reaped
        Lose();
    }
    return m_alive;
}

void RegistryBridge::Lose()
{
    // A bridge that broke its pipe or stopped answering is not to be
    // trusted with another call; one that still runs is ended.
    if (m_alive && m_pid > 0 && OwnedByThisProcess())
        kill(m_pid, SIGKILL);
    m_alive = false;
    CloseQuietly(m_requests);
    CloseQuietly(m_replies);
}

LONG RegistryBridge::ResultOnly(const std::vector<uint8_t>& reply)
{
    Reader in(reply.data(), reply.size());
    const LONG result = in.I32();
    return WholeReply(in) ? result : Refuse();
}

LONG RegistryBridge::Refuse()
{
    // A reply out of shape is a bridge that cannot be trusted with the next
    // call either (another program, a broken build, a stream out of step);
    // what it said is not taken for an answer.
    Lose();
    return kBridgeLost;
}

bool RegistryBridge::Call(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply)
{
    if (!m_alive || !OwnedByThisProcess())
        return false;
    const long long deadline = NowMs() + kCallTimeoutMs;
    uint32_t length = 0;
    if (!WriteAll(m_requests, request.data(), request.size()) ||
        !ReadAll(m_replies, reinterpret_cast<uint8_t*>(&length), 4, deadline) ||
        length > registry_bridge::kMaxFrameBytes || length < 4) {
        Lose();
        return false;
    }
    reply.resize(length);
    if (!ReadAll(m_replies, reply.data(), length, deadline)) {
        Lose();
        return false;
    }
    return true;
}

LONG RegistryBridge::Open(uint64_t parent, LPCWSTR subKey, DWORD options, REGSAM access, bool create,
                          uint64_t& key, DWORD& disposition)
{
    Writer out;
    out.U8(uint8_t(Operation::Open));
    out.U64(parent);
    PutText(out, subKey);
    out.U32(options);
    out.U32(access);
    out.U8(create ? 1 : 0);
    std::vector<uint8_t> reply;
    if (!Call(out.Frame(), reply))
        return kBridgeLost;
    key = 0;
    disposition = 0;
    LONG result = ERROR_SUCCESS;
    if (ErrorAlone(reply, result))
        return result;
    Reader in(reply.data(), reply.size());
    result = in.I32();
    key = in.U64();
    disposition = in.U32();
    // Success comes with a key: a handle of 0 would be taken for one.
    if (!WholeReply(in) || (result == ERROR_SUCCESS && key == 0)) {
        key = 0;
        disposition = 0;
        return Refuse();
    }
    return result;
}

LONG RegistryBridge::Query(uint64_t key, LPCWSTR name, bool wantData, DWORD capacity, DWORD& type, DWORD& size,
                           std::vector<BYTE>& data)
{
    Writer out;
    out.U8(uint8_t(Operation::Query));
    out.U64(key);
    PutText(out, name);
    out.U8(wantData ? 1 : 0);
    out.U32(capacity);
    std::vector<uint8_t> reply;
    if (!Call(out.Frame(), reply))
        return kBridgeLost;
    type = 0;
    size = 0;
    data.clear();
    LONG result = ERROR_SUCCESS;
    if (ErrorAlone(reply, result))
        return result;
    Reader in(reply.data(), reply.size());
    result = in.I32();
    type = in.U32();
    size = in.U32();
    in.Bytes(data);
    // The bytes come with a success that asked for them, as many as the size
    // says, and never more than the caller has room for.
    const bool filled = result == ERROR_SUCCESS && wantData;
    if (!WholeReply(in) || data.size() != (filled ? size : 0) || (filled && size > capacity)) {
        data.clear();
        return Refuse();
    }
    return result;
}

LONG RegistryBridge::Set(uint64_t key, LPCWSTR name, DWORD type, const BYTE* data, DWORD size)
{
    Writer out;
    out.U8(uint8_t(Operation::Set));
    out.U64(key);
    PutText(out, name);
    out.U32(type);
    out.U8(data ? 1 : 0);
    out.Bytes(data, data ? size : 0);
    std::vector<uint8_t> reply;
    if (!Call(out.Frame(), reply))
        return kBridgeLost;
    return ResultOnly(reply);
}

LONG RegistryBridge::DeleteValue(uint64_t key, LPCWSTR name)
{
    Writer out;
    out.U8(uint8_t(Operation::DeleteValue));
    out.U64(key);
    PutText(out, name);
    std::vector<uint8_t> reply;
    if (!Call(out.Frame(), reply))
        return kBridgeLost;
    return ResultOnly(reply);
}

LONG RegistryBridge::EnumKey(uint64_t key, DWORD index, DWORD nameCapacity, DWORD classCapacity,
                             EnumResult& result)
{
    Writer out;
    out.U8(uint8_t(Operation::EnumKey));
    out.U64(key);
    out.U32(index);
    out.U32(nameCapacity);
    out.U32(classCapacity);
    std::vector<uint8_t> reply;
    if (!Call(out.Frame(), reply))
        return kBridgeLost;
    result = EnumResult();
    LONG code = ERROR_SUCCESS;
    if (ErrorAlone(reply, code))
        return code;
    Reader in(reply.data(), reply.size());
    code = in.I32();
    result.nameLength = in.U32();
    const bool hasName = in.Text(result.name);
    result.classLength = in.U32();
    const bool hasClass = in.Text(result.keyClass);
    result.lastWriteTime = in.U64();
    // Texts come with a success only, each of the length it gives when that
    // fits what was asked for (and none of a class not asked for).
    const bool found = code == ERROR_SUCCESS;
    const bool wantClass = classCapacity != registry_bridge::kNoText;
    const size_t nameUnits = found && result.nameLength <= nameCapacity ? result.nameLength : 0;
    const size_t classUnits = found && wantClass && result.classLength <= classCapacity ? result.classLength : 0;
    if (!WholeReply(in) || !hasName || !hasClass || result.name.size() != nameUnits ||
        result.keyClass.size() != classUnits) {
        result = EnumResult();
        return Refuse();
    }
    return code;
}

LONG RegistryBridge::DeleteKey(uint64_t key, LPCWSTR subKey, REGSAM view)
{
    Writer out;
    out.U8(uint8_t(Operation::DeleteKey));
    out.U64(key);
    PutText(out, subKey);
    out.U32(view);
    std::vector<uint8_t> reply;
    if (!Call(out.Frame(), reply))
        return kBridgeLost;
    return ResultOnly(reply);
}

LONG RegistryBridge::Close(uint64_t key)
{
    Writer out;
    out.U8(uint8_t(Operation::Close));
    out.U64(key);
    std::vector<uint8_t> reply;
    if (!Call(out.Frame(), reply))
        return kBridgeLost;
    return ResultOnly(reply);
}

} // namespace posix_registry
