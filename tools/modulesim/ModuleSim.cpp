// The simulated module's thread and its controls (see ModuleSim.h). All reads and writes of the
// master, and its closing, happen on the simulator's own thread; other threads only queue work
// and wake it through the eventfd, so no descriptor is ever used after it was closed elsewhere.

#include "ModuleSim.h"

#include <cerrno>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace modulesim {

namespace {

// Output that makes no progress this long (nobody reads the slave) is dropped, so the simulator
// stays responsive to requests and to stop().
constexpr auto kStallLimit = std::chrono::seconds(5);
// A paced byte is handed over by spinning through its last stretch: a timer wakes the thread
// tens of microseconds late, which would lengthen every answer on the line.
constexpr auto kSpinBeforeDue = std::chrono::microseconds(150);
// With no slave open the master reports a hang-up on every poll: look again this much later.
constexpr auto kNoSlaveRetry = std::chrono::milliseconds(20);

// A byte takes ten bit times: start bit, eight data bits and stop bit. At 9600 baud that is
// 1041666 ns. baud must be above zero, so callers deal with the unpaced case first.
std::chrono::nanoseconds byteTime(int baud)
{
    return std::chrono::nanoseconds(10'000'000'000LL / baud);
}

// Once one of these has arrived, run() makes no more scheduled announcements. Quit and Q do not
// count.
bool isRegistrationCommand(const std::string& p)
{
    return p.rfind("MK:", 0) == 0 || p.rfind("ID:", 0) == 0 || p.rfind("CUSTOM:", 0) == 0 ||
           p.rfind("KC:", 0) == 0;
}

} // namespace

const char* answerName(Answer a)
{
    switch (a) {
    case Answer::Ack:
        return "ACK";
    case Answer::Nak:
        return "NAK";
    case Answer::AckQuit:
        return "ACK+Quit";
    case Answer::Silent:
        return "silent";
    case Answer::HangUp:
        return "hang-up";
    }
    return "?";
}

ModuleSim::ModuleSim() : m_pty(true)
{
    // Both the pseudo-terminal and the eventfd are needed; if either is missing m_created ends up
    // false and start() refuses.
    m_created = m_pty.ok();
    m_slavePath = m_pty.slavePath();
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        m_created = false;
}

ModuleSim::~ModuleSim()
{
    // The thread polls the eventfd, so it must have ended before that descriptor is closed.
    stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool ModuleSim::linkAs(const std::string& dir, const std::string& name)
{
    return m_pty.linkAs(dir, name);
}

void ModuleSim::unlink()
{
    m_pty.unlink();
}

bool ModuleSim::leaveLinkDangling()
{
    return m_pty.leaveLinkDangling();
}

bool ModuleSim::start()
{
    if (m_thread.joinable())
        return true;
    if (!m_created)
        return false;
    // Cleared before the thread exists; left over from an earlier stop(), it would make run()
    // leave at once.
    m_stop = false;
    m_thread = std::thread(&ModuleSim::run, this);
    return true;
}

// Must not be called on the simulator's own thread, for example from m_observer, because a thread
// cannot join itself.
void ModuleSim::stop()
{
    if (!m_thread.joinable())
        return;
    // Set before the wake-up, so the thread finds it when ppoll() returns.
    m_stop = true;
    wake();
    m_thread.join();
    // After the join this thread alone touches m_held, so it needs no lock. Jobs that never ran
    // are dropped and the counts set back, which releases a caller blocked in waitOutputDone()
    // instead of letting it run into its timeout.
    m_held.clear();
    std::lock_guard lock(m_mutex);
    m_jobs.clear();
    m_jobsOpen = 0;
    m_holding = false;
    m_cv.notify_all();
}

void ModuleSim::wake()
{
    // An eventfd adds up what is written, so several wake-ups before a read become one, and one
    // sent before the thread reaches ppoll() is still there when it does.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void ModuleSim::enqueue(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // Counts the job until it has finished, not just until it leaves m_jobs, so
        // waitOutputDone() also waits for the one being run.
        ++m_jobsOpen;
    }
    wake();
}

// ---- settings ---------------------------------------------------------------------------------

void ModuleSim::setCommandFormat(const FrameFormat& f)
{
    std::lock_guard lock(m_mutex);
    m_commandFormat = f;
    // The splitter belongs to the simulator's thread, so only a flag is set here. run() then
    // builds a new splitter, and bytes still pending in the old one go with it.
    m_commandFormatChanged = true;
    wake();
}

void ModuleSim::setReplyFormat(const FrameFormat& f)
{
    std::lock_guard lock(m_mutex);
    m_replyFormat = f;
}

void ModuleSim::setBurstGapMs(int ms)
{
    std::lock_guard lock(m_mutex);
    m_burstGapMs = ms > 0 ? ms : 1;
}

void ModuleSim::setModel(const std::string& model)
{
    std::lock_guard lock(m_mutex);
    m_model = model;
}

std::string ModuleSim::announcementText() const
{
    std::lock_guard lock(m_mutex);
    return m_model + " REGIST MODE";
}

void ModuleSim::setAnnounceOnStart(bool on)
{
    std::lock_guard lock(m_mutex);
    m_announceOnStart = on;
}

void ModuleSim::setAnnounceSchedule(int firstAfterMs, int everyMs)
{
    std::lock_guard lock(m_mutex);
    // A negative firstAfterMs turns the schedule off, and an interval of 0 means a single
    // announcement. The reset flag makes run() count both times from when it sees the change.
    m_announceFirstMs = firstAfterMs;
    m_announceEveryMs = everyMs > 0 ? everyMs : 0;
    m_announceReset = true;
    wake();
}

// Commands are numbered from 1, counting the frames received since the last clear(). The same
// numbers serve setSilentAt() and setHangUpAt().
void ModuleSim::setNakAt(std::set<int> commands)
{
    std::lock_guard lock(m_mutex);
    m_nakAt = std::move(commands);
}

void ModuleSim::setSilentAt(std::set<int> commands)
{
    std::lock_guard lock(m_mutex);
    m_silentAt = std::move(commands);
}

void ModuleSim::setSilent(bool on)
{
    std::lock_guard lock(m_mutex);
    m_silent = on;
}

void ModuleSim::setHangUpAt(int command)
{
    std::lock_guard lock(m_mutex);
    m_hangUpAt = command;
}

void ModuleSim::setReplyDelayMs(int ms)
{
    std::lock_guard lock(m_mutex);
    m_delayMs = ms > 0 ? ms : 0;
}

void ModuleSim::setPaceBaud(int baud)
{
    std::lock_guard lock(m_mutex);
    m_paceBaud = baud > 0 ? baud : 0;
}

void ModuleSim::setLatencyTimerMs(int ms)
{
    std::lock_guard lock(m_mutex);
    m_latencyMs = ms > 0 ? ms : 0;
}

void ModuleSim::setCheckMode(bool on)
{
    std::lock_guard lock(m_mutex);
    m_checkMode = on;
}

// ---- output requests --------------------------------------------------------------------------

void ModuleSim::announce()
{
    // The format and model are read when the job runs, so a setting changed after the request but
    // before its turn still applies. The lock ends before writeOut(), which takes the mutex itself
    // and may wait for a long time.
    enqueue([this] {
        FrameFormat f;
        std::string text;
        {
            std::lock_guard lock(m_mutex);
            f = m_replyFormat;
            text = m_model + " REGIST MODE";
        }
        writeOut(buildFrame(f, text));
    });
}

void ModuleSim::sendLine(const std::string& text)
{
    enqueue([this, text] {
        FrameFormat f;
        {
            std::lock_guard lock(m_mutex);
            f = m_replyFormat;
        }
        writeOut(buildFrame(f, text));
    });
}

void ModuleSim::sendRaw(const Bytes& bytes)
{
    enqueue([this, bytes] { writeOut(bytes); });
}

void ModuleSim::sendBurst(const Bytes& content)
{
    sendRaw(content);
}

void ModuleSim::sendBurst(size_t n)
{
    Bytes b(n);
    // The letters run from A to Z and start over, so index 26 is A again.
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t('A' + i % 26);
    sendRaw(b);
}

void ModuleSim::sendNoise(size_t n, uint32_t seed)
{
    // The same seed gives the same bytes with the same standard library, so a run can be repeated.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t(dist(gen));
    sendRaw(b);
}

void ModuleSim::hangUp()
{
    // With no thread running nobody would take the job, so the caller does it. While the thread
    // runs, the master is closed only there.
    if (!m_thread.joinable()) {
        doHangUp();
        return;
    }
    enqueue([this] { doHangUp(); });
}

bool ModuleSim::waitOutputDone(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // A job that leaves bytes held sets m_holding before it is counted as finished, so there is no
    // moment in between when both look done. Answers to commands are not jobs; they count here
    // only while their bytes are held.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [this] { return m_jobsOpen == 0 && !m_holding; });
}

// ---- queries ----------------------------------------------------------------------------------

std::vector<Bytes> ModuleSim::frames() const
{
    // The thread may append at any time, so the queries return copies made under the lock.
    std::lock_guard lock(m_mutex);
    std::vector<Bytes> out;
    out.reserve(m_frames.size());
    for (const Frame& f : m_frames)
        out.push_back(f.raw);
    return out;
}

std::vector<std::string> ModuleSim::payloads() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    out.reserve(m_frames.size());
    for (const Frame& f : m_frames)
        out.push_back(f.payload);
    return out;
}

