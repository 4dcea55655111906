#pragma once
// The simulated module: plays the device on the master side of a pseudo-terminal, so the program
// under test (or the demo's keyreg) talks to it through the slave side as through a COM port.
// It runs one thread of its own that waits in poll() on the master and on an eventfd, cuts what
// arrives into command frames, records every frame byte-exact and answers the way the module does
// (06h for each command, 06h and a "Quit" line for "Quit"), or misbehaves as told: NAK or silence
// at a given command, delayed or paced answers, a USB adapter's latency timer, bursts, noise, a
// hang-up. Every setter and query may be called from any thread while it runs.

#include "Framing.h"
#include "Pty.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace modulesim {

struct Rejection
{
    int command = 0; // 1-based number of the frame since start() or clear()
    std::string payload;
    std::string reason;
};

// What became of one received frame; handed to the observer.
enum class Answer { Ack, Nak, AckQuit, Silent, HangUp };
const char* answerName(Answer a);

class ModuleSim
{
public:
    static constexpr uint8_t kAck = 0x06;
    static constexpr uint8_t kNak = 0x15;

    ModuleSim();
    ~ModuleSim(); // stops the thread, removes the link, closes the pty
    ModuleSim(const ModuleSim&) = delete;
    ModuleSim& operator=(const ModuleSim&) = delete;

    // The pty could be created; nothing works otherwise.
    bool ok() const { return m_created; }
    // Path of the slave side, for the program to open (or to link).
    const std::string& slavePath() const { return m_slavePath; }
    // Links the slave as dir/name (for example $KEYREG_PORT_DIR/COM3), replacing an old entry.
    // Call before start(); the link goes away with the simulator.
    bool linkAs(const std::string& dir, const std::string& name);
    void unlink();
    // Leaves the link dangling instead of removing it (Pty::leaveLinkDangling); for the end of
    // the program, after stop().
    bool leaveLinkDangling();

    bool start();
    void stop(); // returns promptly also in the middle of a paced or stalled answer
    bool running() const { return m_thread.joinable(); }

    // --- how frames look ---------------------------------------------------------------------
    // Framing of what the program sends, by the names of its settings (SendHead, SendDlmt).
    // A partly received frame is dropped when this changes.
    void setCommandFormat(const FrameFormat& f);
    void setCommandFormat(const std::string& sendHead, const std::string& sendDlmt)
    {
        setCommandFormat(FrameFormat::fromNames(sendHead, sendDlmt));
    }
    // Framing of the module's own lines (announcement, the "Quit" line, sendLine()). Default:
    // no header, CR LF. The ACK and NAK are always the single bytes 06h and 15h.
    void setReplyFormat(const FrameFormat& f);
    // With no delimiter, a frame is whatever arrives without a pause longer than this (default 20).
    void setBurstGapMs(int ms);

    // --- behaviour ---------------------------------------------------------------------------
    void setModel(const std::string& model); // "KX-LINK8" (default) or "KX-QB"
    std::string announcementText() const;    // model + " REGIST MODE"
    // Announce once as soon as start() has run.
    void setAnnounceOnStart(bool on);
    // Announce firstAfterMs after start() and then every everyMs (0: once) until a registration
    // command (MK:, ID:, CUSTOM:, KC:) has come in. firstAfterMs < 0 turns it off.
    void setAnnounceSchedule(int firstAfterMs, int everyMs);

    // Command numbers k count the frames received since start() or clear(), from 1.
    void setNakAt(std::set<int> commands);    // answer 15h instead of 06h
    void setSilentAt(std::set<int> commands); // no answer at all
    void setSilent(bool on);                  // never answer
    void setHangUpAt(int command);            // close the master on receiving it; 0: never
    void setReplyDelayMs(int ms);             // wait this long before each answer
    // Paces the line both ways as this baud rate would carry it with 10 bits a byte (start, 8
    // data, stop): a byte written by the program reaches the module one byte time after the
    // line is free, and the module's bytes are handed to the program one at a time, each when
    // its stop bit would arrive. An answer starts when the command's last byte has arrived.
    // 0 (the default) passes bytes at once both ways.
    void setPaceBaud(int baud);
    // Holds the module's bytes as a USB-serial adapter does with its latency timer (an FTDI
    // cable: 16 ms unless the driver asked for low latency, then 1 ms): a byte that reaches the
    // adapter (after the pacing, when paced) waits until ms have passed since the first byte
    // held, or until kAdapterPacket bytes are held, and then all of them go on together. 0 (the
    // default) hands every byte on at once.
    void setLatencyTimerMs(int ms);
    static constexpr size_t kAdapterPacket = 62;  // 64-byte USB packet less two status bytes
    // Check each command as the module's firmware would; NAK and record what it does not accept.
    void setCheckMode(bool on);

