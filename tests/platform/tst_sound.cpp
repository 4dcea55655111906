// Event sounds: the hook sees every request (from any thread), and without a hook the sound
// goes to canberra-gtk-play by its theme name, started without waiting and without a shell.

#include "Sound.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>
#include <thread>
#include <vector>

class TstSound : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { platform::setSoundHook(nullptr); }

    void hookCountsRequests()
    {
        std::mutex m;
        std::vector<std::string> asked;
        platform::setSoundHook([&](const std::string& name) {
            std::lock_guard lock(m);
            asked.push_back(name);
        });
        platform::playEventSound("complete");
        std::thread other([] { platform::playEventSound("bell"); });
        other.join();
        QCOMPARE(asked, (std::vector<std::string>{"complete", "bell"}));
    }

    void playsThroughCanberra()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath("played.txt");
        const QString player = dir.filePath("canberra-gtk-play");
        {
            QFile script(player);
            QVERIFY(script.open(QIODevice::WriteOnly));
            // Builtins only: the player runs with the test's PATH, which holds nothing else.
            script.write(QString("#!/bin/sh\nprintf '%s;' \"$@\" >> '%1'\n").arg(log).toLocal8Bit());
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", dir.path().toLocal8Bit());
        platform::playEventSound("complete");
        qputenv("PATH", path);
        auto played = [&log] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(played(), QByteArray("--id=complete;"), 10000);
    }

    void silentWithoutPlayer()
    {
        QTemporaryDir empty;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", empty.path().toLocal8Bit());
        platform::playEventSound("complete");  // returns; nothing to play with, no error
        qputenv("PATH", path);
        QVERIFY(QDir(empty.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstSound)
#include "tst_sound.moc"
