// See FilePlaces.h.

#include "FilePlaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>

namespace places {

namespace {

const QString kFolderName = QStringLiteral("keyreg");

// The ".." stays in the result: /usr/bin/keyreg gives /usr/bin/../share/keyreg, which the file
// system resolves in isInstalled and cleanPath shortens in shippedDataFolder.
QString shareFolder(const QString& programFile)
{
    return QFileInfo(programFile).absolutePath() + QStringLiteral("/../share/") + kFolderName;
}

QString xdgFolder(const char* variable, const QString& fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + fallbackBelowHome;
}

}  // namespace

bool isInstalled(const QString& programFile)
{
    const QFileInfo program(programFile);
    return program.absoluteDir().dirName() == QStringLiteral("bin") &&
           QFileInfo(shareFolder(programFile)).isDir();
}

QString shippedDataFolder(const QString& programFile)
{
    return QDir::cleanPath(shareFolder(programFile) + QStringLiteral("/Dat"));
}

QString configHome()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString dataHome()
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString settingsFile(const QString& programFile)
{
    const QFileInfo program(programFile);
    // Only the last extension is dropped, so a program named keyreg.test.bin gets keyreg.test.ini.
    const QString name = program.completeBaseName() + QStringLiteral(".ini");
    if (isInstalled(programFile))
        return configHome() + QLatin1Char('/') + kFolderName + QLatin1Char('/') + name;
    return program.absolutePath() + QLatin1Char('/') + name;
}

QString dataFolder(const QString& programFile)
{
    if (isInstalled(programFile))
        return dataHome() + QLatin1Char('/') + kFolderName + QStringLiteral("/Dat");
    return QFileInfo(programFile).absolutePath() + QStringLiteral("/Dat");
}

namespace {

bool makeFolders(const QByteArray& dir)
{
    struct stat st {};
    if (::stat(dir.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        // stat succeeded here and so left no error code; the caller is promised one in errno.
        errno = ENOTDIR;
        return false;
    }
    // Only a missing folder can be cured by creating it; other failures keep the errno of stat.
    if (errno != ENOENT)
        return false;
    const qsizetype slash = dir.lastIndexOf('/');
    // mkdir makes one level only, so parents come first. The recursion ends at an existing folder,
    // at a name directly below the root (slash is 0) or at one without a slash (-1).
    if (slash > 0 && !makeFolders(dir.left(slash)))
        return false;
    // EEXIST counts as success because another process may create the folder after the stat above.
    return ::mkdir(dir.constData(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

bool makeFolder(const QString& folder)
{
    // cleanPath removes doubled and trailing slashes, so each cut at the last slash in makeFolders
    // takes off one real name.
    return makeFolders(QFile::encodeName(QDir::cleanPath(folder)));
}

bool seedDataFolder(const QString& programFile)
{
    if (!isInstalled(programFile))
        return true;
    const QString target = dataFolder(programFile);
    // This must be asked before makeFolder, which would make the answer true every time.
    if (QFileInfo::exists(target))
        return true;
    if (!makeFolder(target))
        return false;
    const QDir shipped(shippedDataFolder(programFile));
    bool ok = true;
    // The copy stands left of && so that one failure does not keep the remaining files from being
    // tried.
    for (const QFileInfo& file : shipped.entryInfoList(QDir::Files | QDir::Readable))
        ok = QFile::copy(file.absoluteFilePath(), target + QLatin1Char('/') + file.fileName()) && ok;
    return ok;
}

}  // namespace places
