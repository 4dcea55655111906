// Reading the install menu's settings file and forming its command lines; see MenuSettings.h.

#include "MenuSettings.h"

#include "CodePage.h"
#include "Profile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace launchpanel {

namespace {

const std::string kSection = "FILE";

// The fallback is for a missing key only; a key that is present but empty returns an empty string.
// The fallback is already Unicode, so only the file's bytes are decoded.
QString readValue(const platform::ProfileFile& file, const char* key, const QString& fallback)
{
    const std::optional<std::string> value = file.read(kSection, key);
    if (!value)
        return fallback;
    return platform::fromCp932(QByteArray::fromStdString(*value));
}

} // namespace

QString settingsFilePath(const QString& programPath)
{
    const QFileInfo info(programPath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // Only the file name is searched, so a dot in a folder name cuts nothing. "menu.v2.exe" gives
    // "menu.v2.ini", and a name whose only dot comes first, such as ".menu", is kept whole and
    // gives ".menu.ini".
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString folder = programPath.left(programPath.size() - name.size());
    return folder + base + QStringLiteral(".ini");
}

QString defaultAppFile(const QString& programPath)
{
    // Accepts either separator, whichever comes last. Without one, cut is -1 and left(0) is empty,
    // which leaves the relative path "vrkApp\Setup.exe".
    const qsizetype cut = std::max(programPath.lastIndexOf(u'/'), programPath.lastIndexOf(u'\\'));
    return programPath.left(cut + 1) + QStringLiteral("vrkApp\\Setup.exe");
}

MenuSettings readMenuSettings(const QString& programPath, bool* tooLarge)
{
    const QString appFileDefault = defaultAppFile(programPath);
    // One reading of the file serves all eleven keys.
    const platform::ProfileFile file(QFile::encodeName(settingsFilePath(programPath)).toStdString());
    // Written in both cases, so the caller need not initialise it.
    if (tooLarge)
        *tooLarge = file.state() == platform::ProfileState::TooLarge;
    MenuSettings s;
    // Read in the order the menu has always read them.
    s.VRK_LOGO = readValue(file, "VRK_LOGO", {});
    s.APP_NAME = readValue(file, "APP_NAME", {});
    s.APP_FILE = readValue(file, "APP_FILE", appFileDefault);
    s.APP_IMG_ = readValue(file, "APP_IMG_", {});
    s.APP_CMT_ = readValue(file, "APP_CMT_", {});
    s.USB_PATH = readValue(file, "USB_PATH", {});
    s.USB_FILE = readValue(file, "USB_FILE", {});
    s.USB_CMT_ = readValue(file, "USB_CMT_", {});
    s.DOC_PATH = readValue(file, "DOC_PATH", {});
    s.DOC_CMT_ = readValue(file, "DOC_CMT_", {});
    s.URL_ADRS = readValue(file, "URL_ADRS", {});
    return s;
}

bool offersBitChoice(const MenuSettings& settings)
{
    return settings.USB_PATH.contains(QStringLiteral("MCP2221"), Qt::CaseSensitive);
}

// The parts are joined as they stand, so USB_PATH must bring its own trailing separator:
// "D:\MCP2221\" and "setup.exe" with is64bit give "D:\MCP2221\x64\setup.exe". Without the choice,
// is64bit is ignored.
QString usbCommandLine(const MenuSettings& settings, bool choiceOffered, bool is64bit)
{
    if (!choiceOffered)
        return settings.USB_PATH + settings.USB_FILE;
    const QString folder = settings.USB_PATH + (is64bit ? QStringLiteral("x64\\") : QStringLiteral("x86\\"));
    return folder + settings.USB_FILE;
}

QString documentsCommandLine(const MenuSettings& settings)
{
    return QStringLiteral("explorer.exe ") + settings.DOC_PATH;
}

} // namespace launchpanel
