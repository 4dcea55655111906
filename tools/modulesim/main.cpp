// modulesim: the simulated module as a program, for the demo and for tests that want it in a
// process of its own. It links a pseudo-terminal as COMn in the port-link folder, announces the
// registration mode, answers commands and logs each one to stdout, until SIGINT, SIGTERM or
// SIGHUP. On leaving, the link stays behind dangling, so the name does not fall back to the
// built-in map's device (a real serial port) while no module is there.

#include "ModuleSim.h"

#include "CodePage.h"
#include "ProgramArguments.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QString>

#include <csignal>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <set>
#include <string>

namespace {

// Every option takes a value unless its value name is empty.
struct OptionSpec {
    const char* name;
    const char* valueName;
    const char* help;
};

// main() looks these names up again as string literals, so a renamed entry must change there too:
// QCommandLineParser answers an unknown name with a warning and an unset or empty result.
constexpr OptionSpec kOptions[] = {
    {"port-dir", "DIR", "port-link folder (default $KEYREG_PORT_DIR or ~/.config/keyreg/ports)"},
    {"com", "NAME", "link name in that folder (default COM3)"},
    {"no-link", "", "make no link, only print the slave path"},
    {"announce", "MODEL", "announce \"MODEL REGIST MODE\" (KX-LINK8 or KX-QB)"},
    {"announce-after", "MS", "first announcement MS after start (default 500)"},
    {"announce-every", "MS", "repeat it every MS until a registration has started (default: once)"},
    {"send-head", "NAME", "header of the commands received: STX or anything else for none"},
    {"send-dlmt", "NAME", "their delimiter: CRLF (default), CR, LF, ETX, BCC, anything else none"},
    {"reply-head", "NAME", "header of the module's own lines (default none)"},
    {"reply-dlmt", "NAME", "their delimiter (default CRLF)"},
    {"nak-at", "K[,K...]", "answer 15h to these commands (counted from 1)"},
    {"silent-at", "K[,K...]", "do not answer these commands"},
    {"silent", "", "never answer"},
    {"delay", "MS", "wait MS before each answer"},
    {"pace", "BAUD", "pace the line both ways at BAUD (10 bits a byte)"},
    {"latency-timer", "MS",
     "hold the module's bytes as a USB adapter does: until MS after the first, or 62 bytes"},
    {"check", "", "check each command as the module does; NAK what it does not accept"},
    {"noise", "N", "send N random bytes at the first announcement time"},
    {"seed", "S", "seed of the noise (default 1)"},
    {"burst", "N", "send N pattern bytes (no delimiter) at the first announcement time"},
    {"hangup-at", "K", "close the line on receiving command K"},
    {"hangup-after", "MS", "close the line MS after start"},
    {"quiet", "", "do not log commands"},
};

// Runs while the arguments are being read, before the simulator exists; std::exit() would not run
// the destructors of main()'s locals.
[[noreturn]] void leave(const platform::ParsedArguments& parsed)
{
    platform::print(parsed);
    std::exit(parsed.exitCode);
}

[[noreturn]] void usage(const std::string& error)
{
    leave(platform::usageError(QStringLiteral("modulesim"), QString::fromStdString(error)));
}

// Accepts whole decimal numbers from 0 to 100000000, which fit an int. "12x" fails because *end is
// 'x', an empty string because strtol() consumed nothing. Since negative input is refused, -1
// stays free to mean off for the timers in main().
int toInt(const std::string& s, const char* option)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno || end == s.c_str() || *end || v < 0 || v > 100000000)
        usage(std::string("bad number for --") + option + ": " + s);
    return int(v);
}

std::set<int> toList(const std::string& all, const char* option)
{
    std::set<int> out;
    size_t from = 0;
    // The <= lets the loop see an empty last item, so "3," ends in a usage error from toInt()
    // instead of passing as "3". For "2,5" the comma is at 1, so the items are "2" and then, from
    // index 2, "5".
    while (from <= all.size()) {
        const size_t comma = all.find(',', from);
        const std::string item =
            all.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        out.insert(toInt(item, option));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return out;
}

std::string defaultPortDir()
{
    // A variable that is set but empty counts as unset.
    if (const char* d = std::getenv("KEYREG_PORT_DIR"); d && *d)
        return d;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.config/keyreg/ports";
}

// The payload as a log line: control bytes spelled out, the rest shown through CP932.
std::string logText(const std::string& payload)
{
    const std::string rendered = modulesim::renderBytes(payload);
    return platform::fromCp932(QByteArray(rendered.data(), qsizetype(rendered.size()))).toStdString();
}

const char* signalName(int signo)
{
    if (signo == SIGINT)
        return "SIGINT";
    return signo == SIGHUP ? "SIGHUP" : "SIGTERM";
}

} // namespace