Bytes ModuleSim::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

int ModuleSim::commandCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_frames.size());
}

std::vector<Rejection> ModuleSim::rejected() const
{
    std::lock_guard lock(m_mutex);
    return m_rejected;
}

bool ModuleSim::waitForCommands(int n, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [this, n] { return int(m_frames.size()) >= n; });
}

void ModuleSim::clear()
{
    std::lock_guard lock(m_mutex);
    m_frames.clear();
    m_received.clear();
    m_rejected.clear();
    // answer() uses m_check under the same lock. With m_frames empty the next command is number 1
    // again, so the numbers given to setNakAt() and the like apply afresh.
    m_check.reset();
}

// ---- the simulator's thread -------------------------------------------------------------------

ModuleSim::Wait ModuleSim::waitIo(const Clock::time_point* deadline, bool wantWrite, bool returnOnEvent)
{
    // Input is read in here whatever the caller waits for, so the program's bytes are taken in
    // even during a delay or a blocked write. With returnOnEvent a wake-up or input ends the wait,
    // as run() needs; without it only a stop, the deadline, a dead line or, with wantWrite, room
    // for output does.
    for (;;) {
        if (m_stop)
            return Wait::Stop;
        // After a hang-up the descriptor counts as -1, which ppoll() ignores, so the thread goes
        // on waiting on the eventfd alone. A writer is told Dead at once.
        const int master = m_hungUp ? -1 : m_pty.masterFd();
        if (master < 0 && wantWrite)
            return Wait::Dead;
        const auto now = Clock::now();
        if (deadline && now >= *deadline)
            return Wait::Timeout;

        // Leaving the master out of the set until the retry time keeps a closed slave from turning
        // this loop into a busy one.
        const bool masterUsable = master >= 0 && now >= m_masterRetry;
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0},
                         {masterUsable ? master : -1, short(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
        auto until = deadline ? *deadline : Clock::time_point::max();
        // The wait must also end at the retry time, even with no deadline, or the master would
        // stay out of the set.
        if (master >= 0 && !masterUsable && m_masterRetry < until)
            until = m_masterRetry;
        // ppoll() takes nanoseconds, where poll() takes whole milliseconds, longer than a byte at
        // 19200 baud. A null timeout waits without limit.
        timespec ts{};
        timespec* tsp = nullptr;
        if (until != Clock::time_point::max()) {
            // The difference is above zero: a passed deadline has returned already, and the retry
            // time is used only while it lies ahead.
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
            ts.tv_sec = time_t(ns / 1000000000);
            ts.tv_nsec = long(ns % 1000000000);
            tsp = &ts;
        }
        const int r = ppoll(fds, 2, tsp, nullptr);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Stop; // a broken poll set: nothing sensible is left to do
        }
        if (r == 0)
            continue; // the deadline or the retry time has come; the top of the loop sorts it out
        // Reading sets the eventfd's count back to zero; left alone it would make every later
        // ppoll() return at once.
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &v, sizeof v);
            if (m_stop)
                return Wait::Stop;
            if (returnOnEvent)
                return Wait::Ready;
        }
        const short rev = fds[1].revents;
        // Input comes before the hang-up test, so what the program wrote just before it closed the
        // port is still read.
        if (rev & POLLIN) {
            readInput();
            if (returnOnEvent)
                return Wait::Ready;
        } else if ((rev & (POLLHUP | POLLERR)) && !(rev & POLLOUT)) {
            m_masterRetry = Clock::now() + kNoSlaveRetry;
        }
        if (wantWrite && (rev & POLLOUT))
            return Wait::Ready;
    }
}

