// The removal check on every device notice, and the reopening of a port that comes back.

#include "D_ComWatch.h"

#include "D_Com.h"
#include "DeviceNotices.h"
#include "PortWatch.h"

TComWatch::TComWatch(QObject* parent) : QObject(parent)
{
    m_notices = new platform::DeviceNotices(this);
    m_watch = new platform::PortWatch([this] { return ReopenPort(); }, this);
    connect(m_notices, &platform::DeviceNotices::deviceRemoved, this, [this] { removalNotice(); });
    connect(m_notices, &platform::DeviceNotices::deviceAdded, m_watch, &platform::PortWatch::deviceAdded);
    connect(m_watch, &platform::PortWatch::waiting, this, [](const QString& reason) {
        if (ComEvents)
            ComEvents->PortWaiting(PortNameText(), reason);
    });
    RemovalNotices = m_notices;
}

TComWatch::~TComWatch()
{
    if (RemovalNotices == m_notices)
        RemovalNotices = nullptr;
}

bool TComWatch::OpenFirst()
{
    if (OpenPort(true))
        return true;
    if (!m_ended)
        m_watch->watch(RS232C.PortName);  // its first look says why it waits
    return false;
}

void TComWatch::End()
{
    m_ended = true;
    m_watch->stop();
}

void TComWatch::removalNotice()
{
    const bool wasOpen = RS232C.PortOpen;
    const platform::NodeIdentity lost = platform::nodeIdentity(PortHandle ? PortHandle->fd() : -1);
    CheckPortRemoval(!m_ended);  // closing: no box asking to redo the link settings
    if (wasOpen && !RS232C.PortOpen && !m_ended)
        m_watch->watch(RS232C.PortName, lost);
}

platform::OpenResult TComWatch::ReopenPort()
{
    if (RS232C.PortOpen)
        return platform::OpenAttempt::Opened;
    if (m_ended || (ComEvents && ComEvents->RegistrationRunning()))
        return platform::OpenAttempt::Busy;  // a run still waits on the old port; try after it
    // A port that is still busy shows no box: it is tried again.
    const bool idle = SearchIdle;
    SearchIdle = false;
    const bool opened = OpenPort(true);
    SearchIdle = idle;
    if (!opened)
        return platform::failedOpenAttempt(LastOpenError);
    if (ComEvents)
        ComEvents->PortReopened();
    if (SearchIdle)
        ShowPortState();
    return platform::OpenAttempt::Opened;
}
