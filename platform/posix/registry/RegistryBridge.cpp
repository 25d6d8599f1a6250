// The client side of the registry bridge: starts `wine <bridge>` on the
// prefix with pipes for its standard handles, frames each call, and notices
// when the bridge is gone. Part of the POSIX layer.
#include "RegistryBridge.h"
#include "PrefixDiscovery.h"
#include "ServerProcesses.h"
#include "WineServerProbe.h"

#include "platform/wine-bridge/BridgeProtocol.h"

#include <algorithm>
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

const int kAnswerMs = RegistryBridge::kAnswerSeconds * 1000;
// How long a killed bridge is waited for before it is left to ReapEnded (a
// process in an uninterruptible wait takes its time to die).
const int kReapMs = 2000;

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

// Kills a bridge that still runs with all of its process group (a wrapper's
// children, a Wine helper it started; a server it started has a session of
// its own), and reaps it.
void Kill(pid_t pid)
{
    if (kill(-pid, SIGKILL) != 0)
        kill(pid, SIGKILL);
    for (int waited = 0; waited < kReapMs; ++waited) {
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return;
        usleep(1000);
    }
    g_ending.push_back(pid);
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

long long NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// How a read or write of the pipes ended.
enum class Transfer { Done, Ended, TimedOut };

// Waits until fd is ready for events or the deadline has passed, asking
// meanwhile whether the bridge (pid, when given) has ended: a server that the
// bridge's Wine started keeps the pipes the bridge had, so their end alone
// does not tell that the bridge is gone.
Transfer AwaitReady(int fd, short events, long long deadline, pid_t pid)
{
    for (;;) {
        const long long left = deadline - NowMs();
        if (left <= 0)
            return Transfer::TimedOut;
        pollfd ready = {fd, events, 0};
        const int polled = poll(&ready, 1, int(std::min(left, 100LL)));
        if (polled > 0)
            return Transfer::Done;
        if (polled < 0 && errno != EINTR)
            return Transfer::Ended;
        if (pid > 0) {
            siginfo_t info = {};
            if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                return Transfer::Ended;
        }
    }
}

// Writes all of data to fd (non-blocking) before the deadline; a reader that
// is gone gives EPIPE instead of killing the process with SIGPIPE (the
// signal is blocked for this thread meanwhile and a pending one taken back).
Transfer WriteAll(int fd, const uint8_t* data, size_t size, long long deadline, pid_t pid)
{
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    Transfer result = Transfer::Done;
    while (size) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            result = AwaitReady(fd, POLLOUT, deadline, pid);
            if (result != Transfer::Done)
                break;
            continue;
        }
        if (n <= 0) {
            result = Transfer::Ended;
            break;
        }
        data += n;
        size -= size_t(n);
    }
    if (result == Transfer::Ended && errno == EPIPE && !wasPending) {
        const timespec zero = {0, 0};
        sigtimedwait(&pipeOnly, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return result;
}

// Reads exactly size bytes before the deadline.
Transfer ReadAll(int fd, uint8_t* data, size_t size, long long deadline, pid_t pid)
{
    while (size) {
        const Transfer ready = AwaitReady(fd, POLLIN, deadline, pid);
        if (ready != Transfer::Done)
            return ready;
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return Transfer::Ended;
        data += n;
        size -= size_t(n);
    }
    return Transfer::Done;
}

// The environment of the bridge: ours, with the prefix named, Wine's debug
// channels off and the bridges' mark.
// A server started with another TMPDIR than ours (Debian's Wine keeps its
// server folder there) is reached only with that TMPDIR: with ours, the
// bridge's Wine would start a second server on the prefix.
std::vector<std::string> BridgeEnvironment(const std::string& prefix, const std::vector<RunningServer>& running)
{
    const std::string serversTemporary = TemporaryFolderOfServer(prefix, running);
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "WINEPREFIX=", 11) == 0 || std::strncmp(*entry, "WINEDEBUG=", 10) == 0 ||
            std::strncmp(*entry, kBridgeMark, std::strlen(kBridgeMark) - 1) == 0 ||
            (!serversTemporary.empty() && std::strncmp(*entry, "TMPDIR=", 7) == 0))
            continue;
        entries.emplace_back(*entry);
    }
    entries.push_back("WINEPREFIX=" + prefix);
    entries.push_back("WINEDEBUG=-all");
    // A server its Wine starts is known by this (StartedByABridge).
    entries.push_back(kBridgeMark);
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