void ModuleSim::readInput()
{
    uint8_t buf[4096];
    const ssize_t n = ::read(m_pty.masterFd(), buf, sizeof buf);
    if (n <= 0) {
        // EIO is how Linux reports a master whose slave is closed. The program may open the port
        // again, so this is a pause and not an end.
        if (n == 0 || errno == EIO)
            m_masterRetry = Clock::now() + kNoSlaveRetry;
        return;
    }
    int baud;
    {
        std::lock_guard lock(m_mutex);
        baud = m_paceBaud;
    }
    // Unpaced bytes go straight to the splitter, unless paced ones are still queued; overtaking
    // those would change the order.
    if (baud <= 0 && m_inLine.empty()) {
        m_frameArrived = Clock::now();
        feedInput(buf, size_t(n));
        return;
    }
    // Each byte travels one byte time once the line is free; what the program wrote in one go
    // queues up behind itself.
    const auto perByte = byteTime(baud > 0 ? baud : 1000000000);
    // At 9600 baud on a free line, three bytes read together are due about 1.04, 2.08 and 3.12 ms
    // from now. If pacing was turned off with bytes still queued, the byte time is 10 ns, which
    // only keeps the order.
    auto due = std::max(Clock::now(), m_inLineFree);
    for (ssize_t i = 0; i < n; ++i) {
        due += perByte;
        m_inLine.push_back(LineByte{due, buf[i]});
    }
    m_inLineFree = due;
}