    // --- output on request (queued to the simulator's thread, sent in order) ------------------
    void announce();                         // the announcement line
    void sendLine(const std::string& text);  // text in the reply format
    void sendRaw(const Bytes& bytes);        // exactly these bytes, no delimiter
    void sendBurst(const Bytes& content);    // same as sendRaw, for a large block
    void sendBurst(size_t n);                // n bytes of the pattern 'A'..'Z' repeated
    void sendNoise(size_t n, uint32_t seed); // n random bytes (any value), repeatable by seed
    void hangUp();                           // close the master side
    // Waits until every queued output request has been written, and what the latency timer
    // held has gone on; false on time-out.
    bool waitOutputDone(int timeoutMs);

    // --- what was received ---------------------------------------------------------------------
    std::vector<Bytes> frames() const;         // each frame as received, header and delimiter kept
    std::vector<std::string> payloads() const; // each frame's payload (CP932 bytes as sent)
    Bytes received() const;                    // every byte received, in order
    int commandCount() const;
    std::vector<Rejection> rejected() const;
    bool hungUp() const { return m_hungUp.load(); }
    // Blocks until at least n frames have been received since start() or clear().
    bool waitForCommands(int n, int timeoutMs);
    // Forgets the record, the command count (k starts again at 1) and the check mode's state.
    void clear();

    // Called on the simulator's thread for every frame, after it has been answered. Set it
    // before start().
    using Observer = std::function<void(int command, const Frame& frame, Answer answer)>;
    void setObserver(Observer fn) { m_observer = std::move(fn); }

private:
    using Clock = std::chrono::steady_clock;
    struct Pending
    {
        int command;
        Frame frame;
        Clock::time_point arrived; // when its last byte reached the module
    };
    struct LineByte
    {
        Clock::time_point due; // when its stop bit reaches the far side
        uint8_t byte;
    };
    enum class Wait { Ready, Timeout, Stop, Dead };

    void run();
    void wake();
    void enqueue(std::function<void()> job);
    Wait waitIo(const Clock::time_point* deadline, bool wantWrite, bool returnOnEvent);
    void readInput();
    void feedInput(const uint8_t* data, size_t n);
    bool releaseInput(); // paced bytes whose time has come; true when any were released
    void takeFrame(Frame&& f);
    void answer(const Pending& p);
    bool writeOut(const Bytes& bytes, Clock::time_point notBefore = {});
    bool writeSome(const Bytes& bytes, size_t& done, size_t limit);
    // Bytes [from, to) reach the adapter at `at`: written now without a latency timer, else
    // held (and written by the packet when it fills).
    bool handOver(const Bytes& bytes, size_t from, size_t to, Clock::time_point at, int latencyMs);
    bool flushHeld();
    // Waits until t, writing held bytes when their time comes on the way; exact to a few
    // microseconds when precise. Stop when stop() was called.
    Wait sleepUntil(Clock::time_point t, bool precise);
    void doHangUp();

    Pty m_pty;
    bool m_created = false;
    std::string m_slavePath;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hungUp{false};
    Observer m_observer;

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    FrameFormat m_commandFormat;
    bool m_commandFormatChanged = false;
    FrameFormat m_replyFormat;
    int m_burstGapMs = 20;
    std::string m_model = "KX-LINK8";
    bool m_announceOnStart = false;
    int m_announceFirstMs = -1;
    int m_announceEveryMs = 0;
    bool m_announceReset = false;
    bool m_registrationStarted = false;
    std::set<int> m_nakAt;
    std::set<int> m_silentAt;
    bool m_silent = false;
    int m_hangUpAt = 0;
    int m_delayMs = 0;
    int m_paceBaud = 0;
    int m_latencyMs = 0;
    bool m_holding = false; // bytes wait in m_held
    bool m_checkMode = false;
    CommandCheck m_check;
    std::vector<Frame> m_frames;
    Bytes m_received;
    std::vector<Rejection> m_rejected;
    std::deque<std::function<void()>> m_jobs;
    int m_jobsOpen = 0; // queued or running

    // Owned by the simulator's thread.
    FrameSplitter m_splitter;
    std::deque<Pending> m_pending;
    Clock::time_point m_lastInput;
    Clock::time_point m_masterRetry;
    std::deque<LineByte> m_inLine;   // paced input still on its way to the module
    Clock::time_point m_inLineFree;  // when the last of those arrives
    Clock::time_point m_outLineFree; // when the module's last paced byte arrives
    Clock::time_point m_frameArrived;
    Bytes m_held;                    // what the adapter holds for its latency timer
    Clock::time_point m_heldDue;     // when its timer runs out
};

} // namespace modulesim
