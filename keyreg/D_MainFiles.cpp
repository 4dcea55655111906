// Key-code data files from the window's side: New, Open and Save, the first-show reading of
// the remembered file, and the status texts. The format itself lives in core/KeyFile.

#include "D_Main.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>

#include "AppError.h"
#include "CodePage.h"
#include "D_Com.h"
#include "FilePlaces.h"
#include "FileReplace.h"
#include "RegistrationLog.h"

namespace {

QString fileNamePart(const QString& path)
{
    return QFileInfo(path).fileName();
}

}  // namespace

void TfrmMain::FirstShowFiles()
{
    places::seedDataFolder(platform::programFilePath());
    if (!m_startTable.isEmpty()) {
        m_openFileName = m_startTable;
        LoadKeyFile(m_openFileName);
        return;
    }
    if (DataFile.empty()) {
        m_initialDir = places::dataFolder(platform::programFilePath()) + QLatin1Char('/');
        m_openFileName.clear();
        m_saveFileName.clear();
        return;
    }
    m_openFileName = platform::fromCp932(QByteArray::fromStdString(DataFile));
    LoadKeyFile(m_openFileName);
}

void TfrmMain::LoadKeyFile(const QString& path)
{
    // The table stays as it is; a file refused for what it is, not for a passing failure to
    // read it, is forgotten too, or every start would try it again. The status text stays
    // short; why is its tooltip.
    const auto refuse = [&](bool forget, const QString& why) {
        SetFileStatus(QStringLiteral("Can't Open ! ... ") + fileNamePart(m_openFileName), why);
        if (forget && DataFile == platform::toCp932(path).toStdString())
            DataFile.clear();
    };
    // Only a regular file of table size is read at all.
    bool refused = false;
    QString why;
    const std::optional<QByteArray> read = keyfile::readFile(path, &refused, &why);
    if (!read)
        return refuse(refused, why);
    keyfile::KeyTable table = TableState();
    const keyfile::ReadResult result = keyfile::read(*read, table);
    // A picture or a text of another kind, or a code that would go out as a stand-in byte.
    if (const QString unusable = keyfile::unusableReason(result); !unusable.isEmpty())
        return refuse(true, unusable);
    rememberDataFile(path);
    m_saveFileName = path;
    m_keyFileForm = result.form;
    m_knownFilePath = QFileInfo(path).absoluteFilePath();
    m_knownFileHash = reglog::shortHash(*read);
    // The table is shown as read; where the reading ended early, and so cleared the rows
    // after, the status bar says so.
    if (result.keyLineFromStop)
        SetFileStatus(fileNamePart(path) +
                          QStringLiteral(" (reading stopped at line %1)").arg(result.stoppedAt),
                      keyfile::describeStop(result));
    else
        SetStatusText(1, fileNamePart(path));

    ClearMonitor();
    ApplyTableState(table);
    if (result.integerError)
        throw platform::AppError(*result.integerError);
    ApplyHeaderMode();
}

void TfrmMain::SetFileStatus(const QString& text, const QString& reason)
{
    SetStatusText(1, text);
    sBarPanel1->setToolTip(reason);
}

void TfrmMain::SaveKeyFile(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Another program (or another window) may have saved the file since it was read here.
    if (absolute == m_knownFilePath) {
        const std::optional<QByteArray> now = keyfile::readFile(path);
        if (now && reglog::shortHash(*now) != m_knownFileHash &&
            QMessageBox::question(this, QStringLiteral("確認"),
                                  QStringLiteral("%1 は読み込んだ後に他のプログラムで変更されています。"
                                                 "上書きしますか？")
                                      .arg(fileNamePart(path)),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    // The new content goes to a file beside the old one and replaces it only when complete,
    // so a full disk or a lost folder never leaves a half-written table; anything but a
    // regular file in the table's place is left as it is.
    const QByteArray bytes = keyfile::write(TableState(), m_keyFileForm);
    std::string why;
    if (!platform::replaceWholeFile(QFile::encodeName(path).toStdString(), bytes.toStdString(), &why)) {
        SetFileStatus(QStringLiteral("Can't Open ! ... ") + path, QString::fromStdString(why));
        return;
    }
    m_knownFilePath = absolute;
    m_knownFileHash = reglog::shortHash(bytes);
    rememberDataFile(path);
    SetStatusText(1, path);
}

// DataFile := path, when the settings file (CP932) can hold it. A name it cannot hold would come
// back as another name at the next start: the user is told, and nothing is remembered.
void TfrmMain::rememberDataFile(const QString& path)
{
    const QString lost = platform::cp932Unholdable(path);
    if (lost.isEmpty()) {
        DataFile = platform::toCp932(path).toStdString();
        return;
    }
    DataFile.clear();
    QMessageBox::warning(this, QStringLiteral("確認"),
                         QStringLiteral("ファイル名に CP932 で表せない文字（%1）があるため、"
                                        "次回の起動時にはこのファイルを読み込みません。\n%2")
                             .arg(lost, path));
}

void TfrmMain::mmNewClick()
{
    const auto answer = QMessageBox::question(
        this, QStringLiteral("確認"),
        QStringLiteral("「はい」＝全て新規作成、「いいえ」＝Commentsを残して新規作成、「キャンセル」＝新規作成の中止"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer != QMessageBox::Yes && answer != QMessageBox::No)
        return;
    for (int r = 1; r <= keyfile::kKeys; ++r) {
        SetCell(1, r, QString());
        if (answer == QMessageBox::Yes)
            SetCell(2, r, QString());
    }
    SetStatusText(1, QString());
    DataFile.clear();
    m_keyFileForm = keyfile::TextForm{};
}

// Shows a file dialog on the first filter, the default extension and the folder and name of
// the last use; returns the confirmed name, or nothing.
QString TfrmMain::runFileDialog(QFileDialog* dialog, const QString& lastName)
{
    dialog->selectNameFilter(dialog->nameFilters().value(0));
    dialog->setDefaultSuffix(QStringLiteral("Csv"));
    if (!m_initialDir.isEmpty())
        dialog->setDirectory(m_initialDir);
    if (!lastName.isEmpty())
        dialog->selectFile(lastName);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    return dialog->selectedFiles().constFirst();
}

void TfrmMain::mmOpenClick()
{
    const QString name = runFileDialog(fileDialog(QFileDialog::AcceptOpen), m_openFileName);
    if (name.isEmpty())
        return;
    m_openFileName = name;
    LoadKeyFile(m_openFileName);
}

void TfrmMain::mmSaveClick()
{
    const QString name = runFileDialog(fileDialog(QFileDialog::AcceptSave), m_saveFileName);
    if (name.isEmpty())
        return;
    m_saveFileName = name;
    SaveKeyFile(m_saveFileName);
}
