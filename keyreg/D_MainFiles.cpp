// Key-code data files from the window's side: New, Open and Save, the first-show reading of
// the remembered file, and the status texts. The format itself lives in core/KeyFile.

#include "D_Main.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>

#include "AppError.h"
#include "CodePage.h"
#include "D_Com.h"
#include "FilePlaces.h"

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
    // read it, is forgotten too, or every start would try it again.
    const auto refuse = [&](bool forget) {
        SetStatusText(1, QStringLiteral("Can't Open ! ... ") + fileNamePart(m_openFileName));
        if (forget && DataFile == platform::toCp932(path).toStdString())
            DataFile.clear();
    };
    // Only a regular file of table size is read at all.
    bool refused = false;
    const std::optional<QByteArray> read = keyfile::readFile(path, &refused);
    if (!read)
        return refuse(refused);
    keyfile::KeyTable table = TableState();
    const keyfile::ReadResult result = keyfile::read(*read, table);
    if (result.noTable)  // a picture or a text of another kind
        return refuse(true);
    rememberDataFile(path);
    m_saveFileName = path;
    m_keyFileForm = result.form;
    SetStatusText(1, fileNamePart(path));

    ClearMonitor();
    ApplyTableState(table);
    if (result.integerError)
        throw platform::AppError(*result.integerError);
    ApplyHeaderMode();
}

void TfrmMain::SaveKeyFile(const QString& path)
{
    // The new content goes to a file beside the old one and replaces it only when complete,
    // so a full disk or a lost folder never leaves a half-written table.
    QSaveFile file(path);
    const QByteArray bytes = keyfile::write(TableState(), m_keyFileForm);
    // A short write (full disk, size limit) must not count as done: check what reached the disk.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() &&
                         file.size() == bytes.size();
    if (!written || !file.commit()) {
        file.cancelWriting();
        SetStatusText(1, QStringLiteral("Can't Open ! ... ") + path);
        return;
    }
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
    m_keyFileForm = keyfile::TextForm::Cp932;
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
