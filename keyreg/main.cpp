// keyreg's entry: the command line, the look, the title, the main window and the link settings
// dialog; or, with --register, the registration from the command line without a window.

#include <QApplication>
#include <QFileInfo>
#include <QPalette>
#include <QStyleFactory>
#include <QThreadPool>

#include "AppError.h"
#include "Arguments.h"
#include "BatchRegister.h"
#include "CloseOnSignals.h"
#include "D_Main.h"
#include "IdleAfterStart.h"
#include "ProgramIcon.h"
#include "Station.h"
#include "TransientParent.h"

namespace {

// A light lavender look on the Fusion style, or on the style the user asked Qt for.
void applyLavenderStyle(QApplication& app, bool ownStyle)
{
    if (QStyle* fusion = ownStyle ? QStyleFactory::create(QStringLiteral("Fusion")) : nullptr)
        app.setStyle(fusion);
    QPalette p;
    const QColor lavender(0xE6, 0xE1, 0xF2);
    const QColor deep(0x5B, 0x4B, 0x8A);
    p.setColor(QPalette::Window, lavender);
    p.setColor(QPalette::Button, QColor(0xDC, 0xD5, 0xEE));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xF3, 0xF0, 0xFA));
    p.setColor(QPalette::Highlight, deep);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::WindowText, QColor(0x20, 0x18, 0x38));
    p.setColor(QPalette::ButtonText, QColor(0x20, 0x18, 0x38));
    p.setColor(QPalette::Text, Qt::black);
    // Setting a role sets it for every state: give disabled controls their grey back, so a
    // "登録実行" that is not yet usable looks so.
    const QColor grey(0x8E, 0x88, 0xA0);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(QPalette::Disabled, role, grey);
    p.setColor(QPalette::Disabled, QPalette::Base, lavender);
    app.setPalette(p);
}

}  // namespace

int main(int argc, char** argv)
{
    const keyreg::Arguments args = keyreg::parseArguments(platform::argumentsOf(argc, argv));
    if (!args.parsed.run) {
        platform::print(args.parsed);
        return args.parsed.exitCode;
    }
    // Decided before any application object exists: this mode needs no display.
    if (args.batch && args.station())
        return StationMain(argc, argv, {args.registerTable, args.ports, args.each});
    if (args.batch)
        return BatchRegisterMain(argc, argv, {args.registerTable, args.port, args.each, args.stationChild});
    platform::Application app(argc, argv);
    try {
        applyLavenderStyle(app, !args.parsed.styleGiven);
        // The title is the application's name: error reports carry it as their caption. A
        // display name would also be appended to every window title by the window system.
        QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
        // Desktops match the window to keyreg.desktop by this name (its icon, its menu entry).
        QGuiApplication::setDesktopFileName(QStringLiteral("keyreg"));
        QGuiApplication::setWindowIcon(keyreg::programWindowIcon());
        // The painter hands large fills to this pool: a window of this size gains nothing from a
        // thread per core, and each thread costs memory for the whole run.
        QThreadPool::globalInstance()->setMaxThreadCount(2);
        platform::keepDialogsOverMainWindow(app);
        // Those threads stay for the whole run: left to expire after 30 s idle, each would wake
        // the idle program once to end, and the first box after a pause would start one anew.
        QThreadPool::globalInstance()->setExpiryTimeout(-1);
        TfrmMain main;  // builds the link settings dialog frmCom when the menu first asks for it
        if (!args.table.isEmpty())
            main.SetStartTable(QFileInfo(args.table).absoluteFilePath());
        const platform::CloseOnSignals closeOnSignals([&main] { main.CloseOnSignal(); });
        main.show();
        keyreg::dropPixmapCacheOnceIdle(&main);
        // A signal may close the window while its first show still waits in a box; the loop
        // would then never see the window close.
        if (main.isVisible())
            app.exec();
    } catch (const std::exception& e) {
        platform::showErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        platform::showErrorReport(QString());
    }
    return 0;
}
