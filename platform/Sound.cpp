// Event sounds through the desktop's own players, started detached with an argument list (no
// shell) so the caller never waits: canberra-gtk-play plays a theme sound by its name;
// failing that, paplay plays the freedesktop theme's file. Neither present: silence.

#include "Sound.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <mutex>

namespace platform {

namespace {

std::mutex g_hookMutex;
std::function<void(const std::string&)> g_hook;

void startQuietly(const QString& program, const QStringList& args)
{
    QProcess player;
    player.setProgram(program);
    player.setArguments(args);
    player.setStandardInputFile(QProcess::nullDevice());
    player.setStandardOutputFile(QProcess::nullDevice());
    player.setStandardErrorFile(QProcess::nullDevice());
    player.startDetached();  // a player that cannot start is silence, not an error
}

void playWithSystemPlayer(const std::string& name)
{
    // The name becomes part of a path below: only plain theme names are played.
    if (name.empty() || name.find('/') != std::string::npos || name.front() == '.')
        return;
    const QString id = QString::fromStdString(name);
    const QString canberra = QStandardPaths::findExecutable(QStringLiteral("canberra-gtk-play"));
    if (!canberra.isEmpty()) {
        startQuietly(canberra, {QStringLiteral("--id=") + id});
        return;
    }
    const QString paplay = QStandardPaths::findExecutable(QStringLiteral("paplay"));
    const QString file =
        QStringLiteral("/usr/share/sounds/freedesktop/stereo/") + id + QStringLiteral(".oga");
    if (!paplay.isEmpty() && QFileInfo::exists(file))
        startQuietly(paplay, {file});
}

}  // namespace

void playEventSound(const std::string& name)
{
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        hook(name);
    else
        playWithSystemPlayer(name);
}

void setSoundHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

}  // namespace platform