int main(int argc, char** argv)
{
    std::string portDir = defaultPortDir();
    std::string com = "COM3";
    bool link = true;
    std::string model;
    int announceAfter = 500, announceEvery = 0;
    std::string sendHead, sendDlmt = "CRLF", replyHead, replyDlmt = "CRLF";
    std::set<int> nakAt, silentAt;
    bool silent = false, check = false, quiet = false;
    // hangupAfter uses -1 for off because 0 is a valid time, at once; hangupAt can use 0, as
    // commands count from 1.
    int delay = 0, pace = 0, latencyTimer = 0, hangupAt = 0, hangupAfter = -1, noise = 0, burst = 0;
    uint32_t seed = 1;

    QCommandLineParser parser;
    const QString about = QStringLiteral("The simulated module on a pseudo-terminal: links it as COMn in the "
                                         "port-link folder,\nannounces the registration mode, answers and "
                                         "logs each command until SIGINT, SIGTERM or SIGHUP.");
    platform::prepareParser(parser, about, false);
    for (const OptionSpec& o : kOptions) {
        QCommandLineOption option(QString::fromLatin1(o.name), QString::fromUtf8(o.help));
        option.setValueName(QString::fromLatin1(o.valueName));
        parser.addOption(option);
    }
    const platform::ParsedArguments parsed =
        platform::parseArguments(parser, platform::argumentsOf(argc, argv), QStringLiteral("modulesim"),
                                 QStringLiteral("modulesim ") + platform::buildVersion());
    if (!parsed.run)
        leave(parsed);
    auto has = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
    auto text = [&](const char* name) { return parser.value(QString::fromLatin1(name)).toStdString(); };
    // Leaves out untouched when the option is absent, so the variable's initial value is the
    // default.
    auto number = [&](const char* name, int& out) {
        if (has(name))
            out = toInt(text(name), name);
    };
    if (has("port-dir"))
        portDir = text("port-dir");
    if (has("com"))
        com = text("com");
    link = !has("no-link");
    // Without --announce this is empty, which leaves the announcement schedule unset below;
    // announceAfter still times the noise and the burst.
    model = text("announce");
    number("announce-after", announceAfter);
    number("announce-every", announceEvery);
    sendHead = text("send-head");
    if (has("send-dlmt"))
        sendDlmt = text("send-dlmt");
    replyHead = text("reply-head");
    if (has("reply-dlmt"))
        replyDlmt = text("reply-dlmt");
    if (has("nak-at"))
        nakAt = toList(text("nak-at"), "nak-at");
    if (has("silent-at"))
        silentAt = toList(text("silent-at"), "silent-at");
    silent = has("silent");
    number("delay", delay);
    number("pace", pace);
    number("latency-timer", latencyTimer);
    check = has("check");
    number("noise", noise);
    int seedValue = 1;
    number("seed", seedValue);
    seed = uint32_t(seedValue);
    number("burst", burst);
    number("hangup-at", hangupAt);
    number("hangup-after", hangupAfter);
    quiet = has("quiet");

    // The simulator's thread inherits this mask, so the signals reach sigtimedwait below only.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);  // the terminal it was started from went away
    // Blocking has to come before the simulator's thread starts: sigwait() and sigtimedwait() need
    // the signals blocked, and a thread with them unblocked would take them with their default
    // action, ending the process before the link is left dangling.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    modulesim::ModuleSim sim;
    if (!sim.ok()) {
        std::fprintf(stderr, "modulesim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    sim.setCommandFormat(sendHead, sendDlmt);
    sim.setReplyFormat(modulesim::FrameFormat::fromNames(replyHead, replyDlmt));
    if (!model.empty()) {
        sim.setModel(model);
        sim.setAnnounceSchedule(announceAfter, announceEvery);
    }
    sim.setNakAt(nakAt);
    sim.setSilentAt(silentAt);
    sim.setSilent(silent);
    sim.setReplyDelayMs(delay);
    sim.setPaceBaud(pace);
    sim.setLatencyTimerMs(latencyTimer);
    sim.setHangUpAt(hangupAt);
    sim.setCheckMode(check);
    if (!quiet) {
        // Runs on the simulator's thread, so it is set before start(). It captures sim by
        // reference, which holds because sim.stop() comes before sim goes out of scope.
        sim.setObserver([&sim](int k, const modulesim::Frame& f, modulesim::Answer a) {
            // Appended piece by piece: GCC 12 warns (-Wrestrict, a false alarm) about a literal
            // put in front of a temporary string with operator+ once that is inlined.
            std::string line = "#";
            line += std::to_string(k);
            line += ' ';
            line += logText(f.payload);
            line += "  -> ";
            line += answerName(a);
            if (a == modulesim::Answer::Nak) {
                // The last rejection may belong to an earlier command, so its reason is shown only
                // when its number is k; otherwise the NAK stands bare.
                const auto rej = sim.rejected();
                if (!rej.empty() && rej.back().command == k) {
                    line += " (";
                    line += rej.back().reason;
                    line += ')';
                }
            }
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
    }

    std::printf("modulesim: slave %s\n", sim.slavePath().c_str());
    // Linking comes before start(), as linkAs() asks, and a failed link ends the program, since
    // the port could not be found by its name.
    if (link) {
        if (!sim.linkAs(portDir, com)) {
            std::fprintf(stderr, "modulesim: cannot link %s/%s\n", portDir.c_str(), com.c_str());
            return 1;
        }
        std::printf("modulesim: linked as %s/%s\n", portDir.c_str(), com.c_str());
    }
    // Through a pipe stdout is block-buffered; a script waiting for the path or the link line
    // would otherwise not see it yet.
    std::fflush(stdout);
    sim.start();

    // Noise and bursts go out when the first announcement would, so a reader has time to open.
    int pendingStartMs = (noise > 0 || burst > 0) ? announceAfter : -1;
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    auto elapsedMs = [&t0] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        // Seconds and nanoseconds are subtracted apart, and the second difference may be negative:
        // from 5.9 s to 7.1 s gives 2000 - 800 = 1200 ms.
        return long(t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000;
    };
    int signo = 0;
    while (signo <= 0) {
        // Here -1 stands for no timer. With noise due at 500 and a hang-up at 2000, 100 ms after
        // the start gives 400 and 1900, and the shorter one is slept.
        long wait = -1;
        if (pendingStartMs >= 0)
            wait = pendingStartMs - elapsedMs();
        if (hangupAfter >= 0) {
            const long h = hangupAfter - elapsedMs();
            wait = wait < 0 ? h : std::min(wait, h);
        }
        // Still negative with a timer open means its time has passed; zero makes sigtimedwait()
        // return at once so that the checks below can act.
        if (wait < 0 && (pendingStartMs >= 0 || hangupAfter >= 0))
            wait = 0;
        if (wait < 0) {
            sigwait(&sigs, &signo);
            break;
        }
        // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
        timespec ts{wait / 1000, (wait % 1000) * 1000000};
        // Returns -1 on time-out and also when interrupted, so the checks below ask the clock
        // instead of relying on the return value.
        signo = sigtimedwait(&sigs, nullptr, &ts);
        if (signo > 0)
            break;
        // Both requests are queued for the simulator's thread in this order, noise first; -1 then
        // retires the timer so they go out once.
        if (pendingStartMs >= 0 && elapsedMs() >= pendingStartMs) {
            if (noise > 0)
                sim.sendNoise(size_t(noise), seed);
            if (burst > 0)
                sim.sendBurst(size_t(burst));
            pendingStartMs = -1;
        }
        // The program does not end with the line: after the hang-up it keeps waiting for a signal,
        // and a noise or burst timer still open is served.
        if (hangupAfter >= 0 && elapsedMs() >= hangupAfter) {
            sim.hangUp();
            if (!quiet)
                std::printf("modulesim: hung up\n");
            std::fflush(stdout);
            hangupAfter = -1;
        }
    }

    // The link is handled after the stop, as leaveLinkDangling() requires. That call also makes
    // the Pty forget the link, so its destructor does not remove what is left dangling.
    sim.stop();
    // A failure is reported on stderr, but the exit status stays 0.
    if (link && !sim.leaveLinkDangling())
        std::fprintf(stderr, "modulesim: %s/%s left as it is (no longer ours, or not replaceable)\n",
                     portDir.c_str(), com.c_str());
    if (!quiet)
        std::printf("modulesim: stopped (%s)\n", signalName(signo));
    return 0;
}
