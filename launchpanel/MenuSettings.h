#pragma once
// The install menu's eleven settings values and how they are read from the settings file beside
// the program (section "FILE", profile-string rules, a missing key gives its default, a key with
// an empty value gives ""), plus the command lines the menu's buttons form from them. No widgets.
// The file holds CP932 bytes; the values are decoded once here, at the border.

#include <QString>

namespace launchpanel {

struct MenuSettings
{
    QString VRK_LOGO;
    QString USB_PATH;
    QString USB_FILE;
    QString USB_CMT_;
    QString APP_NAME;
    QString APP_FILE;
    QString APP_IMG_;
    QString APP_CMT_;
    QString DOC_PATH;
    QString DOC_CMT_;
    QString URL_ADRS;
};

// The settings file of the program at programPath: the same path with its extension (if any)
// replaced by ".ini".
QString settingsFilePath(const QString& programPath);

// The folder of programPath up to and including its last separator, then "vrkApp\Setup.exe".
QString defaultAppFile(const QString& programPath);

// Reads every value from the settings file of programPath, in one reading of it; nothing is
// written. A file larger than platform::kProfileFileMax is taken as damaged: every value gets
// its default, and *tooLarge (when given) is set.
MenuSettings readMenuSettings(const QString& programPath, bool* tooLarge = nullptr);

// "MCP2221" anywhere in the USB folder, with case: the 32-bit/64-bit choice is offered.
bool offersBitChoice(const MenuSettings& settings);

// Driver Install: with the choice offered, USB_PATH + "x86\" or "x64\" + USB_FILE; otherwise
// USB_PATH + USB_FILE.
QString usbCommandLine(const MenuSettings& settings, bool choiceOffered, bool is64bit);

// Documents: "explorer.exe " + DOC_PATH.
QString documentsCommandLine(const MenuSettings& settings);

} // namespace launchpanel