bool ModuleSim::releaseInput()
{
    const auto now = Clock::now();
    bool any = false;
    while (!m_inLine.empty() && m_inLine.front().due <= now) {
        // The arrival time is the due time, not the time of this wake-up, so a late thread does
        // not delay the answer. Bytes are fed singly so that a frame gets the time of the byte
        // that ended it.
        m_frameArrived = m_inLine.front().due;
        const uint8_t b = m_inLine.front().byte;
        m_inLine.pop_front();
        feedInput(&b, 1);
        any = true;
    }
    return any;
}

void ModuleSim::feedInput(const uint8_t* data, size_t n)
{
    // The quiet gap that ends a frame without delimiter is measured from here.
    m_lastInput = Clock::now();
    {
        std::lock_guard lock(m_mutex);
        m_received.insert(m_received.end(), data, data + n);
    }
    for (Frame& f : m_splitter.feed(data, n))
        takeFrame(std::move(f));
}

// Only records and queues the frame. This can run inside waitIo() while another answer is being
// written, so answering here would mix the two; run() takes m_pending in order.
void ModuleSim::takeFrame(Frame&& f)
{
    int k;
    {
        std::lock_guard lock(m_mutex);
        m_frames.push_back(f);
        k = int(m_frames.size());
        if (isRegistrationCommand(f.payload))
            m_registrationStarted = true;
    }
    m_cv.notify_all();
    m_pending.push_back(Pending{k, std::move(f), m_frameArrived});
}

void ModuleSim::answer(const Pending& p)
{
    Answer a = Answer::Ack;
    Bytes out;
    int delayMs = 0;
    {
        // The answer is chosen under the lock and carried out after it, because writing and
        // hanging up take the mutex themselves.
        std::lock_guard lock(m_mutex);
        // A hang-up wins over silence, and silence over ACK or NAK. In the first two cases m_check
        // does not see the command, so the expected key stays as it was.
        if (m_hangUpAt > 0 && p.command == m_hangUpAt) {
            a = Answer::HangUp;
        } else if (m_silent || m_silentAt.count(p.command)) {
            a = Answer::Silent;
        } else {
            bool nak = m_nakAt.count(p.command) > 0;
            if (m_checkMode) {
                std::string why = p.frame.headerMissing ? "no STX header" : m_check.check(p.frame.payload);
                if (!why.empty()) {
                    m_rejected.push_back(Rejection{p.command, p.frame.payload, why});
                    nak = true;
                }
            }
            if (nak) {
                a = Answer::Nak;
                out = {kNak};
            } else {
                out = {kAck};
                if (p.frame.payload == "Quit") {
                    a = Answer::AckQuit;
                    // The ACK is a bare byte while the Quit line is framed as a reply. Both go out
                    // in one writeOut() call, so no other output comes between them.
                    const Bytes line = buildFrame(m_replyFormat, "Quit");
                    out.insert(out.end(), line.begin(), line.end());
                }
            }
        }
        delayMs = m_delayMs;
    }

    if (a == Answer::HangUp) {
        doHangUp();
    } else if (a != Answer::Silent) {
        auto start = p.arrived;
        if (delayMs > 0) {
            // With a delay the line time starts when the delay ends, otherwise at the command's
            // arrival. A stop during the delay drops the answer, and the observer is not told.
            const auto until = Clock::now() + std::chrono::milliseconds(delayMs);
            if (sleepUntil(until, false) == Wait::Stop)
                return;
            start = until;
        }
        writeOut(out, start);
    }
    // Runs on the simulator's thread with the mutex free, so the observer may use the queries. By
    // now the answer has been written, or held for the latency timer.
    if (m_observer)
        m_observer(p.command, p.frame, a);
}