// Passes over what a wrapper printed before the bridge's greeting: Ended
// when the greeting did not come (the program ended, more chatter than any
// wrapper prints).
Transfer AwaitGreeting(int fd, long long deadline, pid_t pid)
{
    std::string seen;
    while (seen.size() < registry_bridge::kMaxChatterBytes + registry_bridge::kGreetingBytes) {
        uint8_t byte = 0;
        const Transfer read = ReadAll(fd, &byte, 1, deadline, pid);
        if (read != Transfer::Done)
            return read;
        seen += char(byte);
        if (seen.size() >= registry_bridge::kGreetingBytes &&
            seen.compare(seen.size() - registry_bridge::kGreetingBytes, registry_bridge::kGreetingBytes,
                         registry_bridge::kGreeting, registry_bridge::kGreetingBytes) == 0)
            return Transfer::Done;
    }
    return Transfer::Ended;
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

// The 64-bit loader of the Wine that `wine` is, when it is another program.
// An old-WoW64 build's `wine` (and Debian's wrapper, which runs it when
// wine32 is installed) is the 32-bit loader: given a 64-bit program it
// starts a 32-bit process that starts the program again under the 64-bit
// loader, two Wine starts where one does (some 110 ms of the bridge's 180).
// Found as `wine64` beside `wine`, or as the `wine64=` path that Debian's
// wrapper script sets; "" when neither is there (a new-WoW64 build, whose
// `wine` is the 64-bit loader, or a wrapper of another shape).
std::string SixtyFourBitLoader(const std::string& wine)
{
    const std::string path = OnPath(wine);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.compare(slash + 1, std::string::npos, "wine") != 0)
        return std::string();
    const std::string beside = path.substr(0, slash + 1) + "wine64";
    if (IsFile(beside) && ::access(beside.c_str(), X_OK) == 0)
        return beside;
    std::string script(4096, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    const ssize_t got = ::read(fd, &script[0], script.size());
    ::close(fd);
    script.resize(got > 0 ? size_t(got) : 0);
    const size_t line = script.find("\nwine64=/");
    if (script.compare(0, 2, "#!") != 0 || line == std::string::npos)
        return std::string();
    const size_t begin = line + 8;
    const std::string named = script.substr(begin, script.find_first_of("\n \t\"';", begin) - begin);
    return IsFile(named) && ::access(named.c_str(), X_OK) == 0 ? named : std::string();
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

// The last server found started by a bridge's Wine. Its mark can be read
// only while it runs: an exiting process shows an empty environment for a
// moment before it lets Wine's lock go, and a wait that looked at the mark
// then would take the going server for someone else's.
pid_t g_serverOfABridge = 0;

// A failure of a Wine that ran, kept against the server it met: while that
// server holds the prefix, a start would meet it again (a server that does
// not answer, another Wine's), so its error is answered at once, and a Load
// or an Apply of several calls waits once, not once per call. A server that
// was stopped then is tried again once it runs; another server, or none
// (the files), is looked at afresh.
struct KeptFailure {
    bool kept = false;
    std::string prefix;
    pid_t server = 0;
    bool serverStopped = false;
};
KeptFailure g_kept;

void KeepFailure(const std::string& prefix, pid_t server)
{
    g_kept = {true, prefix, server, ProcessStopped(server)};
}

bool FailedBeforeAgainst(const std::string& prefix, pid_t server, LONG& error)
{
    if (!g_kept.kept || g_kept.prefix != prefix || g_kept.server != server)
        return false;
    if (g_kept.serverStopped && !ProcessStopped(server)) {
        g_kept.kept = false;
        return false;
    }
    error = g_lastFailure.error;
    return true;
}

bool IsRoot(uint64_t key)
{
    return key >= registry_bridge::kFirstPredefinedKey && key <= registry_bridge::kLastPredefinedKey;
}

std::u16string Joined(const std::u16string& path, LPCWSTR subKey)
{
    const std::u16string sub = subKey ? std::u16string(Units(subKey)) : std::u16string();
    if (sub.empty())
        return path;
    return path.empty() ? sub : path + u"\\" + sub;
}

// An open's reply: false when it is out of shape (a success comes with a
// key: a key of 0 would be taken for one).
bool ReadOpenReply(const std::vector<uint8_t>& reply, LONG& result, uint64_t& key, DWORD& disposition)
{
    key = 0;
    disposition = 0;
    if (ErrorAlone(reply, result))
        return true;
    Reader in(reply.data(), reply.size());
    result = in.I32();
    key = in.U64();
    disposition = in.U32();
    if (!WholeReply(in) || (result == ERROR_SUCCESS && key == 0)) {
        key = 0;
        disposition = 0;
        return false;
    }
    return true;
}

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

RegistryBridge::RegistryBridge(const std::string& prefix, bool win32Prefix)
    : m_prefix(prefix), m_win32(win32Prefix), m_owner(getpid())
{
}

LONG RegistryBridge::Start(pid_t server)
{
    if (Running())
        return ERROR_SUCCESS;
    if (!OwnedByThisProcess())
        return kBridgeLost;
    ReapEnded();
    LONG error = ERROR_SUCCESS;
    if (FailedBeforeAgainst(m_prefix, server, error))
        return error;
    if (!ServerTakesConnections(server))
        return kServerEnding;
    const long long begun = NowMs();
    bool ran = false;
    error = Launch(server, ran);
    if (error == ERROR_SUCCESS) {
        // The server ended while the bridge's Wine started, which then
        // started a server of its own: one the bridge would keep running
        // for as long as this process lives, a wineserver -w waiting on it.
        // The bridge is ended and the caller waits for that server to go
        // as it ends without clients (WaitWhileEnding).
        const pid_t holder = PrefixServer(m_prefix);
        if (holder != server && StartedByABridge(holder)) {
            g_serverOfABridge = holder;
            Lose();
            return kServerEnding;
        }
        g_kept.kept = false;
        ++m_starts;
        return error;
    }
    if (!ran)
        return error;
    // A Wine that failed may have met a server that is ending (it kills its
    // programs, then stops listening, then saves and goes): waited for like
    // any ending server, never kept against it. A Wine killed by the server
    // may be seen dead before the server stops listening: looked at again
    // for a moment.
    if (error == kBridgeLost) {
        for (int i = 0; i < 50 && ServerTakesConnections(server) && PrefixServer(m_prefix) == server; ++i)
            usleep(10000);
        if (!ServerTakesConnections(server) || PrefixServer(m_prefix) != server)
            return kServerEnding;
    }
    // What cost time, or will fail the same way against this server, is not
    // tried again while it holds the prefix; a quick failure may be.
    if (error != kBridgeLost || NowMs() - begun > 1000)
        KeepFailure(m_prefix, server);
    return error;
}

LONG RegistryBridge::Launch(pid_t server, bool& ran)
{
    ran = false;
    LONG error = kBridgeLost;
    const FoundPrefix owner = WineOfPrefix(m_prefix);
    // One look at the running servers serves both questions.
    const std::vector<RunningServer> running = RunningServersOf(m_prefix);
    const bool sandboxed = owner.sandboxed || ServerInSandbox(m_prefix, running);
    m_wine = JoinedCommand(owner.wine);
    g_lastFailure = {ERROR_SUCCESS, m_wine, sandboxed ? owner.name : std::string(), false};
    if (sandboxed) {
        // A Flatpak's Wine runs only inside its sandbox, where its server
        // is: a Wine of ours would start a second server on the prefix.
        error = kSandboxedServer;
        g_lastFailure.error = error;
        return error;
    }
    const std::string program =
        FindBridgeProgram(m_win32 ? "quorvex-registry-bridge-win32.exe" : "quorvex-registry-bridge-win64.exe");
    int requests[2], replies[2];
    if (program.empty() || pipe2(requests, O_CLOEXEC) != 0) {
        g_lastFailure.error = error;
        return error;
    }
    if (pipe2(replies, O_CLOEXEC) != 0) {
        ::close(requests[0]);
        ::close(requests[1]);
        g_lastFailure.error = error;
        return error;
    }
    // A bridge that stops reading must not block a write past its deadline.
    fcntl(requests[1], F_SETFL, fcntl(requests[1], F_GETFL) | O_NONBLOCK);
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
    // A process group of its own, so that a bridge given up is ended with
    // whatever it started (a wrapper's wine, Wine's helpers).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> environment = BridgeEnvironment(m_prefix, running);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::vector<std::string> words = owner.wine;
    if (!m_win32 && words.size() == 1) {
        const std::string loader = SixtyFourBitLoader(words[0]);
        if (!loader.empty())
            words[0] = loader;
    }
    words.push_back(program);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(requests[0]);
    ::close(replies[1]);
    if (spawned != 0) {
        ::close(requests[1]);
        ::close(replies[0]);
        CloseQuietly(messages);
        g_lastFailure.error = error;
        return error;
    }
    ran = true;
    const long long deadline = NowMs() + kAnswerMs;
    Writer ping;
    ping.U8(uint8_t(Operation::Ping));
    const std::vector<uint8_t> frame = ping.Frame();
    uint32_t length = 0;
    Transfer went = AwaitGreeting(replies[0], deadline, pid);
    if (went == Transfer::Done)
        went = WriteAll(requests[1], frame.data(), frame.size(), deadline, pid);
    if (went == Transfer::Done)
        went = ReadAll(replies[0], reinterpret_cast<uint8_t*>(&length), 4, deadline, pid);
    if (went == Transfer::Done && length != 4)
        went = Transfer::Ended;
    if (went == Transfer::Done)
        went = ReadAll(replies[0], reinterpret_cast<uint8_t*>(&length), 4, deadline, pid);
    if (went == Transfer::Done && length != 0)
        went = Transfer::Ended;
    if (went != Transfer::Done) {
        // Whatever did start (a wine that cannot reach its server, a
        // program that does not answer) is ended here.
        Kill(pid);
        ::close(requests[1]);
        ::close(replies[0]);
        if (went == Transfer::TimedOut)
            error = kNoAnswer;
        else if (messages >= 0 && Said(messages, "version mismatch"))
            error = kOtherWineVersion;
        CloseQuietly(messages);
        g_lastFailure.error = error;
        return error;
    }
    CloseQuietly(messages);
    m_server = server;
    m_pid = pid;
    m_requests = requests[1];
    m_replies = replies[0];
    m_alive = true;
    return ERROR_SUCCESS;
}

BridgeStartFailure LastBridgeStartFailure()
{
    return g_lastFailure;
}

pid_t WaitWhileEnding(const std::string& prefix, pid_t server)
{
    // An ending server saves the registry and goes in a second or two.
    const long long deadline = NowMs() + kAnswerMs;
    pid_t holder = server;
    // A server a bridge's Wine started goes too, once its bridge has gone;
    // one seen marked is waited for by its pid until it has let go.
    while (holder != 0 && NowMs() < deadline) {
        if (holder != server && holder != g_serverOfABridge) {
            if (!StartedByABridge(holder))
                break;
            g_serverOfABridge = holder;
        }
        usleep(10000);
        holder = PrefixServer(prefix);
    }
    return holder;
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

bool RegistryBridge::Running()
{
    if (m_alive && m_pid > 0 && OwnedByThisProcess() && waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1; // reaped
        Lose();
    }
    return m_alive && OwnedByThisProcess();
}

void RegistryBridge::Lose()
{
    // A bridge that broke its pipe or stopped answering is not to be
    // trusted with another call; one that still runs is ended.
    if (m_alive && m_pid > 0 && OwnedByThisProcess())
        Kill(m_pid);
    m_pid = -1;
    m_alive = false;
    CloseQuietly(m_requests);
    CloseQuietly(m_replies);
}

void RegistryBridge::GiveUp()
{
    // A bridge stopped itself (SIGSTOP) says nothing of its server: the next
    // call may start another on the same server. Otherwise the server is
    // taken for the one that did not answer. The bridge is looked for in
    // its whole process group: the process started may be only the
    // `start.exe /exec` that runs it (a 64-bit bridge under the 32-bit
    // loader), which waits and is never the one stopped.
    const bool bridgeStopped = StoppedInGroup(m_pid);
    Lose();
    g_lastFailure = {kNoAnswer, m_wine, std::string(), true};
    if (!bridgeStopped)
        KeepFailure(m_prefix, m_server);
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

RegistryBridge::Sent RegistryBridge::Send(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply)
{
    const long long deadline = NowMs() + kAnswerMs;
    uint32_t length = 0;
    Transfer went = WriteAll(m_requests, request.data(), request.size(), deadline, m_pid);
    if (went == Transfer::Done)
        went = ReadAll(m_replies, reinterpret_cast<uint8_t*>(&length), 4, deadline, m_pid);
    if (went == Transfer::Done && (length > registry_bridge::kMaxFrameBytes || length < 4)) {
        Lose();
        return Sent::OutOfShape;
    }
    if (went == Transfer::Done) {
        reply.resize(length);
        went = ReadAll(m_replies, reply.data(), length, deadline, m_pid);
    }
    if (went == Transfer::TimedOut) {
        GiveUp();
        return Sent::TimedOut;
    }
    if (went == Transfer::Ended) {
        Lose();
        return Sent::Broken;
    }
    return Sent::Answered;
}

RegistryBridge::Sent RegistryBridge::Resolve(uint64_t key, uint64_t& remote, LONG& error)
{
    error = ERROR_SUCCESS;
    if (IsRoot(key)) {
        remote = key;
        return Sent::Answered;
    }
    const auto found = m_keys.find(key);
    if (found == m_keys.end()) {
        error = ERROR_INVALID_HANDLE;
        return Sent::Answered;
    }
    OpenKey& open = found->second;
    if (open.deleted) {
        error = ERROR_KEY_DELETED;
        return Sent::Answered;
    }
    if (open.start == m_starts) {
        remote = open.remote;
        return Sent::Answered;
    }
    // Opened in a process gone: opened again by its path, never made again
    // (a key deleted meanwhile stays deleted for its handle).
    Writer out;
    out.U8(uint8_t(Operation::Open));
    out.U64(open.root);
    out.Text(open.path.c_str(), uint32_t(open.path.size()));
    out.U32(0);
    out.U32(open.access);
    out.U8(0);
    std::vector<uint8_t> reply;
    const Sent sent = Send(out.Frame(), reply);
    if (sent != Sent::Answered)
        return sent;
    DWORD disposition = 0;
    if (!ReadOpenReply(reply, error, remote, disposition))
        return Sent::OutOfShape;
    if (error == ERROR_FILE_NOT_FOUND) {
        open.deleted = true;
        error = ERROR_KEY_DELETED;
    }
    if (error == ERROR_SUCCESS) {
        open.remote = remote;
        open.start = m_starts;
    }
    return Sent::Answered;
}

LONG RegistryBridge::Exchange(uint64_t key, const std::function<void(Writer&, uint64_t)>& compose,
                              std::vector<uint8_t>& reply)
{
    if (!OwnedByThisProcess())
        return kBridgeLost;
    bool startedAgain = false;
    for (;;) {
        if (!Running()) {
            // Once per call, and only while a server holds the prefix: a
            // bridge's Wine would start a server of its own.
            if (startedAgain)
                return kBridgeLost;
            startedAgain = true;
            pid_t server = PrefixServer(m_prefix);
            LONG error = server != 0 ? Start(server) : kBridgeLost;
            if (error == kServerEnding) {
                server = WaitWhileEnding(m_prefix, server);
                error = server != 0 ? Start(server) : kBridgeLost;
            }
            if (error != ERROR_SUCCESS)
                return error == kServerEnding ? kBridgeLost : error;
        }
        uint64_t remote = 0;
        LONG error = ERROR_SUCCESS;
        Sent sent = Resolve(key, remote, error);
        if (sent == Sent::Answered && error != ERROR_SUCCESS)
            return error;
        if (sent == Sent::Answered) {
            Writer out;
            compose(out, remote);
            sent = Send(out.Frame(), reply);
        }
        switch (sent) {
        case Sent::Answered: return ERROR_SUCCESS;
        case Sent::TimedOut: return kNoAnswer;
        case Sent::OutOfShape: return Refuse();
        case Sent::Broken: break; // started again at the top, once
        }
    }
}

LONG RegistryBridge::Open(uint64_t parent, LPCWSTR subKey, DWORD options, REGSAM access, bool create,
                          uint64_t& key, DWORD& disposition)
{
    key = 0;
    disposition = 0;
    std::vector<uint8_t> reply;
    const LONG sent = Exchange(
        parent,
        [&](Writer& out, uint64_t remote) {
            out.U8(uint8_t(Operation::Open));
            out.U64(remote);
            PutText(out, subKey);
            out.U32(options);
            out.U32(access);
            out.U8(create ? 1 : 0);
        },
        reply);
    if (sent != ERROR_SUCCESS)
        return sent;
    LONG result = ERROR_SUCCESS;
    uint64_t remote = 0;
    if (!ReadOpenReply(reply, result, remote, disposition))
        return Refuse();
    if (result != ERROR_SUCCESS)
        return result;
    OpenKey open;
    open.remote = remote;
    open.start = m_starts;
    open.access = access;
    if (IsRoot(parent)) {
        open.root = parent;
        open.path = Joined(std::u16string(), subKey);
    } else {
        const auto from = m_keys.find(parent);
        if (from == m_keys.end())
            return ERROR_INVALID_HANDLE;
        open.root = from->second.root;
        open.path = Joined(from->second.path, subKey);
    }
    if (m_nextKey == registry_bridge::kFirstPredefinedKey)
        m_nextKey = registry_bridge::kLastPredefinedKey + 1;
    key = m_nextKey++;
    m_keys[key] = open;
    return result;
}

LONG RegistryBridge::Query(uint64_t key, LPCWSTR name, bool wantData, DWORD capacity, DWORD& type, DWORD& size,
                           std::vector<BYTE>& data)
{
    type = 0;
    size = 0;
    data.clear();
    std::vector<uint8_t> reply;
    const LONG sent = Exchange(
        key,
        [&](Writer& out, uint64_t remote) {
            out.U8(uint8_t(Operation::Query));
            out.U64(remote);
            PutText(out, name);
            out.U8(wantData ? 1 : 0);
            out.U32(capacity);
        },
        reply);
    if (sent != ERROR_SUCCESS)
        return sent;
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
    std::vector<uint8_t> reply;
    const LONG sent = Exchange(
        key,
        [&](Writer& out, uint64_t remote) {
            out.U8(uint8_t(Operation::Set));
            out.U64(remote);
            PutText(out, name);
            out.U32(type);
            out.U8(data ? 1 : 0);
            out.Bytes(data, data ? size : 0);
        },
        reply);
    return sent != ERROR_SUCCESS ? sent : ResultOnly(reply);
}

LONG RegistryBridge::DeleteValue(uint64_t key, LPCWSTR name)
{
    std::vector<uint8_t> reply;
    const LONG sent = Exchange(
        key,
        [&](Writer& out, uint64_t remote) {
            out.U8(uint8_t(Operation::DeleteValue));
            out.U64(remote);
            PutText(out, name);
        },
        reply);
    return sent != ERROR_SUCCESS ? sent : ResultOnly(reply);
}

LONG RegistryBridge::EnumKey(uint64_t key, DWORD index, DWORD nameCapacity, DWORD classCapacity,
                             EnumResult& result)
{
    result = EnumResult();
    std::vector<uint8_t> reply;
    const LONG sent = Exchange(
        key,
        [&](Writer& out, uint64_t remote) {
            out.U8(uint8_t(Operation::EnumKey));
            out.U64(remote);
            out.U32(index);
            out.U32(nameCapacity);
            out.U32(classCapacity);
        },
        reply);
    if (sent != ERROR_SUCCESS)
        return sent;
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
    std::vector<uint8_t> reply;
    const LONG sent = Exchange(
        key,
        [&](Writer& out, uint64_t remote) {
            out.U8(uint8_t(Operation::DeleteKey));
            out.U64(remote);
            PutText(out, subKey);
            out.U32(view);
        },
        reply);
    return sent != ERROR_SUCCESS ? sent : ResultOnly(reply);
}

LONG RegistryBridge::Close(uint64_t key)
{
    const auto found = m_keys.find(key);
    if (found == m_keys.end())
        return ERROR_INVALID_HANDLE;
    const OpenKey open = found->second;
    m_keys.erase(found);
    // A key of a process gone went with it; nothing is started to close it.
    if (open.deleted || open.start != m_starts || !Running())
        return ERROR_SUCCESS;
    Writer out;
    out.U8(uint8_t(Operation::Close));
    out.U64(open.remote);
    std::vector<uint8_t> reply;
    switch (Send(out.Frame(), reply)) {
    case Sent::Answered: return ResultOnly(reply);
    case Sent::TimedOut: return kNoAnswer;
    case Sent::OutOfShape: return Refuse();
    case Sent::Broken: return ERROR_SUCCESS; // the key went with its process
    }
    return ERROR_SUCCESS;
}

bool RegistryBridge::OpenedAs(uint64_t key, uint64_t& root, std::u16string& path, REGSAM& access) const
{
    const auto found = m_keys.find(key);
    if (found == m_keys.end())
        return false;
    root = found->second.root;
    path = found->second.path;
    access = found->second.access;
    return true;
}

} // namespace posix_registry
