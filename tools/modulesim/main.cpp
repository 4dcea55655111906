// modulesim: the simulated module as a program, for the demo and for tests that want it in a
// process of its own. It links a pseudo-terminal as COMn in the port-link folder, announces the
// registration mode, answers commands and logs each one to stdout, until SIGINT or SIGTERM.

#include "ModuleSim.h"

#include "CodePage.h"

#include <QByteArray>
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

const char kUsage[] =
    "usage: modulesim [options]\n"
    "  --port-dir DIR        port-link folder (default $KEYREG_PORT_DIR or ~/.config/keyreg/ports)\n"
    "  --com NAME            link name in that folder (default COM3)\n"
    "  --no-link             make no link, only print the slave path\n"
    "  --announce MODEL      announce \"MODEL REGIST MODE\" (KX-LINK8 or KX-QB)\n"
    "  --announce-after MS   first announcement MS after start (default 500)\n"
    "  --announce-every MS   repeat it every MS until a registration has started (default: once)\n"
    "  --send-head NAME      header of the commands received: STX or anything else for none\n"
    "  --send-dlmt NAME      their delimiter: CRLF (default), CR, LF, ETX, BCC, anything else none\n"
    "  --reply-head NAME     header of the module's own lines (default none)\n"
    "  --reply-dlmt NAME     their delimiter (default CRLF)\n"
    "  --nak-at K[,K...]     answer 15h to these commands (counted from 1)\n"
    "  --silent-at K[,K...]  do not answer these commands\n"
    "  --silent              never answer\n"
    "  --delay MS            wait MS before each answer\n"
    "  --pace BAUD           send bytes no faster than BAUD (10 bits a byte)\n"
    "  --check               check each command as the module does; NAK what it does not accept\n"
    "  --noise N             send N random bytes at the first announcement time\n"
    "  --seed S              seed of the noise (default 1)\n"
    "  --burst N             send N pattern bytes (no delimiter) at the first announcement time\n"
    "  --hangup-at K         close the line on receiving command K\n"
    "  --hangup-after MS     close the line MS after start\n"
    "  --quiet               do not log commands\n";

[[noreturn]] void usage(const char* error)
{
    if (error)
        std::fprintf(stderr, "modulesim: %s\n", error);
    std::fputs(kUsage, error ? stderr : stdout);
    std::exit(error ? 2 : 0);
}

int toInt(const char* s, const char* option)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end || v < 0 || v > 100000000) {
        std::string e = std::string("bad number for ") + option + ": " + s;
        usage(e.c_str());
    }
    return int(v);
}

std::set<int> toList(const char* s, const char* option)
{
    std::set<int> out;
    std::string all(s);
    size_t from = 0;
    while (from <= all.size()) {
        const size_t comma = all.find(',', from);
        const std::string item =
            all.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        out.insert(toInt(item.c_str(), option));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return out;
}

std::string defaultPortDir()
{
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
    int delay = 0, pace = 0, hangupAt = 0, hangupAfter = -1, noise = 0, burst = 0;
    uint32_t seed = 1;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::string e = "missing value for " + a;
                usage(e.c_str());
            }
            return argv[++i];
        };
        if (a == "-h" || a == "--help")
            usage(nullptr);
        else if (a == "--port-dir")
            portDir = value();
        else if (a == "--com")
            com = value();
        else if (a == "--no-link")
            link = false;
        else if (a == "--announce")
            model = value();
        else if (a == "--announce-after")
            announceAfter = toInt(value(), "--announce-after");
        else if (a == "--announce-every")
            announceEvery = toInt(value(), "--announce-every");
        else if (a == "--send-head")
            sendHead = value();
        else if (a == "--send-dlmt")
            sendDlmt = value();
        else if (a == "--reply-head")
            replyHead = value();
        else if (a == "--reply-dlmt")
            replyDlmt = value();
        else if (a == "--nak-at")
            nakAt = toList(value(), "--nak-at");
        else if (a == "--silent-at")
            silentAt = toList(value(), "--silent-at");
        else if (a == "--silent")
            silent = true;
        else if (a == "--delay")
            delay = toInt(value(), "--delay");
        else if (a == "--pace")
            pace = toInt(value(), "--pace");
        else if (a == "--check")
            check = true;
        else if (a == "--noise")
            noise = toInt(value(), "--noise");
        else if (a == "--seed")
            seed = uint32_t(toInt(value(), "--seed"));
        else if (a == "--burst")
            burst = toInt(value(), "--burst");
        else if (a == "--hangup-at")
            hangupAt = toInt(value(), "--hangup-at");
        else if (a == "--hangup-after")
            hangupAfter = toInt(value(), "--hangup-after");
        else if (a == "--quiet")
            quiet = true;
        else
            usage(("unknown option " + a).c_str());
    }

    // The simulator's thread inherits this mask, so the signals reach sigtimedwait below only.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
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
    sim.setHangUpAt(hangupAt);
    sim.setCheckMode(check);
    if (!quiet) {
        sim.setObserver([&sim](int k, const modulesim::Frame& f, modulesim::Answer a) {
            std::string line = "#" + std::to_string(k) + " " + logText(f.payload) + "  -> " + answerName(a);
            if (a == modulesim::Answer::Nak) {
                const auto rej = sim.rejected();
                if (!rej.empty() && rej.back().command == k)
                    line += " (" + rej.back().reason + ")";
            }
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
    }

    std::printf("modulesim: slave %s\n", sim.slavePath().c_str());
    if (link) {
        if (!sim.linkAs(portDir, com)) {
            std::fprintf(stderr, "modulesim: cannot link %s/%s\n", portDir.c_str(), com.c_str());
            return 1;
        }
        std::printf("modulesim: linked as %s/%s\n", portDir.c_str(), com.c_str());
    }
    std::fflush(stdout);
    sim.start();

    // Noise and bursts go out when the first announcement would, so a reader has time to open.
    int pendingStartMs = (noise > 0 || burst > 0) ? announceAfter : -1;
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    auto elapsedMs = [&t0] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return long(t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000;
    };
    int signo = 0;
    while (signo <= 0) {
        long wait = -1;
        if (pendingStartMs >= 0)
            wait = pendingStartMs - elapsedMs();
        if (hangupAfter >= 0) {
            const long h = hangupAfter - elapsedMs();
            wait = wait < 0 ? h : std::min(wait, h);
        }
        if (wait < 0 && (pendingStartMs >= 0 || hangupAfter >= 0))
            wait = 0;
        if (wait < 0) {
            sigwait(&sigs, &signo);
            break;
        }
        timespec ts{wait / 1000, (wait % 1000) * 1000000};
        signo = sigtimedwait(&sigs, nullptr, &ts);
        if (signo > 0)
            break;
        if (pendingStartMs >= 0 && elapsedMs() >= pendingStartMs) {
            if (noise > 0)
                sim.sendNoise(size_t(noise), seed);
            if (burst > 0)
                sim.sendBurst(size_t(burst));
            pendingStartMs = -1;
        }
        if (hangupAfter >= 0 && elapsedMs() >= hangupAfter) {
            sim.hangUp();
            if (!quiet)
                std::printf("modulesim: hung up\n");
            std::fflush(stdout);
            hangupAfter = -1;
        }
    }

    sim.stop();
    sim.unlink();
    if (!quiet)
        std::printf("modulesim: stopped (%s)\n", signo == SIGINT ? "SIGINT" : "SIGTERM");
    return 0;
}
