// Program entry of the install menu: answers --help and --version, sets up the application,
// shows the menu window and runs until it closes, then ends with exit code 0. SIGTERM, SIGINT
// and SIGHUP (a logout, Ctrl+C) close it the same way: an open box is cancelled, then the window
// closes.

#include "AppError.h"
#include "CloseOnSignals.h"
#include "D_Main.h"
#include "MenuApplication.h"
#include "MenuArguments.h"
#include "TransientParent.h"

#include <QDialog>
#include <QTimer>

#include <exception>
#include <functional>

int main(int argc, char** argv)
{
    const platform::ParsedArguments args = launchpanel::parseArguments(platform::argumentsOf(argc, argv));
    if (!args.run) {
        platform::print(args);
        return args.exitCode;
    }
    platform::Application app(argc, argv);
    try {
        launchpanel::prepareApplication(!args.styleGiven);
        platform::keepDialogsOverMainWindow(app);
        TfrmMain frmMain;
        // While a started program runs the window waits for it, and closes once it has ended.
        std::function<void()> closeMenu = [&frmMain, &closeMenu] {
            if (frmMain.waitingForProgram()) {
                QTimer::singleShot(200, &frmMain, closeMenu);
                return;
            }
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                    dialog->reject();
            }
            frmMain.close();
        };
        const platform::CloseOnSignals closeOnSignals(closeMenu);
        frmMain.show();
        // A signal may close the window while its first show still waits in a box; the loop
        // would then never see the window close.
        if (frmMain.isVisible())
            app.exec();
    } catch (const platform::AppError& e) {
        platform::showErrorReport(e.text());
    } catch (const std::exception& e) {
        platform::showErrorReport(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        platform::showErrorReport(QString());
    }
    return 0;
}
