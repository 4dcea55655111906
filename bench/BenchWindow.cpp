// bench_window: figures of the real keyreg as a user meets it, on an X display (bench/run.sh
// starts an Xvfb for it), printed beside clients measured in the same rounds. keyreg runs as its
// own process with keyreg_startup_probe preloaded, which reports painted frames, the state of
// "登録実行" and each message box's first painted frame; this program plays the user with X key
// presses (XTest: Space on "登録実行", Return on the boxes) and the window manager (it gives each
// box the input focus), and the module with the simulator on a pseudo-terminal linked as COM3.
// Sections: start-up, the first paint as the X server sees it and resident memory 2 s after
// start, beside bench_minimal (the toolkit's floor: a Qt 6 window holding the same table) and,
// when installed, CuteCom and gtkterm, all in the same rounds, plus keyreg's own first frame with
// the sample table and with a table of long codes; the registration from the "Yes" key to the
// completion box's first frame, beside the shared bare client (BareClient.h) and a pyserial
// client sending the same frames with the same acknowledgement waits (instant module, then the
// line paced both ways at 19200 and 9600 baud); the same with codes of 15 kB; resident memory
// over a long run of registrations; wake-ups while idle. The programs run on one core and the
// module on another (KEYREG_BENCH_CORES, set by bench/run.sh). Ratios are taken within each
// round, then their median. Not a test: the exit status only says whether the run itself worked.

#include "BareClient.h"
#include "BenchFigures.h"
#include "ModuleSim.h"
#include "Pty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

using modulesim::Bytes;

long long monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// --- cores -------------------------------------------------------------------------------------------
// Each program measured (keyreg, the clients, the reference programs) runs on one core, the
// simulated module and this driver on another, so that a busy machine moves both figures of a
// round alike. KEYREG_BENCH_CORES="PROGRAM,MODULE" chooses them (bench/run.sh sets it); without
// it nothing is pinned.
int g_programCore = -1;
int g_moduleCore = -1;

