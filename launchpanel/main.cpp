// Program entry of the install menu: sets up the application, shows the menu window and runs
// until it closes. Reads no command-line arguments; always ends with exit code 0.

#include "AppError.h"
#include "D_Main.h"
#include "MenuApplication.h"

#include <exception>

int main(int argc, char** argv)
{
    platform::Application app(argc, argv);
    try {
        launchpanel::prepareApplication();
        TfrmMain frmMain;
        frmMain.show();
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
