#pragma once
// Unit D_Com, what the link tells its front end: the window (TfrmMain: status bar, monitor,
// boxes) and the command line (TBatchRegister: printed lines) each implement this, and D_Com
// reaches whichever runs through the one pointer ComEvents. Everything runs on the
// user-interface thread.

#include <QByteArray>
#include <QString>

namespace platform {
struct SerialError;
}

class TComEvents {
public:
    virtual ~TComEvents() = default;

    // Panel 0 holds the port state ("COM3:OK", "COM3:OFF"), panel 1 the settings file's messages
    // ("NG ... path").
    virtual void SetStatusText(int panel, const QString& text) = 0;
    // A monitor line that is no reply: the error line "ErrorMask:0x%08X".
    virtual void AddMonitorLine(const QString& line) = 0;
    // Every reply as rendered (bytes), in the order it came, before its acknowledgement counts.
    virtual void ReplyLine(const QByteArray& line) = 0;
    // OpenPort could not open portName while SearchIdle is set; returns once the user has been
    // told. ShowPortState follows.
    virtual void PortCannotOpen(const QString& portName, const platform::SerialError& error) = 0;
    // The removal check found the open port gone; returns once the user has been told. The port
    // is closed after it, and watched for its return.
    virtual void PortClosed(const QString& portName) = 0;
    // A registration run owns the link: a port that comes back is opened after it.
    virtual bool RegistrationRunning() const = 0;
    // The port came back and is open again; the module has to announce itself anew.
    virtual void PortReopened() = 0;
    // The port that is watched for is still not open, and why in words ("no such device", "in
    // use by picocom (pid 4242)"); said again whenever the reason changes.
    virtual void PortWaiting(const QString& portName, const QString& reason) = 0;
};

// The front end that runs; null while none does.
extern TComEvents* ComEvents;