// done is moved on by each partial write, so the caller sees how far it got; limit is an end
// index, not a count.
bool ModuleSim::writeSome(const Bytes& bytes, size_t& done, size_t limit)
{
    auto stallUntil = Clock::now() + kStallLimit;
    while (done < limit) {
        if (m_hungUp)
            return false;
        const ssize_t n = ::write(m_pty.masterFd(), bytes.data() + done, limit - done);
        if (n > 0) {
            done += size_t(n);
            // Any progress starts the stall time anew, so a slow reader is served to the end and
            // only a stuck one loses the rest.
            stallUntil = Clock::now() + kStallLimit;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (waitIo(&stallUntil, true, false) != Wait::Ready)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool ModuleSim::writeOut(const Bytes& bytes, Clock::time_point notBefore)
{
    if (m_hungUp)
        return false;
    int baud, latencyMs;
    {
        std::lock_guard lock(m_mutex);
        baud = m_paceBaud;
        latencyMs = m_latencyMs;
    }
    if (baud <= 0)
        return handOver(bytes, 0, bytes.size(), Clock::now(), latencyMs);

    // Byte i is handed over when its stop bit would have arrived. An answer is timed from the
    // arrival of its command, not from when this thread got round to it, so the simulator's own
    // wake-up delay does not lengthen the line.
    const auto perByte = byteTime(baud);
    // A default time point marks output that has no arrival to count from, such as an
    // announcement.
    if (notBefore == Clock::time_point{})
        notBefore = Clock::now();
    // The line carries one byte at a time, so new output starts only after the previous one has
    // left. On a free line at 9600 baud, a lone ACK is due about 1.04 ms after its command
    // arrived.
    const auto t0 = std::max(notBefore, m_outLineFree);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto due = t0 + perByte * long(i + 1);
        m_outLineFree = due;
        if (sleepUntil(due, true) == Wait::Stop)
            return false;
        if (!handOver(bytes, i, i + 1, due, latencyMs))
            return false;
    }
    return true;
}

bool ModuleSim::handOver(const Bytes& bytes, size_t from, size_t to, Clock::time_point at, int latencyMs)
{
    // Bytes held from before the latency was turned off go first, which keeps the order.
    if (latencyMs <= 0) {
        size_t done = from;
        return flushHeld() && writeSome(bytes, done, to);
    }
    for (size_t i = from; i < to; ++i) {
        // The timer starts with the first held byte and later ones do not extend it: at 16 ms,
        // bytes handed over at 0 and 5 ms both leave at 16 ms. A full packet leaves without
        // waiting.
        if (m_held.empty()) {
            m_heldDue = at + std::chrono::milliseconds(latencyMs);
            std::lock_guard lock(m_mutex);
            m_holding = true;
        }
        m_held.push_back(bytes[i]);
        if (m_held.size() >= kAdapterPacket && !flushHeld())
            return false;
    }
    return true;
}

bool ModuleSim::flushHeld()
{
    if (m_held.empty())
        return true;
    Bytes out;
    // m_held is empty from here, so the next byte starts a new timer. m_holding stays true until
    // the write is over, which keeps waitOutputDone() waiting.
    out.swap(m_held);
    size_t done = 0;
    const bool written = !m_hungUp && writeSome(out, done, out.size());
    {
        std::lock_guard lock(m_mutex);
        // Cleared after a failed write too: those bytes are gone, and a waiter would wait for
        // nothing.
        m_holding = false;
    }
    m_cv.notify_all();
    return written;
}

ModuleSim::Wait ModuleSim::sleepUntil(Clock::time_point t, bool precise)
{
    for (;;) {
        const bool holding = !m_held.empty();
        // Held bytes may fall due during the sleep. It then stops at that time, flushes them and
        // goes on until t.
        const auto target = holding ? std::min(t, m_heldDue) : t;
        const auto early = precise ? target - kSpinBeforeDue : target;
        if (waitIo(&early, false, false) == Wait::Stop)
            return Wait::Stop;
        if (precise) {
            // waitIo() ended at most 150 us before the target, so not looking at m_stop here holds
            // up a stop by no more than that.
            while (Clock::now() < target) {
            }
        }
        if (holding && Clock::now() >= m_heldDue)
            flushHeld();
        if (Clock::now() >= t)
            return Wait::Timeout;
    }
}

void ModuleSim::doHangUp()
{
    m_hungUp = true; // first, so whoever sees the hang-up on the slave also sees hungUp()
    m_pty.hangUp();
    // Commands still waiting for an answer and bytes held back are dropped with the line.
    m_pending.clear();
    m_held.clear();
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
    }
    m_cv.notify_all();
}

void ModuleSim::run()
{
    bool announceNow;
    {
        std::lock_guard lock(m_mutex);
        // A fresh splitter at each start drops half a frame left from before a stop().
        m_splitter = FrameSplitter(m_commandFormat);
        m_commandFormatChanged = false;
        announceNow = m_announceOnStart;
    }
    // The paced line is timed to the microsecond, not to the default 50 us slack of a timer.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    auto scheduleBase = Clock::now();
    int announced = 0;
    m_held.clear();
    m_lastInput = Clock::now();
    // This only queues a job; the first round of the loop writes it.
    if (announceNow)
        announce();

    // Each round takes the settings, runs the jobs, releases input that is due, answers commands
    // and then looks at timed work, and sleeps until the nearest due time. Timed work that was due
    // ends in continue, because it may have queued a job or a frame that the next round must
    // handle first.
    while (!m_stop) {
        FrameFormat format;
        int gapMs, firstMs, everyMs;
        bool registering;
        {
            std::lock_guard lock(m_mutex);
            if (m_commandFormatChanged) {
                m_splitter = FrameSplitter(m_commandFormat);
                m_commandFormatChanged = false;
            }
            if (m_announceReset) {
                scheduleBase = Clock::now();
                announced = 0;
                m_announceReset = false;
            }
            format = m_commandFormat;
            gapMs = m_burstGapMs;
            firstMs = m_announceFirstMs;
            everyMs = m_announceEveryMs;
            registering = m_registrationStarted;
        }

        // Requests from other threads, in the order they were made.
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(m_mutex);
                if (m_jobs.empty())
                    break;
                // Taken out under the lock but run without it, since jobs lock the mutex
                // themselves.
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
            {
                std::lock_guard lock(m_mutex);
                if (m_jobsOpen > 0)
                    --m_jobsOpen;
            }
            m_cv.notify_all();
            if (m_stop)
                return;
        }

        releaseInput();
        while (!m_pending.empty() && !m_stop) {
            // Moved out before answer() runs, which may add frames to m_pending or, on a hang-up,
            // clear it; p stays valid either way.
            const Pending p = std::move(m_pending.front());
            m_pending.pop_front();
            answer(p);
        }
        if (m_stop)
            break;

        const auto now = Clock::now();
        Clock::time_point deadline = Clock::time_point::max();

        if (!m_held.empty()) {
            if (now >= m_heldDue) {
                flushHeld();
                continue;
            }
            deadline = m_heldDue;
        }

        if (firstMs >= 0 && !registering && !m_hungUp && (announced == 0 || everyMs > 0)) {
            // Times are counted from the base, so late rounds do not add up: firstMs 500 and
            // everyMs 1000 give 500, 1500 and 2500 ms. With everyMs 0 only the first is made.
            const auto due = scheduleBase + std::chrono::milliseconds(firstMs) +
                             std::chrono::milliseconds(everyMs) * announced;
            if (now >= due) {
                ++announced;
                announce();
                continue;
            }
            deadline = std::min(deadline, due);
        }

        if (!m_inLine.empty())
            deadline = std::min(deadline, m_inLine.front().due);

        if (format.delimiter == Delimiter::None && m_splitter.pending() > 0) {
            // With gapMs 20 and the last byte at 100 ms the frame ends at 120 ms. Each new byte
            // moves this on, so a gap shorter than the time between bytes would split a burst.
            const auto due = m_lastInput + std::chrono::milliseconds(gapMs);
            if (now >= due) {
                if (auto f = m_splitter.endBurst())
                    takeFrame(std::move(*f));
                continue;
            }
            deadline = std::min(deadline, due);
        }

        // Nothing is timed, so only a wake-up or input needs to end the wait.
        if (deadline == Clock::time_point::max())
            waitIo(nullptr, false, true);
        else
            waitIo(&deadline, false, true);
    }
}

} // namespace modulesim
