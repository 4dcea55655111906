// Program entry of the install menu: answers --help and --version, sets up the application,
// shows the menu window and runs until it closes, then ends with exit code 0.

#include "AppError.h"
#include "D_Main.h"
#include "MenuApplication.h"
#include "MenuArguments.h"

#include <exception>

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
