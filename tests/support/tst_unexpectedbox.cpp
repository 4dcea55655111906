// Run by CTest for its output: a box that shows while no ModalResponder exists must fail the
// test at once and be closed, so the test goes on instead of waiting for ever.

#include <QMessageBox>
#include <QTest>

class TstUnexpectedBox : public QObject {
    Q_OBJECT

private slots:
    void boxWithoutResponder()
    {
        QMessageBox::warning(nullptr, QStringLiteral("Caption"), QStringLiteral("nobody answers"));
        qInfo("the box went");
    }
};

QTEST_MAIN(TstUnexpectedBox)
#include "tst_unexpectedbox.moc"