void pinThisThread(int core)
{
    if (core < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// While it lives the calling thread runs on the program's core, and so does every process it
// spawns; then back on the module's core.
struct OnProgramCore {
    OnProgramCore() { pinThisThread(g_programCore); }
    ~OnProgramCore() { pinThisThread(g_moduleCore); }
    OnProgramCore(const OnProgramCore&) = delete;
    OnProgramCore& operator=(const OnProgramCore&) = delete;
};

using benchfig::median;

std::string joined(const std::vector<double>& v, const char* format)
{
    std::string out;
    char buf[32];
    for (double x : v) {
        std::snprintf(buf, sizeof buf, format, x);
        if (!out.empty())
            out += ' ';
        out += buf;
    }
    return out;
}

// --- the closing table -----------------------------------------------------------------------------

// A goal is either a ratio to a reference measured in the same rounds (median of the rounds'
// ratios), or a plain bound on keyreg's own figure against a reference given as a number.
struct Row {
    std::string figure;
    std::string unit;
    std::vector<double> keyreg;     // one per round
    std::vector<double> reference;  // one per round, or empty for a fixed reference
    double fixedReference = -1;
    std::string referenceName;
    double goal = 1;            // ratio (or, with bound, a bound on keyreg's own figure)
    bool bound = false;         // the goal bounds keyreg's figure, the reference is for comparison
    bool noReference = false;   // "not available": shown, not judged
    bool judged = true;         // false: a reference shown beside keyreg, no goal
    bool signedFigure = false;  // a difference that may be negative; no figure at all is a failure
};

std::vector<Row> g_rows;
std::vector<std::string> g_misses;

void printTable()
{
    std::printf("\n== the window's figures beside their references (medians of %s) ==\n", "the rounds");
    std::printf("%-58s %11s %11s %7s %8s\n", "figure", "keyreg", "reference", "ratio", "goal");
    for (const Row& r : g_rows) {
        const double k = median(r.keyreg);
        char ks[32], rs[32], ratio[16] = "-", goal[16];
        if (r.keyreg.empty() || (k < 0 && !r.signedFigure)) {
            std::printf("%-58s %11s\n", r.figure.c_str(), "FAILED");
            g_misses.push_back(r.figure);
            continue;
        }
        std::snprintf(ks, sizeof ks, "%.*f %s", std::abs(k) < 10 ? 3 : 1, k, r.unit.c_str());
        double ref = r.fixedReference;
        double ratioValue = -1;
        if (!r.reference.empty()) {
            ref = median(r.reference);
            std::vector<double> ratios;
            for (size_t i = 0; i < r.keyreg.size() && i < r.reference.size(); ++i)
                if (r.reference[i] > 0)
                    ratios.push_back(r.keyreg[i] / r.reference[i]);
            ratioValue = median(ratios);
        } else if (ref > 0) {
            ratioValue = k / ref;
        }
        if (r.noReference)
            std::snprintf(rs, sizeof rs, "n/a");
        else
            std::snprintf(rs, sizeof rs, "%.*f %s", ref < 10 ? 3 : 1, ref, r.unit.c_str());
        if (ratioValue >= 0 && !r.noReference)
            std::snprintf(ratio, sizeof ratio, "%.3f", ratioValue);
        bool met;
        if (r.bound) {
            std::snprintf(goal, sizeof goal, "<=%g%s", r.goal, r.unit.c_str());
            met = k <= r.goal;
        } else {
            std::snprintf(goal, sizeof goal, "<=%.2fx", r.goal);
            met = !r.noReference && ratioValue >= 0 && ratioValue <= r.goal;
        }
        const bool shownOnly = !r.judged || (r.noReference && !r.bound);
        const char* verdict = shownOnly ? "not judged" : met ? "met" : "MISSED";
        if (!r.judged)
            std::snprintf(goal, sizeof goal, "-");
        if (!met && !shownOnly)
            g_misses.push_back(r.figure);
        std::printf("%-58s %11s %11s %7s %8s  %s (%s)\n", r.figure.c_str(), ks, rs, ratio, goal, verdict,
                    r.referenceName.c_str());
        if (r.keyreg.size() > 1) {
            std::printf("    keyreg:    %s\n", joined(r.keyreg, "%.2f").c_str());
            if (r.reference.size() > 1)
                std::printf("    reference: %s\n", joined(r.reference, "%.2f").c_str());
        }
    }
}

// --- the display: key presses and input focus ------------------------------------------------------

int ignoreXError(Display*, XErrorEvent*)
{
    return 0;  // a box that went away before its focus was given: nothing to do
}

class XUser {
public:
    bool open()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        XSetErrorHandler(ignoreXError);
        // libXtst ships with xdotool; only its run-time library is needed.
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!xtst)
            return false;
        m_fakeKey = reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent"));
        return m_fakeKey != nullptr;
    }
    ~XUser()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    // What a window manager does when a window is mapped or clicked.
    void focus(unsigned long window)
    {
        XSetInputFocus(m_display, Window(window), RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    void press(KeySym symbol)
    {
        const unsigned code = XKeysymToKeycode(m_display, symbol);
        m_fakeKey(m_display, code, True, 0);
        m_fakeKey(m_display, code, False, 0);
        XFlush(m_display);
    }

private:
    using FakeKey = int (*)(Display*, unsigned, int, unsigned long);
    Display* m_display = nullptr;
    FakeKey m_fakeKey = nullptr;
};

// --- keyreg as a process ---------------------------------------------------------------------------

struct ProbeEvent {
    std::string type;
    long long ns = 0;
    unsigned long window = 0;
    std::string rest;
};

std::string readText(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

bool writeText(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

struct ProcessMemory {
    double rssMiB = -1;
    double heapMiB = -1;  // the brk heap's resident part
    int threads = -1;
};

ProcessMemory memoryOf(pid_t pid)
{
    ProcessMemory m;
    const std::string base = "/proc/" + std::to_string(pid);
    std::istringstream status(readText(base + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            m.rssMiB = std::atol(line.c_str() + 6) / 1024.0;
        else if (line.rfind("Threads:", 0) == 0)
            m.threads = std::atoi(line.c_str() + 8);
    }
    std::istringstream smaps(readText(base + "/smaps"));
    bool inHeap = false;
    for (std::string line; std::getline(smaps, line);) {
        if (!line.empty() && std::isxdigit((unsigned char)line[0]) && line.find('-') != std::string::npos)
            inHeap = line.find("[heap]") != std::string::npos;
        else if (inHeap && line.rfind("Rss:", 0) == 0)
            m.heapMiB = std::atol(line.c_str() + 4) / 1024.0;
    }
    return m;
}

// Resident kB per mapped file (anonymous memory as "[anon]", the brk heap as "[heap]").
std::map<std::string, long> residentByMapping(pid_t pid)
{
    std::map<std::string, long> out;
    std::istringstream smaps(readText("/proc/" + std::to_string(pid) + "/smaps"));
    std::string name;
    for (std::string line; std::getline(smaps, line);) {
        const size_t dash = line.find('-');
        if (!line.empty() && std::isxdigit((unsigned char)line[0]) && dash != std::string::npos &&
            dash < line.find(' ')) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode;
            fields >> range >> perms >> offset >> device >> inode;
            std::getline(fields, name);
            name.erase(0, name.find_first_not_of(' '));
            if (name.empty())
                name = "[anon]";
        } else if (line.rfind("Rss:", 0) == 0) {
            out[name] += std::atol(line.c_str() + 4);
        }
    }
    return out;
}

// The mappings that grew most from before to after, largest first.
void printGrowth(const std::map<std::string, long>& before, const std::map<std::string, long>& after)
{
    std::vector<std::pair<long, std::string>> grown;
    for (const auto& [name, kb] : after) {
        const auto it = before.find(name);
        const long delta = kb - (it == before.end() ? 0 : it->second);
        if (delta != 0)
            grown.push_back({delta, name});
    }
    std::sort(grown.begin(), grown.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < grown.size() && i < 6; ++i)
        std::printf("        %+6ld kB  %s\n", grown[i].first, grown[i].second.c_str());
}

// A copy of keyreg in a folder of its own (so its settings file is there) with HOME and the XDG
// folders inside that folder; the data file named in the settings is read at the first show.
class Keyreg {
public:
    Keyreg(const std::string& folder, const std::string& exe, const std::string& portDir,
           const std::string& table)
        : m_folder(folder), m_portDir(portDir)
    {
        mkdir(folder.c_str(), 0700);
        for (const char* sub : {"/home", "/config", "/data", "/state", "/cache"})
            mkdir((folder + sub).c_str(), 0700);
        m_exe = folder + "/keyreg";
        const std::string bytes = readText(exe);
        m_ok = !bytes.empty() && writeText(m_exe, bytes) && chmod(m_exe.c_str(), 0755) == 0;
        m_ok = m_ok && writeText(folder + "/keyreg.ini",
                                 "[COMPORT]\r\nPortName=COM3\r\n[FILE]\r\nDataFile=" + table + "\r\n");
    }
    ~Keyreg() { stop(); }
    bool ok() const { return m_ok; }
    pid_t pid() const { return m_pid; }
    const std::string& exe() const { return m_exe; }

    // probe: preload the probe and read its events; otherwise the program runs as shipped.
    bool start(const std::string& probeLib, bool probe)
    {
        stop();
        std::vector<std::string> env;
        const std::set<std::string> replaced = {
            "LD_PRELOAD", "KEYREG_PORT_DIR", "KEYREG_WINDOW_PROBE", "KEYREG_STARTUP_PROBE", "QT_QPA_PLATFORM",
            "HOME",       "XDG_CONFIG_HOME", "XDG_DATA_HOME",       "XDG_STATE_HOME",       "XDG_CACHE_HOME"};
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (!replaced.count(v.substr(0, v.find('='))))
                env.push_back(v);
        }
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("KEYREG_PORT_DIR=" + m_portDir);
        env.push_back("HOME=" + m_folder + "/home");
        env.push_back("XDG_CONFIG_HOME=" + m_folder + "/config");
        env.push_back("XDG_DATA_HOME=" + m_folder + "/data");
        env.push_back("XDG_STATE_HOME=" + m_folder + "/state");
        env.push_back("XDG_CACHE_HOME=" + m_folder + "/cache");
        if (probe) {
            const std::string fifo = m_folder + "/probe.fifo";
            unlink(fifo.c_str());
            if (mkfifo(fifo.c_str(), 0600) != 0)
                return false;
            m_events = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (m_events < 0)
                return false;
            env.push_back("LD_PRELOAD=" + probeLib);
            env.push_back("KEYREG_WINDOW_PROBE=" + fifo);
        }
        std::vector<char*> envp;
        for (std::string& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        char* argv[] = {m_exe.data(), nullptr};
        const OnProgramCore pinned;
        m_startNs = monotonicNs();
        if (posix_spawn(&m_pid, m_exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    long long startNs() const { return m_startNs; }

    // The next probe event of this type (and window kind, for boxes), or false after timeoutMs.
    bool next(const std::string& type, ProbeEvent& out, int timeoutMs, const std::string& rest = {})
    {
        const long long deadline = monotonicNs() + (long long)timeoutMs * 1000000;
        for (;;) {
            size_t eol;
            while ((eol = m_buffer.find('\n')) != std::string::npos) {
                std::istringstream line(m_buffer.substr(0, eol));
                m_buffer.erase(0, eol + 1);
                ProbeEvent e;
                line >> e.type >> e.ns;
                if (e.type == "frame" || e.type == "box")
                    line >> e.window;
                line >> e.rest;
                if (e.type == type && (rest.empty() || e.rest == rest)) {
                    out = e;
                    return true;
                }
                if (e.type == "box" && type == "box" && !rest.empty()) {
                    out = e;  // a box of another kind: the caller sees what came instead
                    return false;
                }
            }
            const long long left = deadline - monotonicNs();
            if (left <= 0 || m_events < 0)
                return false;
            pollfd p{m_events, POLLIN, 0};
            if (::poll(&p, 1, int(left / 1000000) + 1) < 0 && errno != EINTR)
                return false;
            char buf[4096];
            const ssize_t n = ::read(m_events, buf, sizeof buf);
            if (n > 0)
                m_buffer.append(buf, size_t(n));
            else if (n == 0 && (p.revents & POLLHUP))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // not yet opened or ended
        }
    }

    // Closed as a user's session would close it: SIGTERM closes the window (settings saved).
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            for (int i = 0; i < 300; ++i) {
                if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (m_pid > 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                m_pid = -1;
            }
        }
        if (m_events >= 0) {
            ::close(m_events);
            m_events = -1;
        }
        m_buffer.clear();
    }

private:
    std::string m_folder;
    std::string m_portDir;
    std::string m_exe;
    bool m_ok = false;
    pid_t m_pid = -1;
    int m_events = -1;
    std::string m_buffer;
    long long m_startNs = 0;
};

// --- the first paint as the X server sees it, for any program -------------------------------------

// The Damage extension reports the first drawing into a top-level window created after arm():
// the moment the first frame reaches the screen, the same for a Qt 6, a Qt 5 or a GTK program.
// libXdamage is opened at run time (libxdamage1 comes with Xvfb's and GTK's dependencies); the
// three entry points are declared here as its manual gives them.
class FirstPaint {
public:
    bool open()
    {
        void* lib = dlopen("libXdamage.so.1", RTLD_NOW);
        if (!lib)
            return false;
        m_query = reinterpret_cast<Query>(dlsym(lib, "XDamageQueryExtension"));
        m_create = reinterpret_cast<Create>(dlsym(lib, "XDamageCreate"));
        m_destroy = reinterpret_cast<Destroy>(dlsym(lib, "XDamageDestroy"));
        m_display = XOpenDisplay(nullptr);
        int errorBase = 0;
        if (!m_display || !m_query || !m_create || !m_destroy ||
            !m_query(m_display, &m_eventBase, &errorBase))
            return false;
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
        return true;
    }
    ~FirstPaint()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const { return m_display && m_create; }

    // Forgets the windows seen so far; call it right before the spawn.
    void arm()
    {
        XSync(m_display, False);
        for (unsigned long d : m_damages)
            m_destroy(m_display, d);
        m_damages.clear();
        while (XPending(m_display)) {
            XEvent e;
            XNextEvent(m_display, &e);
        }
    }

    // CLOCK_MONOTONIC ns of the first drawing into a new top-level window, or -1 after timeoutMs.
    long long wait(int timeoutMs)
    {
        const long long deadline = monotonicNs() + (long long)timeoutMs * 1000000;
        for (;;) {
            while (XPending(m_display)) {
                XEvent e;
                XNextEvent(m_display, &e);
                if (e.type == CreateNotify && e.xcreatewindow.parent == DefaultRootWindow(m_display)) {
                    m_damages.push_back(m_create(m_display, e.xcreatewindow.window, kReportNonEmpty));
                    XFlush(m_display);
                } else if (e.type == m_eventBase + kDamageNotify) {
                    return monotonicNs();
                }
            }
            const long long left = deadline - monotonicNs();
            if (left <= 0)
                return -1;
            pollfd p{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&p, 1, int(left / 1000000) + 1);
        }
    }

private:
    using Query = int (*)(Display*, int*, int*);
    using Create = unsigned long (*)(Display*, Drawable, int);
    using Destroy = void (*)(Display*, unsigned long);
    static constexpr int kReportNonEmpty = 3;
    static constexpr int kDamageNotify = 0;
    Display* m_display = nullptr;
    Query m_query = nullptr;
    Create m_create = nullptr;
    Destroy m_destroy = nullptr;
    int m_eventBase = 0;
    std::vector<unsigned long> m_damages;
};

// A program measured beside keyreg: its own HOME and XDG folders under folder, on the
// program's core, as a user's session would start it on this display.
class Reference {
public:
    Reference(std::string name, const std::string& folder, std::vector<std::string> argv,
              std::vector<std::string> env = {})
        : m_name(std::move(name)), m_folder(folder), m_argv(std::move(argv)), m_env(std::move(env))
    {
        mkdir(folder.c_str(), 0700);
        for (const char* sub : {"/home", "/config", "/data", "/state", "/cache"})
            mkdir((folder + sub).c_str(), 0700);
    }
    ~Reference() { stop(); }
    const std::string& name() const { return m_name; }
    pid_t pid() const { return m_pid; }
    long long startNs() const { return m_startNs; }

    bool start()
    {
        stop();
        std::vector<std::string> env;
        const std::set<std::string> replaced = {"LD_PRELOAD",      "QT_QPA_PLATFORM", "HOME",
                                                "XDG_CONFIG_HOME", "XDG_DATA_HOME",   "XDG_STATE_HOME",
                                                "XDG_CACHE_HOME"};
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (!replaced.count(v.substr(0, v.find('='))))
                env.push_back(v);
        }
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("HOME=" + m_folder + "/home");
        env.push_back("XDG_CONFIG_HOME=" + m_folder + "/config");
        env.push_back("XDG_DATA_HOME=" + m_folder + "/data");
        env.push_back("XDG_STATE_HOME=" + m_folder + "/state");
        env.push_back("XDG_CACHE_HOME=" + m_folder + "/cache");
        env.insert(env.end(), m_env.begin(), m_env.end());
        std::vector<char*> envp, argv;
        for (std::string& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        for (std::string& a : m_argv)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const OnProgramCore pinned;
        m_startNs = monotonicNs();
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 300 && m_pid > 0; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                m_pid = -1;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    std::string m_name;
    std::string m_folder;
    std::vector<std::string> m_argv;
    std::vector<std::string> m_env;
    pid_t m_pid = -1;
    long long m_startNs = 0;
};

// --- the reference clients ----------------------------------------------------------------------

// The shared bare client (BareClient.h), on the program's core, the module on its own.
double bareClient(const std::vector<Bytes>& frames, int baud)
{
    modulesim::ModuleSim line;
    line.setPaceBaud(baud);
    if (!line.ok() || !line.start())
        return -1;
    const OnProgramCore pinned;
    return bare::runOn(line.slavePath(), frames);
}

std::string g_python;  // empty: pyserial not available
std::string g_pyClient;

// What a user would write instead: the pyserial loop in bench/pyserial_client.py.
double pyserialClient(const std::vector<Bytes>& frames, int baud, const std::string& folder)
{
    if (g_python.empty())
        return -1;
    modulesim::ModuleSim line;
    line.setPaceBaud(baud);
    if (!line.ok() || !line.start())
        return -1;
    std::string hex;
    char byte[3];
    for (const Bytes& f : frames) {
        for (uint8_t b : f) {
            std::snprintf(byte, sizeof byte, "%02x", b);
            hex += byte;
        }
        hex += '\n';
    }
    const std::string framesFile = folder + "/frames.hex";
    const std::string outFile = folder + "/pyserial.out";
    if (!writeText(framesFile, hex))
        return -1;
    unlink(outFile.c_str());
    const std::string baudText = std::to_string(baud ? baud : 115200);
    const std::string slave = line.slavePath();
    const char* argv[] = {g_python.c_str(),   g_pyClient.c_str(), slave.c_str(), baudText.c_str(),
                          framesFile.c_str(), outFile.c_str(),    nullptr};
    pid_t pid = -1;
    {
        const OnProgramCore pinned;
        if (posix_spawn(&pid, g_python.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string out = readText(outFile);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out.empty() ? std::atof(out.c_str()) : -1;
}

bool findPyserial(const std::string& script)
{
    for (const char* python : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
        if (access(python, X_OK) != 0)
            continue;
        const std::string cmd = std::string(python) + " -c 'import serial' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
            g_python = python;
            g_pyClient = script;
            return true;
        }
    }
    return false;
}

// --- one registration through the window ----------------------------------------------------------

struct Session {
    Keyreg& keyreg;
    XUser& x;
    modulesim::ModuleSim& sim;
    unsigned long mainWindow = 0;
};

struct Registration {
    double ms = -1;  // the "Yes" key to the completion box's first painted frame
    std::vector<Bytes> frames;
    std::string failure;
    // Where the time went: "Yes" to the first command answered, the commands, the last
    // answer to the completion box's first frame.
    double toFirst = -1, commands = -1, toBox = -1;
    double hidden = -1;        // "Yes" to the question box hidden
    double keyAt = -1;         // "Yes" to the key press reaching the box
    long long shownAt = 0;     // the completion box about to be shown
    long long paintingAt = 0;  // its first paint begins
    double toShown = -1;       // the last answer to that
    long wakeups = -1;         // keyreg's main thread: context switches from "Yes" to the box
};

// When the module answered each command (its observer runs right after the answer).
std::mutex g_answersMutex;
std::vector<long long> g_answers;

void noteAnswer(int, const modulesim::Frame&, modulesim::Answer)
{
    const std::lock_guard<std::mutex> lock(g_answersMutex);
    g_answers.push_back(monotonicNs());
}

// Context switches of pid's main thread so far (each sleep and wake-up is one), -1 if gone.
long mainThreadSwitches(pid_t pid)
{
    const std::string status =
        readText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    long n = -1;
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        const size_t at = status.find(std::string("\n") + key);
        if (at != std::string::npos)
            n = std::max(n, 0L) + std::atol(status.c_str() + at + 1 + std::strlen(key));
    }
    return n;
}

Registration registerOnce(Session& s)
{
    Registration r;
    ProbeEvent e;
    s.sim.clear();
    {
        const std::lock_guard<std::mutex> lock(g_answersMutex);
        g_answers.clear();
    }
    s.sim.announce();
    if (!s.keyreg.next("enabled", e, 5000, "1")) {
        r.failure = "\"登録実行\" did not become usable after the announcement";
        return r;
    }
    s.x.focus(s.mainWindow);
    s.x.press(XK_space);
    if (!s.keyreg.next("box", e, 5000, "ask")) {
        r.failure = "no question box after Space on \"登録実行\"";
        return r;
    }
    s.x.focus(e.window);
    // No user answers within milliseconds of the box's appearance: the box has the focus and
    // the program is idle before the key that is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const long switchesBefore = mainThreadSwitches(s.keyreg.pid());
    const long long yes = monotonicNs();
    s.x.press(XK_Return);
    ProbeEvent hidden;
    if (s.keyreg.next("key", hidden, 5000, "ask"))
        r.keyAt = (hidden.ns - yes) / 1e6;
    if (s.keyreg.next("hidden", hidden, 5000, "ask"))
        r.hidden = (hidden.ns - yes) / 1e6;
    ProbeEvent shown;
    if (s.keyreg.next("shown", shown, 30000, "done"))
        r.shownAt = shown.ns;
    if (s.keyreg.next("painting", shown, 30000, "done"))
        r.paintingAt = shown.ns;
    if (!s.keyreg.next("box", e, 30000, "done")) {
        r.failure = "no completion box (" + (e.rest.empty() ? std::string("none") : e.rest) + ")";
        return r;
    }
    r.ms = (e.ns - yes) / 1e6;
    const long switchesAfter = mainThreadSwitches(s.keyreg.pid());
    if (switchesBefore >= 0 && switchesAfter >= 0)
        r.wakeups = switchesAfter - switchesBefore;
    r.frames = s.sim.frames();
    {
        const std::lock_guard<std::mutex> lock(g_answersMutex);
        if (!g_answers.empty()) {
            r.toFirst = (g_answers.front() - yes) / 1e6;
            r.commands = (g_answers.back() - g_answers.front()) / 1e6;
            r.toBox = (e.ns - g_answers.back()) / 1e6;
            if (r.shownAt)
                r.toShown = (r.shownAt - g_answers.back()) / 1e6;
        }
    }
    const int sent = int(r.frames.size());
    s.x.focus(e.window);
    s.x.press(XK_Return);
    // "Quit" follows the box's closing; the module's answer makes the button unusable again.
    if (!s.sim.waitForCommands(sent + 1, 5000) || !s.keyreg.next("enabled", e, 5000, "0")) {
        r.ms = -1;
        r.failure = "no \"Quit\" after the completion box";
    }
    return r;
}

bool openSession(Session& s, const std::string& probeLib)
{
    if (!s.keyreg.start(probeLib, true))
        return false;
    ProbeEvent e;
    if (!s.keyreg.next("frame", e, 20000))
        return false;
    s.mainWindow = e.window;
    s.x.focus(s.mainWindow);
    return true;
}

std::string g_probeLib;
std::string g_folder;

struct Options {
    bool references = true;  // false: keyreg alone, for a profiler
    int rounds = 5;
    int registrations = 1000;
    int idleSeconds = 60;
    std::set<int> sections;
};

// --- sections ------------------------------------------------------------------------------------

std::string longTable(int codeLength)
{
    std::string text = "MK:0075\r\nID:0C00\r\n";
    for (int key = 1; key <= 70; ++key) {
        char head[16];
        std::snprintf(head, sizeof head, "KC:%02d,", key);
        text += head;
        for (int i = 0; i < codeLength; ++i)
            text += char('A' + (key + i) % 26);
        text += ",long\r\n";
    }
    return text;
}

// keyreg's first paint and resident memory beside the minimal Qt program (the toolkit's floor)
// and, when installed, CuteCom and gtkterm, all started in turn in every round in an order that
// turns with the round. The first paint is the first drawing into a new top-level window as the
// X server reports it, the same measure for every program; memory is VmRSS 2 s after the start.
// keyreg with the probe gives its own first frame with the sample table and with long codes.
bool sectionStartup(const Options& o, const std::string& exe, const std::string& portDir,
                    modulesim::ModuleSim& sim, const std::string& sample, const std::string& longFile)
{
    std::printf(
        "\n== W1. start-up on X: first paint beside the minimal Qt program and the terminals; memory 2 s "
        "after start; %d rounds ==\n",
        o.rounds);
    sim.linkAs(portDir, "COM3");
    Keyreg withSample(g_folder + "/start-sample", exe, portDir, sample);
    Keyreg withLong(g_folder + "/start-long", exe, portDir, longFile);
    Keyreg plain(g_folder + "/start-plain", exe, portDir, sample);
    if (!withSample.ok() || !withLong.ok() || !plain.ok())
        return false;
    FirstPaint paint;
    if (!paint.open()) {
        std::printf("start-up: FAILED, no Damage extension on the display (libXdamage.so.1)\n");
        return false;
    }
    // gtkterm opens its port at start: a pseudo-terminal of its own, never a device of the machine.
    modulesim::Pty gtktermLine;
    std::vector<Reference> programs;
    programs.emplace_back("keyreg", g_folder + "/start-plain", std::vector<std::string>{plain.exe()},
                          std::vector<std::string>{"KEYREG_PORT_DIR=" + portDir});
    programs.emplace_back("minimal Qt", g_folder + "/start-minimal",
                          std::vector<std::string>{KEYREG_MINIMAL_EXE, sample});
    if (access("/usr/bin/cutecom", X_OK) == 0)
        programs.emplace_back("CuteCom", g_folder + "/start-cutecom",
                              std::vector<std::string>{"/usr/bin/cutecom"});
    else
        std::printf("    CuteCom: not installed (apt-get install cutecom), not measured\n");
    if (access("/usr/bin/gtkterm", X_OK) == 0 && gtktermLine.ok())
        programs.emplace_back(
            "gtkterm", g_folder + "/start-gtkterm",
            std::vector<std::string>{"/usr/bin/gtkterm", "--port", gtktermLine.slavePath()});
    else
        std::printf("    gtkterm: not installed (apt-get install gtkterm), not measured\n");
    const size_t n = programs.size();
    std::vector<std::vector<double>> firstPaint(n), rss(n);
    std::vector<double> sampleMs, longMs, threads;
    for (int round = 0; round <= o.rounds; ++round) {  // round 0 fills the caches
        std::printf("    round %d:", round);
        for (size_t i = 0; i < n; ++i) {
            Reference& p = programs[(i + size_t(round)) % n];
            const size_t k = size_t(&p - programs.data());
            paint.arm();
            if (!p.start()) {
                std::printf("\nstart-up: FAILED, %s did not start\n", p.name().c_str());
                return false;
            }
            const long long painted = paint.wait(20000);
            const long long until = p.startNs() + 2000000000LL - monotonicNs();
            if (until > 0)
                std::this_thread::sleep_for(std::chrono::nanoseconds(until));
            const ProcessMemory m = memoryOf(p.pid());
            p.stop();
            if (painted < 0) {
                std::printf("\nstart-up: FAILED, no paint from %s\n", p.name().c_str());
                return false;
            }
            std::printf(" %s %.1f ms %.1f MiB%s", p.name().c_str(), (painted - p.startNs()) / 1e6, m.rssMiB,
                        k == 0 ? (" " + std::to_string(m.threads) + " threads").c_str() : "");
            if (round == 0)
                continue;
            firstPaint[k].push_back((painted - p.startNs()) / 1e6);
            rss[k].push_back(m.rssMiB);
            if (k == 0)
                threads.push_back(m.threads);
        }
        double figures[2] = {-1, -1};
        Keyreg* order[2] = {&withSample, &withLong};
        if (round % 2)
            std::swap(order[0], order[1]);
        for (Keyreg* k : order) {
            ProbeEvent e;
            if (!k->start(g_probeLib, true) || !k->next("frame", e, 20000)) {
                std::printf("\nstart-up: FAILED, no first frame\n");
                return false;
            }
            figures[k == &withLong] = (e.ns - k->startNs()) / 1e6;
            k->stop();
        }
        std::printf("; keyreg's own first frame %.1f ms (sample), %.1f ms (long codes)\n", figures[0],
                    figures[1]);
        if (round == 0)
            continue;
        sampleMs.push_back(figures[0]);
        longMs.push_back(figures[1]);
    }
    // keyreg beside each terminal measured: shown, not judged.
    const auto besideTerminals = [&](const std::string& figure, const char* unit,
                                     const std::vector<std::vector<double>>& figures) {
        for (size_t k = 2; k < n; ++k) {
            Row beside{figure + ", beside " + programs[k].name(),    unit, figures[0], figures[k], -1,
                       programs[k].name() + ", same rounds (shown)", 1};
            beside.judged = false;
            g_rows.push_back(beside);
        }
    };
    Row toMinimal{"first paint on X, sample table",    "ms", firstPaint[0], firstPaint[1], -1,
                  "minimal Qt 6 program, same rounds", 1.1};
    g_rows.push_back(toMinimal);
    besideTerminals("first paint on X", "ms", firstPaint);
    std::vector<double> later;
    for (size_t i = 0; i < sampleMs.size(); ++i)
        later.push_back(longMs[i] - sampleMs[i]);
    // Negative when the long table happens to paint first: a figure like any other.
    Row longFirst{"first frame with the 15 kB codes, later than with sample",
                  "ms",
                  later,
                  {},
                  -1,
                  "the sample table in the same rounds",
                  50,
                  true,
                  true};
    longFirst.signedFigure = true;
    g_rows.push_back(longFirst);
    Row memory{"RSS 2 s after start (" + std::to_string(int(median(threads))) + " threads)",
               "MiB",
               rss[0],
               rss[1],
               -1,
               "minimal Qt 6 program, same rounds",
               1.05};
    g_rows.push_back(memory);
    besideTerminals("RSS 2 s after start", "MiB", rss);
    return true;
}

// Registrations through the window at one line speed, each round beside the two clients.
bool registrationRounds(const Options& o, Session& s, int baud, const std::string& label, bool longCodes)
{
    s.sim.setPaceBaud(baud);
    std::vector<double> keyreg, bare, py;
    std::vector<long long> gaps;
    for (int round = 0; round <= o.rounds; ++round) {  // round 0 warms up
        const Registration r = registerOnce(s);
        if (r.ms < 0) {
            std::printf("    %s: FAILED, %s\n", label.c_str(), r.failure.c_str());
            s.sim.setPaceBaud(0);
            return false;
        }
        std::vector<Bytes> frames;
        for (const Bytes& f : r.frames)
            if (std::string(f.begin(), f.end()).rfind("Quit", 0) != 0)
                frames.push_back(f);
        // The clients alternate their order, so neither always follows keyreg's run.
        double b = -1, p = -1;
        if (o.references && round % 2) {
            p = pyserialClient(frames, baud, g_folder);
            b = bareClient(frames, baud);
        } else if (o.references) {
            b = bareClient(frames, baud);
            p = pyserialClient(frames, baud, g_folder);
        }
        std::printf(
            "    %s round %d: %zu frames, keyreg %.1f ms (Yes to key at box %.1f, hidden %.1f, to 1st answer "
            "%.1f, commands %.1f, last "
            "answer to box %.1f: to its show %.1f, to its paint %.1f; %ld main-thread wake-ups), bare client "
            "%.1f ms, "
            "pyserial %s ms\n",
            label.c_str(), round, frames.size(), r.ms, r.keyAt, r.hidden, r.toFirst, r.commands, r.toBox,
            r.toShown, r.paintingAt ? (r.paintingAt - r.shownAt) / 1e6 : -1, r.wakeups, b,
            p < 0 ? "n/a" : std::to_string(p).substr(0, 6).c_str());
        if (round == 0)
            continue;
        keyreg.push_back(r.ms);
        bare.push_back(b);
        py.push_back(p);
    }
    s.sim.setPaceBaud(0);
    const bool havePy = std::all_of(py.begin(), py.end(), [](double v) { return v > 0; });
    const std::string what = longCodes ? "registration, codes of 15 kB" : label;
    Row toBare{what + ": Yes key -> completion box", "ms", keyreg, bare, -1, "bare C client, same frames",
               longCodes ? 1.5 : baud ? 1.01 : 2.0};
    g_rows.push_back(toBare);
    if (!longCodes && baud == 0) {
        Row toPy{what + ": the same beside pyserial",
                 "ms",
                 keyreg,
                 havePy ? py : std::vector<double>{},
                 -1,
                 havePy ? "pyserial loop, same frames" : "pyserial not available (python3-serial)",
                 1.0};
        toPy.noReference = !havePy;
        g_rows.push_back(toPy);
    }
    return true;
}

bool sectionRegistration(const Options& o, const std::string& exe, const std::string& portDir,
                         modulesim::ModuleSim& sim, XUser& x, const std::string& table, bool longCodes)
{
    std::printf("\n== W%d. registration through the window%s: Yes key -> completion box, %d rounds ==\n",
                longCodes ? 3 : 2, longCodes ? ", codes of 15 kB" : "", o.rounds);
    sim.linkAs(portDir, "COM3");
    Keyreg k(g_folder + (longCodes ? "/reg-long" : "/reg-sample"), exe, portDir, table);
    Session s{k, x, sim};
    if (!k.ok() || !openSession(s, g_probeLib)) {
        std::printf("registration: FAILED, keyreg did not start\n");
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the port opens at activation
    bool ok = registrationRounds(o, s, 0, "instant module", longCodes);
    if (ok && !longCodes)
        ok = registrationRounds(o, s, 19200, "paced 19200 baud", false) &&
             registrationRounds(o, s, 9600, "paced 9600 baud", false);
    k.stop();
    return ok;
}

bool sectionMemoryOverRuns(const Options& o, const std::string& exe, const std::string& portDir,
                           modulesim::ModuleSim& sim, XUser& x, const std::string& table)
{
    std::printf("\n== W4. resident memory over %d registrations through the window ==\n", o.registrations);
    sim.linkAs(portDir, "COM3");
    sim.setPaceBaud(0);
    Keyreg k(g_folder + "/reg-many", exe, portDir, table);
    Session s{k, x, sim};
    if (!k.ok() || !openSession(s, g_probeLib))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const ProcessMemory before = memoryOf(k.pid());
    std::printf("    before: RSS %.1f MiB, heap %.1f MiB, %d threads\n", before.rssMiB, before.heapMiB,
                before.threads);
    ProcessMemory first;
    const std::map<std::string, long> mappedBefore = residentByMapping(k.pid());
    std::map<std::string, long> mappedFirst;
    const std::set<int> marks = {1, 10, 100, 200, 300, 500, 1000};
    for (int n = 1; n <= o.registrations; ++n) {
        const Registration r = registerOnce(s);
        if (r.ms < 0) {
            std::printf("    registration %d: FAILED, %s\n", n, r.failure.c_str());
            return false;
        }
        if (marks.count(n) || n == o.registrations) {
            const ProcessMemory m = memoryOf(k.pid());
            if (n == 1) {
                first = m;
                mappedFirst = residentByMapping(k.pid());
            }
            std::printf("    after %4d: RSS %.1f MiB (%+.2f), heap %.1f MiB (%+.2f), %d threads\n", n,
                        m.rssMiB, m.rssMiB - before.rssMiB, m.heapMiB, m.heapMiB - before.heapMiB, m.threads);
        }
    }
    const ProcessMemory after = memoryOf(k.pid());
    std::printf("    grown most by the first registration:\n");
    printGrowth(mappedBefore, mappedFirst);
    std::printf("    growth after the first registration: %+.2f MiB, grown most:\n",
                after.rssMiB - first.rssMiB);
    printGrowth(mappedFirst, residentByMapping(k.pid()));
    k.stop();
    Row firstGrowth{"RSS growth by the first registration through the window",
                    "MiB",
                    {first.rssMiB - before.rssMiB},
                    {},
                    -1,
                    "from before it; goal <= +1 MiB",
                    1,
                    true,
                    true};
    firstGrowth.signedFigure = true;
    g_rows.push_back(firstGrowth);
    Row growth{"RSS growth over " + std::to_string(o.registrations) + " registrations through the window",
               "MiB",
               {after.rssMiB - before.rssMiB},
               {},
               -1,
               "from before the first; goal <= +1.5 MiB",
               1.5,
               true,
               true};
    growth.signedFigure = true;
    g_rows.push_back(growth);
    return true;
}

// Wake-ups (context switches, all threads) over a stretch of idle time, from 2 s after the start
// on: keyreg with the sample table and its port open, CuteCom and gtkterm when installed, all
// started together and left alone.
// Context switches of each thread of pid by thread id; empty when the process is gone.
std::map<std::string, long> switchesByThread(pid_t pid)
{
    std::map<std::string, long> out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    if (!dir)
        return out;
    while (dirent* d = readdir(dir)) {
        if (d->d_name[0] == '.')
            continue;
        std::istringstream status(readText(base + "/" + d->d_name + "/status"));
        long n = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                n += std::atol(line.c_str() + line.find(':') + 1);
        }
        out[d->d_name] = n;
    }
    closedir(dir);
    return out;
}

// Wake-ups between two samples: the switches of the threads in both, plus those of a thread
// that started in between; a thread that ended counts one wake-up (its last).
struct Wakeups {
    long all = 0;
    long main = 0;
};

Wakeups wakeupsBetween(pid_t pid, const std::map<std::string, long>& before,
                       const std::map<std::string, long>& after)
{
    Wakeups w;
    for (const auto& [tid, n] : after) {
        const auto it = before.find(tid);
        const long d = n - (it == before.end() ? 0 : it->second);
        w.all += d;
        if (tid == std::to_string(pid))
            w.main = d;
    }
    for (const auto& [tid, n] : before)
        if (!after.count(tid))
            ++w.all;
    return w;
}

bool sectionIdle(const Options& o, const std::string& exe, const std::string& portDir,
                 modulesim::ModuleSim& sim, const std::string& sample)
{
    std::printf("\n== W5. idle for %d s from 2 s after the start: wake-ups ==\n", o.idleSeconds);
    sim.linkAs(portDir, "COM3");
    Keyreg k(g_folder + "/idle", exe, portDir, sample);
    if (!k.ok())
        return false;
    modulesim::Pty gtktermLine;
    std::vector<Reference> programs;
    programs.emplace_back("keyreg", g_folder + "/idle", std::vector<std::string>{k.exe()},
                          std::vector<std::string>{"KEYREG_PORT_DIR=" + portDir});
    if (access("/usr/bin/cutecom", X_OK) == 0)
        programs.emplace_back("CuteCom", g_folder + "/idle-cutecom",
                              std::vector<std::string>{"/usr/bin/cutecom"});
    if (access("/usr/bin/gtkterm", X_OK) == 0 && gtktermLine.ok())
        programs.emplace_back(
            "gtkterm", g_folder + "/idle-gtkterm",
            std::vector<std::string>{"/usr/bin/gtkterm", "--port", gtktermLine.slavePath()});
    for (Reference& p : programs)
        if (!p.start())
            return false;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<std::map<std::string, long>> before;
    for (Reference& p : programs)
        before.push_back(switchesByThread(p.pid()));
    std::this_thread::sleep_for(std::chrono::seconds(o.idleSeconds));
    double keyregWakeups = -1;
    for (size_t i = 0; i < programs.size(); ++i) {
        const std::map<std::string, long> after = switchesByThread(programs[i].pid());
        if (before[i].empty() || after.empty()) {
            std::printf("    %s: ended during the idle time\n", programs[i].name().c_str());
            continue;
        }
        const Wakeups w = wakeupsBetween(programs[i].pid(), before[i], after);
        const long all = w.all;
        std::printf(
            "    %-8s %5ld wake-ups (%.2f/s), %ld of them on the main thread; %zu threads, then %zu\n",
            programs[i].name().c_str(), all, double(all) / o.idleSeconds, w.main, before[i].size(),
            after.size());
        if (i == 0)
            keyregWakeups = double(all);
    }
    for (Reference& p : programs)
        p.stop();
    if (keyregWakeups < 0)
        return false;
    Row idle{"wake-ups over " + std::to_string(o.idleSeconds) + " s idle, all threads",
             "",
             {keyregWakeups},
             {},
             -1,
             "none; the terminals' figures above",
             0,
             true,
             true};
    g_rows.push_back(idle);
    return true;
}

void usage()
{
    std::printf("usage: bench_window [--short] [--rounds N] [--registrations N] [--section N]...\n"
                "  needs DISPLAY (bench/run.sh starts an Xvfb)\n"
                "  --section N  1 start-up and memory, 2 registration (instant, 19200, 9600),\n"
                "               3 codes of 15 kB, 4 memory over many registrations, 5 wake-ups while idle\n"
                "  --short      2 rounds, 200 registrations, 10 s idle\n"
                "  --no-references  keyreg alone (to profile it), no clients beside it\n");
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--short") {
            o.rounds = 2;
            o.registrations = 200;
            o.idleSeconds = 10;
        } else if (a == "--no-references") {
            o.references = false;
        } else if (a == "--rounds" && i + 1 < argc) {
            o.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--registrations" && i + 1 < argc) {
            o.registrations = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--section" && i + 1 < argc) {
            o.sections.insert(std::atoi(argv[++i]));
        } else {
            usage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    if (o.sections.empty())
        o.sections = {1, 2, 3, 4, 5};
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);

    if (const char* cores = std::getenv("KEYREG_BENCH_CORES")) {
        if (std::sscanf(cores, "%d,%d", &g_programCore, &g_moduleCore) != 2 || g_programCore < 0 ||
            g_moduleCore < 0)
            g_programCore = g_moduleCore = -1;
    }
    // The driver and the module's threads (started below) keep to the module's core.
    pinThisThread(g_moduleCore);

    XUser x;
    if (!std::getenv("DISPLAY") || !x.open()) {
        std::fprintf(stderr, "bench_window: no X display with XTest (DISPLAY=%s)\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 1;
    }
    char folderTemplate[] = "/tmp/bench_window.XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::fprintf(stderr, "bench_window: no temporary folder\n");
        return 1;
    }
    g_folder = folderTemplate;
    g_probeLib = KEYREG_STARTUP_PROBE_LIB;
    // Another build of keyreg (KEYREG_BENCH_EXE) against this one, for before-and-after figures.
    const std::string exe = std::getenv("KEYREG_BENCH_EXE") ? std::getenv("KEYREG_BENCH_EXE") : KEYREG_EXE;
    const std::string portDir = g_folder + "/ports";
    mkdir(portDir.c_str(), 0700);
    const std::string longFile = g_folder + "/long-codes.Csv";
    // Codes of about 15 kB: the table as close to the reader's 1 MiB bound as 70 equal codes go.
    constexpr int kLongCode = 14900;
    if (!writeText(longFile, longTable(kLongCode))) {
        std::fprintf(stderr, "bench_window: cannot write %s\n", longFile.c_str());
        return 1;
    }
    const bool pyserial = findPyserial(KEYREG_PYSERIAL_CLIENT);
    std::printf(
        "bench_window: DISPLAY=%s, %u CPUs, programs on core %d, module on core %d, keyreg %s; pyserial "
        "%s; long-code table %ld bytes\n",
        std::getenv("DISPLAY"), std::thread::hardware_concurrency(), g_programCore, g_moduleCore, exe.c_str(),
        pyserial ? g_python.c_str() : "not available (install python3-serial)",
        (long)readText(longFile).size());

    modulesim::ModuleSim sim;
    sim.setObserver(noteAnswer);
    if (!sim.ok() || !sim.start()) {
        std::fprintf(stderr, "bench_window: no pseudo-terminal for the simulated module\n");
        return 1;
    }
    bool ok = true;
    if (o.sections.count(1))
        ok = sectionStartup(o, exe, portDir, sim, KEYREG_SAMPLE_TABLE, longFile) && ok;
    if (o.sections.count(2))
        ok = sectionRegistration(o, exe, portDir, sim, x, KEYREG_SAMPLE_TABLE, false) && ok;
    if (o.sections.count(3))
        ok = sectionRegistration(o, exe, portDir, sim, x, longFile, true) && ok;
    if (o.sections.count(4))
        ok = sectionMemoryOverRuns(o, exe, portDir, sim, x, KEYREG_SAMPLE_TABLE) && ok;
    if (o.sections.count(5))
        ok = sectionIdle(o, exe, portDir, sim, KEYREG_SAMPLE_TABLE) && ok;
    sim.stop();
    if (!ok)
        g_misses.push_back("a section did not run through (see above)");
    printTable();
    std::printf("\n");
    if (g_misses.empty()) {
        std::printf("all window targets met\n");
    } else {
        std::printf("window targets missed:");
        for (const std::string& m : g_misses)
            std::printf(" [%s]", m.c_str());
        std::printf("\n");
    }
    std::system(("rm -rf '" + g_folder + "'").c_str());
    return ok ? 0 : 1;
}
