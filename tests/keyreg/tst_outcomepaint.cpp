// The end of a registration on the screen: the outcome box is painted before the table shows
// the cursor's last moves, and the table is drawn again once the box is up, whatever the outcome.

#include <QAbstractItemView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "KeyregFixture.h"
#include "ModalResponder.h"
#include "ModuleSim.h"
#include "Sound.h"

namespace {

// Counts, from the outcome box's show on, the table's paints before and after the box's own
// first paint.
class PaintOrder : public QObject {
public:
    // Installed on the application, the filter sees the events of both the box and the table
    // without subclassing either. It needs the viewport because a scroll area's contents are
    // painted there, not on the table widget.
    explicit PaintOrder(QWidget* tableViewport) : m_table(tableViewport) { qApp->installEventFilter(this); }
    ~PaintOrder() override { qApp->removeEventFilter(this); }
    int tableBeforeBox = 0;
    int tableAfterBox = 0;
    bool boxPainted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        // Each box with this title starts the count again, so the figures belong to the last one
        // shown. Paints before the first such box are ignored.
        if (event->type() == QEvent::Show && box && box->windowTitle() == QStringLiteral("確認")) {
            m_boxShown = true;
            boxPainted = false;
            tableBeforeBox = tableAfterBox = 0;
        } else if (event->type() == QEvent::Paint && m_boxShown) {
            if (box)
                boxPainted = true;
            else if (watched == m_table)
                ++(boxPainted ? tableAfterBox : tableBeforeBox);
        }
        // Events are only counted and always passed on, so the painting under test is not altered.
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_table;
    // Stays true once set, so paints after the box has closed count too. A test that asks about
    // the time the box is up has to read the counters while it is up.
    bool m_boxShown = false;
};

struct RunFixture : KeyregFixture {
    modulesim::ModuleSim sim;
    TfrmMain* w = nullptr;

    // The base gets false because the simulator supplies COM3 itself. The link has to exist before
    // OpenPort.
    RunFixture() : KeyregFixture(false)
    {
        platform::setSoundHook([](const std::string&) {});
        sim.linkAs(portDir().toStdString(), "COM3");
        sim.start();
        w = createWindow();
        showQuietly();
        SearchIdle = true;
        OpenPort(true);
    }
    // The body runs before the members are destroyed, so the port is closed while the simulator
    // still exists.
    ~RunFixture()
    {
        ClosePort();
        platform::setSoundHook(nullptr);
    }
};

}  // namespace

class tst_outcomepaint : public QObject {
    Q_OBJECT

private slots:
    void theBoxComesFirstThenTheTable_data();
    void theBoxComesFirstThenTheTable();
    void aStoppedRunDrawsTheTableAgain();
};

void tst_outcomepaint::theBoxComesFirstThenTheTable_data()
{
    QTest::addColumn<int>("nakAt");
    QTest::addColumn<int>("row");
    QTest::newRow("success: back on row 1") << 0 << 1;
    QTest::newRow("nak at key 35: resting on row 35") << 35 << 35;
}

void tst_outcomepaint::theBoxComesFirstThenTheTable()
{
    QFETCH(int, nakAt);
    QFETCH(int, row);
    RunFixture f;
    // 0 stands for no refusal, so the success row leaves the simulator as it is.
    if (nakAt)
        f.sim.setNakAt({nakAt});
    f.sim.announce();
    QVERIFY(QTest::qWaitFor([&] { return f.w->btnWrite->isEnabled(); }, 3000));
    PaintOrder order(f.w->sGrid->viewport());
    ModalResponder boxes;
    boxes.answer(QMessageBox::Yes);
    int rowWhileUp = -1;
    bool drawnWhileUp = false;
    boxes.handle([&](QWidget* box) {
        rowWhileUp = f.w->Row();
        // Waiting here runs the event loop with the box still open, which lets the table's paint
        // arrive. Clicking Ok first would close the box and prove nothing about that time.
        drawnWhileUp = QTest::qWaitFor([&] { return order.tableAfterBox > 0; }, 2000);
        static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    f.w->btnWrite->click();
    // The question answered with Yes, then the outcome box.
    QCOMPARE(int(boxes.seen().size()), 2);
    QVERIFY(order.boxPainted);
    QCOMPARE(order.tableBeforeBox, 0);
    QVERIFY(drawnWhileUp);
    QCOMPARE(rowWhileUp, row);
    QCOMPARE(f.w->Row(), row);
    QVERIFY(f.w->sGrid->updatesEnabled());
    QVERIFY(f.w->sGrid->viewport()->updatesEnabled());
}

void tst_outcomepaint::aStoppedRunDrawsTheTableAgain()
{
    RunFixture f;
    // Slows the run so that the close at 300 ms falls inside it: 72 replies at 20 ms each take at
    // least 1440 ms.
    f.sim.setReplyDelayMs(20);
    f.sim.announce();
    QVERIFY(QTest::qWaitFor([&] { return f.w->btnWrite->isEnabled(); }, 3000));
    ModalResponder boxes;
    boxes.answer(QMessageBox::Yes);
    // Closing the window during the key codes stops the run without an outcome box.
    QTimer::singleShot(300, f.w, [&] { f.w->close(); });
    f.w->btnWrite->click();
    QCOMPARE(int(boxes.seen().size()), 1);
    QVERIFY(f.sim.commandCount() < 72);
    // Leaving the run early must also turn the table's updates back on, or it would stay frozen.
    QVERIFY(f.w->sGrid->updatesEnabled());
}

QTEST_MAIN(tst_outcomepaint)
#include "tst_outcomepaint.moc"
