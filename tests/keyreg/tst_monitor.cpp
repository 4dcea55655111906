// The monitor pane and manual sending: clearing, the font dialog, the send line with its
// history and Enter, against a pseudo-terminal.

#include <QComboBox>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "KeyregFixture.h"
#include "ModalResponder.h"

namespace {

QStringList history(TfrmMain* w)
{
    QStringList items;
    for (int i = 0; i < w->cmbSend->count(); ++i)
        items << w->cmbSend->itemText(i);
    return items;
}

}  // namespace

class TestMonitor : public QObject {
    Q_OBJECT

private slots:
    void clearAlsoBlanksThePortPanel();
    void fontDialog();
    void sendAndHistory();
    void enterRecordsAndMovesToSend();
    void sendOnClosedPortOnlyRecords();
};

void TestMonitor::clearAlsoBlanksThePortPanel()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    w->AddMonitorLine(QStringLiteral("a"));
    w->SetStatusText(0, QStringLiteral("COM3:OK"));
    w->btnClear->click();
    QCOMPARE(w->MonitorLineCount(), 0);
    QCOMPARE(w->StatusText(0), QString());
}

void TestMonitor::fontDialog()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    const QFont before = w->memoRecv->font();
    // The window's face and size, laid out without optional shaping (long lines stay cheap).
    QCOMPARE(before.family(), w->font().family());
    QCOMPARE(before.pointSize(), 9);
    QVERIFY(before.styleStrategy() & QFont::PreferNoShaping);
    ModalResponder boxes;
    boxes.handle([](QWidget* d) { qobject_cast<QDialog*>(d)->reject(); });
    w->pnlFontDblClick();
    QCOMPARE(w->pnlFont->text(), QStringLiteral("Size:9"));
    QCOMPARE(w->memoRecv->font(), before);

    boxes.handle([](QWidget* d) {
        auto* dialog = qobject_cast<QFontDialog*>(d);
        QFont chosen = dialog->currentFont();
        chosen.setPointSize(14);
        dialog->setCurrentFont(chosen);
        dialog->accept();
    });
    w->pnlFontDblClick();
    QCOMPARE(w->pnlFont->text(), QStringLiteral("Size:14"));
    QCOMPARE(w->memoRecv->font().pointSize(), 14);
    QVERIFY(w->memoRecv->font().styleStrategy() & QFont::PreferNoShaping);
}

void TestMonitor::sendAndHistory()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    QVERIFY(OpenPort(true));
    // a line end in a text the program sets is a blank, as typed or pasted
    const QStringList texts{"KC:01,A", "KC:01,A", "kc:01,a", "ソ", "Q\r\nQ"};
    for (const QString& t : texts) {
        w->cmbSend->setEditText(t);
        w->btnSend->click();
    }
    QCOMPARE(history(w), (QStringList{"KC:01,A", "kc:01,a", "ソ", "Q Q"}));
    QCOMPARE(f.received(2000, 38), std::string("KC:01,A\r\nKC:01,A\r\nkc:01,a\r\n\x83\x5C\r\nQ Q\r\n"));
}

void TestMonitor::enterRecordsAndMovesToSend()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    w->HeaderMode = 2;
    w->ApplyHeaderMode();
    QVERIFY(f.showQuietly());
    QVERIFY(OpenPort(true));
    w->cmbSend->setFocus();
    w->cmbSend->setEditText(QString());
    QTest::keyClick(w->cmbSend->lineEdit(), Qt::Key_Return);
    QTest::keyClick(w->cmbSend->lineEdit(), Qt::Key_Return);
    QCOMPARE(history(w), QStringList{QString()});  // one empty item, once
    QTRY_VERIFY(w->btnSend->hasFocus());
    QCOMPARE(f.received(150), std::string());  // Enter in the line sends nothing
    QTest::keyClick(w->btnSend, Qt::Key_Return);  // Enter on the button sends the empty line
    QCOMPARE(f.received(1000, 2), std::string("\r\n"));
}

void TestMonitor::sendOnClosedPortOnlyRecords()
{
    KeyregFixture f;
    TfrmMain* w = f.createWindow();
    w->cmbSend->setEditText(QStringLiteral("hello"));
    w->btnSend->click();
    QCOMPARE(history(w), QStringList{"hello"});
    QCOMPARE(f.received(150), std::string());
}

QTEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
