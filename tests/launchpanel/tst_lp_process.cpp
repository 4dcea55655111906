// Starting a program and waiting for it (the CreateProcess stand-in): arguments reach the
// program exactly as given with no shell between, environment and working folder are the
// caller's, programs that cannot start are reported, and while the wait lasts the window keeps
// repainting but its input is swallowed.

#include "LaunchFixture.h"
#include "Process.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Runs small shell scripts through platform::runAndWait and checks what reached them, what came
// back, and how a window behaves in the meantime. The scripts leave their findings in files of a
// temporary folder, which the tests read after the call returns. That folder is also the working
// folder, and a test that changes it must set it back for the ones after it. The window test works
// from a timer that fires during the wait, because runAndWait does not return until the program
// has ended.
class TestProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void argumentsVerbatim();
    void environmentAndFolder();
    void exitCode_data();
    void exitCode();
    void cannotStart_data();
    void cannotStart();
    void windowRepaintsButTakesNoInput();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

namespace {

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    // Returning false lets each event go on to the window, so counting does not change how it
    // paints or closes.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

void TestProcess::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void TestProcess::argumentsVerbatim()
{
    QVERIFY(lptest::writeInstaller(path("inst.sh"), path("rec.txt")));
    // If a shell read these arguments, the touch commands would create pwned files in the working
    // folder, which is where the check below looks. The empty argument and the quote would be lost
    // or changed by joining and splitting again.
    const QStringList args{"a b", "$(touch pwned1)", ";",           "touch", "pwned2", "|",  "`touch pwned3`",
                           "",    "quote\"s",        "back\\slash", "*",     "~",      "&&", "本"};
    const platform::ProcessResult r = platform::runAndWait(path("inst.sh"), args, nullptr);
    QVERIFY(r.started);
    const lptest::Record rec = lptest::readRecord(path("rec.txt"));
    QVERIFY(rec.exists);
    QCOMPARE(rec.arguments, args);
    for (const char* name : {"pwned1", "pwned2", "pwned3"})
        QVERIFY2(!QFileInfo::exists(path(name)), name);
}

void TestProcess::environmentAndFolder()
{
    QVERIFY(
        lptest::writeBytes(path("env.sh"), "#!/bin/sh\nprintf '%s|%s' \"$LP_MARK\" \"$(pwd)\" > env.txt\n"));
    // writeBytes alone leaves a file that is not started as a program, so the owner's execute
    // permission is added here.
    QVERIFY(
        QFile::setPermissions(path("env.sh"), QFile::permissions(path("env.sh")) | QFileDevice::ExeOwner));
    const QString work = path("work");
    QVERIFY(QDir().mkpath(work));
    QVERIFY(QDir::setCurrent(work));
    qputenv("LP_MARK", "inherited value");
    const platform::ProcessResult r = platform::runAndWait(path("env.sh"), {}, nullptr);
    // The variable and the folder are put back before the results are checked, because a failing
    // check leaves the function at once.
    qunsetenv("LP_MARK");
    QVERIFY(QDir::setCurrent(m_dir.path()));
    QVERIFY(r.started);
    QFile out(work + "/env.txt");
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(out.readAll()), "inherited value|" + work);
}

void TestProcess::exitCode_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("0") << 0;
    QTest::newRow("7") << 7;
    // 255 is the largest exit code a program can report here, so it shows that the value does not
    // come back negative or cut.
    QTest::newRow("255") << 255;
}

void TestProcess::exitCode()
{
    QFETCH(int, code);
    QVERIFY(lptest::writeInstaller(path("code.sh"), path("code.txt"), code));
    const platform::ProcessResult r = platform::runAndWait(path("code.sh"), {}, nullptr);
    QVERIFY(r.started);
    QCOMPARE(r.exitCode, code);
}

void TestProcess::cannotStart_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("missing") << "missing.sh";
    QTest::newRow("folder") << "folder";
    QTest::newRow("not executable") << "plain.txt";
    QTest::newRow("empty") << "";
}

void TestProcess::cannotStart()
{
    QFETCH(QString, program);
    QVERIFY(QDir().mkpath(path("folder")));
    // The content is a valid script, so only the missing execute permission can keep it from
    // starting.
    QVERIFY(lptest::writeBytes(path("plain.txt"), "#!/bin/sh\nexit 0\n"));
    // path() of an empty name would give the temporary folder, which repeats the folder row, so an
    // empty name is passed on as it is.
    const platform::ProcessResult r =
        platform::runAndWait(program.isEmpty() ? QString() : path(program), {}, nullptr);
    QVERIFY(!r.started);
}

void TestProcess::windowRepaintsButTakesNoInput()
{
    QWidget window;
    window.resize(200, 100);
    auto* button = new QPushButton("press", &window);
    button->setGeometry(10, 10, 100, 30);
    int clicks = 0;
    connect(button, &QPushButton::clicked, &window, [&] { ++clicks; });
    PaintCounter counter;
    // The filter sits on the window alone, so repaints of the button are not counted.
    window.installEventFilter(&counter);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Sanity: outside a wait the click does arrive.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks, 1);

    const QString release = path("release");
    QFile::remove(release);
    QVERIFY(lptest::writeInstaller(path("hold.sh"), path("hold.txt"), 0, release));
    // The probe takes this file as the sign that the program is running, so a leftover one would
    // set it off too early.
    QFile::remove(path("hold.txt"));

    int paintsBefore = -1;
    int paintsDuring = -1;
    bool visibleAfterClose = false;
    int step = 0;
    QTimer probe;
    probe.setInterval(20);
    // The steps need two separate ticks. update() only asks for a repaint, which arrives once the
    // event loop runs again, so the first tick notes the count and the second one sees whether it
    // grew. Only then is the release file written that lets the program end.
    connect(&probe, &QTimer::timeout, &window, [&] {
        if (!QFileInfo::exists(path("hold.txt")))
            return; // not started yet
        if (step == 0) {
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::keyClick(button, Qt::Key_Space);
            // A close request counts as input too: the window must still be visible right after
            // it.
            window.close();
            visibleAfterClose = window.isVisible();
            paintsBefore = counter.paints;
            window.update();
            step = 1;
        } else if (step == 1) {
            paintsDuring = counter.paints;
            step = 2;
            lptest::writeBytes(release, "go");
        }
    });
    probe.start();
    const platform::ProcessResult r = platform::runAndWait(path("hold.sh"), {}, &window);
    probe.stop();
    QVERIFY(r.started);
    // Step 2 proves that both ticks ran during the wait. Without it the unchanged click count
    // would mean nothing, as no click might have been tried.
    QCOMPARE(step, 2);
    QCOMPARE(clicks, 1);
    QVERIFY(visibleAfterClose);
    QVERIFY2(paintsDuring > paintsBefore, "the window repainted while waiting");

    // After the wait input arrives again.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
}

QTEST_MAIN(TestProcess)
#include "tst_lp_process.moc"
