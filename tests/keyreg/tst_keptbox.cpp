// The registration's kept warning boxes: they look and answer as QMessageBox::warning's box,
// at the first show and at every later one.

#include <QApplication>
#include <QDialogButtonBox>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "KeptWarningBox.h"
#include "ModalResponder.h"

namespace {

// Shows warning boxes through KeptWarningBox and compares them with those of QMessageBox::warning,
// at the first show and again when the hidden box returns. Both calls block until answered, so
// each test first hands the ModalResponder a handler, then makes the call and checks the returned
// button. The handler runs while the box is up: it copies the look into a BoxLook, keeps a pointer
// to the box and then presses a button, closes or rejects it. Kept boxes are found as children of
// the test's own window, so they go when that window does.
struct BoxLook {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButton shownDefault = QMessageBox::NoButton;  // drawn as the default
    QMessageBox::StandardButton focused = QMessageBox::NoButton;
    QMessageBox::StandardButton escape = QMessageBox::NoButton;
    QStringList order;  // button texts from left to right
    QSize size;
    bool modal = false;
    bool operator==(const BoxLook&) const = default;
};

// Has to run while the box is up, because focus and button positions are read live. Focus comes
// from the whole application; if it is not on a button of this box, the result is NoButton.
BoxLook lookOf(QMessageBox* box)
{
    BoxLook look;
    look.title = box->windowTitle();
    look.text = box->text();
    look.icon = box->icon();
    look.buttons = box->standardButtons();
    look.defaultButton = box->standardButton(box->defaultButton());
    look.focused = box->standardButton(qobject_cast<QAbstractButton*>(QApplication::focusWidget()));
    look.escape = box->standardButton(box->escapeButton());
    QList<QAbstractButton*> buttons = box->buttons();
    // buttons() does not promise the order on screen. The buttons sit side by side in one row, so
    // sorting by x gives the order the user sees.
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    for (QAbstractButton* b : buttons) {
        look.order << b->text();
        // isDefault() tells which button is drawn as the default, while defaultButton() above
        // tells which one the box has on record. Both are kept because a box shown again could
        // have the two disagree.
        if (auto* push = qobject_cast<QPushButton*>(b); push && push->isDefault())
            look.shownDefault = box->standardButton(b);
    }
    look.size = box->size();
    look.modal = box->isModal();
    return look;
}

// Looks at the box, then answers it with fn.
void answerWith(ModalResponder& responder, BoxLook& look, QPointer<QMessageBox>& seen,
                std::function<void(QMessageBox*)> fn)
{
    // look and seen are captured by reference, so the caller's variables must outlive the box; fn
    // is copied. The look is taken before fn runs, since fn ends the box and with it focus and
    // visibility. A failing QVERIFY leaves only this lambda, not the test.
    responder.handle([&look, &seen, fn](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        seen = box;
        look = lookOf(box);
        fn(box);
    });
}

// The box must have this button, as button() gives null for one it lacks.
void click(QMessageBox* box, QMessageBox::StandardButton button)
{
    box->button(button)->click();
}

// Tests that show a box twice pass this same pair both times, because a different text gets a
// different box.
const QString kTitle = QStringLiteral("登録");
const QString kText = QStringLiteral("登録を実行します。");

}  // namespace

class tst_keptbox : public QObject {
    Q_OBJECT

private slots:
    void looksAndAnswersAsTheStandardBox_data();
    void looksAndAnswersAsTheStandardBox();
    void theSameBoxIsShownAgainWithItsDefaultFocused();
    void closingGivesTheEscapeButtonAfterAnEarlierAnswer();
    void endedWithoutAButtonGivesNoButtonAfterAnEarlierAnswer();
    void eachTextHasABoxOfItsOwn();
    void withoutParentNothingIsKept();
    void answeredBoxKeepsItsWindowAndTheWindowsFace_data();
    void answeredBoxKeepsItsWindowAndTheWindowsFace();
    void workAfterTheFirstFrameRunsOnceWhileTheBoxIsUp_data();
    void workAfterTheFirstFrameRunsOnceWhileTheBoxIsUp();
};

void tst_keptbox::looksAndAnswersAsTheStandardBox_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("press");
    const int yesNo = int(QMessageBox::Yes | QMessageBox::No);
    QTest::newRow("question, Yes") << kTitle << kText << yesNo << int(QMessageBox::Yes);
    QTest::newRow("question, No") << kTitle << kText << yesNo << int(QMessageBox::No);
    // A single button and a text of two lines, so the size comparison also covers a taller box
    // with a shorter button row.
    QTest::newRow("success, OK") << QStringLiteral("確認")
                                 << QStringLiteral("登録完了！\n登録モードを終了し、通常モードに戻ります。")
                                 << int(QMessageBox::Ok) << int(QMessageBox::Ok);
}

void tst_keptbox::looksAndAnswersAsTheStandardBox()
{
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, buttons);
    QFETCH(int, press);
    QWidget window;
    window.resize(300, 400);
    window.show();
    ModalResponder responder;
    const auto pressIt = [press](QMessageBox* box) { click(box, QMessageBox::StandardButton(press)); };
    // The first pass creates the kept box and the second shows the hidden one again. A fresh
    // standard box is made in each pass, so focus, default or size left over from the first answer
    // would show up as a difference.
    for (int show = 0; show < 2; ++show) {
        BoxLook standard, kept;
        QPointer<QMessageBox> standardBox, keptBox;
        answerWith(responder, standard, standardBox, pressIt);
        const auto standardAnswer =
            QMessageBox::warning(&window, title, text, QMessageBox::StandardButtons(buttons));
        answerWith(responder, kept, keptBox, pressIt);
        const auto keptAnswer = KeptWarningBox(&window, title, text, QMessageBox::StandardButtons(buttons));
        QCOMPARE(int(keptAnswer), press);
        QCOMPARE(keptAnswer, standardAnswer);
        QCOMPARE(kept.icon, QMessageBox::Warning);
        QCOMPARE(kept.title, standard.title);
        QCOMPARE(kept.text, standard.text);
        QCOMPARE(kept.order, standard.order);
        QCOMPARE(kept.defaultButton, standard.defaultButton);
        QCOMPARE(kept.shownDefault, standard.shownDefault);
        // Two boxes that both draw no default would pass the comparison above, so this asks for a
        // real one.
        QVERIFY(kept.shownDefault != QMessageBox::NoButton);
        QCOMPARE(kept.focused, standard.focused);
        QCOMPARE(kept.escape, standard.escape);
        QCOMPARE(kept.size, standard.size);
        // Adds the set of buttons and the modal flag, which have no line of their own above. The
        // separate comparisons come first because they name the field that differs.
        QVERIFY(kept == standard);
        // QPointer turns null when its object is destroyed, which tells a deleted box from one
        // that is only hidden.
        QVERIFY(standardBox.isNull());  // the standard box is gone, the kept one stays hidden
        QVERIFY(!keptBox.isNull());
        QVERIFY(!keptBox->isVisible());
    }
}

// Each way of answering leaves the box hidden with its native window kept for the next show,
// and the box draws in the font of the window it belongs to, not in the application's.
void tst_keptbox::answeredBoxKeepsItsWindowAndTheWindowsFace_data()
{
    QTest::addColumn<int>("how");  // 0 a click on "Yes", 1 Escape, 2 Return on the default
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::newRow("click") << 0 << QMessageBox::Yes;
    // With Yes and No and no Cancel, QMessageBox takes No as the escape button.
    QTest::newRow("escape") << 1 << QMessageBox::No;
    QTest::newRow("return") << 2 << QMessageBox::Yes;
}

void tst_keptbox::answeredBoxKeepsItsWindowAndTheWindowsFace()
{
    QFETCH(int, how);
    QFETCH(QMessageBox::StandardButton, answer);
    QMainWindow window;
    QFont face(QStringLiteral("DejaVu Serif"));
    face.setPointSize(13);
    window.setFont(face);
    // A dialog is a window and does not inherit its parent's font by itself. The application font
    // differs in face and size (7 against 13 points), so a box that fell back to it would fail the
    // font checks below.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 7));
    window.show();
    ModalResponder responder;
    QList<WId> ids;
    QList<QFont> fonts;
    for (int show = 0; show < 2; ++show) {
        responder.handle([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            // internalWinId() only reports the native window and gives 0 if there is none, whereas
            // winId() would create one and so hide its absence.
            ids << box->internalWinId();
            fonts << box->font();
            if (how == 0)
                click(box, QMessageBox::Yes);
            else
                QTest::keyClick(box, how == 1 ? Qt::Key_Escape : Qt::Key_Return);
        });
        QCOMPARE(KeptWarningBox(&window, kTitle, kText, QMessageBox::Yes | QMessageBox::No), answer);
        const QList<QMessageBox*> boxes = window.findChildren<QMessageBox*>();
        // Still one after the second pass: the second show added no box.
        QCOMPARE(boxes.size(), 1);
        QVERIFY(!boxes[0]->isVisible());
        // Qt sets this attribute while a widget has its native window, so it tells hidden from
        // destroyed.
        QVERIFY(boxes[0]->testAttribute(Qt::WA_WState_Created));
    }
    // The box measures its title in this class's font: the same face, no second font.
    const QString titleFamily = QApplication::font("QMdiSubWindowTitleBar").family();
    // Stands before the comparisons below because a failing QCOMPARE returns at once and would
    // skip it. The title font is read first, while the test's fonts are still in force.
    QApplication::setFont(QFont());
    QCOMPARE(titleFamily, face.family());
    QCOMPARE(ids.size(), 2);
    QVERIFY(ids[0] != 0);
    QCOMPARE(ids[1], ids[0]);
    QCOMPARE(fonts[0].family(), face.family());
    QCOMPARE(fonts[0].pointSize(), 13);
    QCOMPARE(fonts[1], fonts[0]);
}

void tst_keptbox::theSameBoxIsShownAgainWithItsDefaultFocused()
{
    QWidget window;
    window.show();
    ModalResponder responder;
    BoxLook first, second;
    QPointer<QMessageBox> firstBox, secondBox;
    answerWith(responder, first, firstBox, [](QMessageBox* box) {
        box->button(QMessageBox::No)->setFocus();  // the user tabs to "No" and presses it
        click(box, QMessageBox::No);
    });
    QCOMPARE(KeptWarningBox(&window, kTitle, kText, QMessageBox::Yes | QMessageBox::No), QMessageBox::No);
    answerWith(responder, second, secondBox, [](QMessageBox* box) { click(box, QMessageBox::Yes); });
    QCOMPARE(KeptWarningBox(&window, kTitle, kText, QMessageBox::Yes | QMessageBox::No), QMessageBox::Yes);
    // A live first box rules out that the second is a new one created at the same address.
    QVERIFY(firstBox);
    QCOMPARE(secondBox.data(), firstBox.data());
    QCOMPARE(first.focused, QMessageBox::Yes);
    // Focus was on "No" when the first show ended, so the kept box has to put it back on "Yes" for
    // the second.
    QCOMPARE(second.focused, QMessageBox::Yes);
    QCOMPARE(first.shownDefault, QMessageBox::Yes);
    QCOMPARE(second.shownDefault, QMessageBox::Yes);
    QCOMPARE(window.findChildren<QMessageBox*>().size(), 1);
}

void tst_keptbox::closingGivesTheEscapeButtonAfterAnEarlierAnswer()
{
    QWidget window;
    window.show();
    ModalResponder responder;
    BoxLook look;
    QPointer<QMessageBox> box;
    // Answering Yes first gives the kept box an old answer, which the two closings below must not
    // return.
    answerWith(responder, look, box, [](QMessageBox* b) { click(b, QMessageBox::Yes); });
    QCOMPARE(KeptWarningBox(&window, kTitle, kText, QMessageBox::Yes | QMessageBox::No), QMessageBox::Yes);
    // The window's close button: the box's escape button, never the answer of the last show.
    answerWith(responder, look, box, [](QMessageBox* b) { b->close(); });
    QCOMPARE(KeptWarningBox(&window, kTitle, kText, QMessageBox::Yes | QMessageBox::No), QMessageBox::No);
    answerWith(responder, look, box, [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); });
    QCOMPARE(KeptWarningBox(&window, kTitle, kText, QMessageBox::Yes | QMessageBox::No), QMessageBox::No);
}

void tst_keptbox::endedWithoutAButtonGivesNoButtonAfterAnEarlierAnswer()
{
    QWidget window;
    window.show();
    ModalResponder responder;
    BoxLook look;
    QPointer<QMessageBox> box;
    answerWith(responder, look, box, [](QMessageBox* b) { click(b, QMessageBox::Yes); });
    QCOMPARE(KeptWarningBox(&window, kTitle, kText, QMessageBox::Yes | QMessageBox::No), QMessageBox::Yes);
    // reject() ends the dialog without a click or a close event, so no button is chosen, not even
    // the escape button. The Yes from the show before must not come through.
    answerWith(responder, look, box, [](QMessageBox* b) { b->reject(); });
    QCOMPARE(KeptWarningBox(&window, kTitle, kText, QMessageBox::Yes | QMessageBox::No),
             QMessageBox::NoButton);
    // The standard box ended the same way says the same.
    answerWith(responder, look, box, [](QMessageBox* b) { b->reject(); });
    QCOMPARE(QMessageBox::warning(&window, kTitle, kText, QMessageBox::Yes | QMessageBox::No),
             QMessageBox::NoButton);
}

void tst_keptbox::eachTextHasABoxOfItsOwn()
{
    QWidget window;
    window.show();
    ModalResponder responder;
    const QString done = QStringLiteral("登録完了！\n登録モードを終了し、通常モードに戻ります。");
    const QString failed = QStringLiteral("登録失敗！");
    // The pointers are only compared after the loop. The first two texts create a box each, and
    // the last two must find them again, so four shows leave two boxes.
    std::vector<QMessageBox*> shown;
    std::vector<QString> texts;
    for (const QString& text : {done, failed, done, failed}) {
        responder.handle([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            shown.push_back(box);
            texts.push_back(box->text());
            click(box, QMessageBox::Ok);
        });
        QCOMPARE(KeptWarningBox(&window, QStringLiteral("確認"), text), QMessageBox::Ok);
    }
    QCOMPARE(texts, (std::vector<QString>{done, failed, done, failed}));
    QVERIFY(shown[0] != shown[1]);
    QCOMPARE(shown[2], shown[0]);
    QCOMPARE(shown[3], shown[1]);
    QCOMPARE(window.findChildren<QMessageBox*>().size(), 2);
}

// With no window to own it, the box must still show its text and return the answer.
void tst_keptbox::withoutParentNothingIsKept()
{
    ModalResponder responder;
    QString text;
    responder.handle([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        text = box->text();
        click(box, QMessageBox::Ok);
    });
    QCOMPARE(KeptWarningBox(nullptr, QStringLiteral("確認"), QStringLiteral("x")), QMessageBox::Ok);
    QCOMPARE(text, QStringLiteral("x"));
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; }));
}

// Counts the paint events of the box it watches.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    // Installed on the application, the filter sees events of every widget, so the cast leaves out
    // paints of the box's labels and buttons. It runs before the event is delivered, and returning
    // the base result lets the event go on.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<QMessageBox*>(watched))
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

void tst_keptbox::workAfterTheFirstFrameRunsOnceWhileTheBoxIsUp_data()
{
    QTest::addColumn<bool>("withParent");
    QTest::newRow("kept box") << true;
    QTest::newRow("box without parent") << false;
}

void tst_keptbox::workAfterTheFirstFrameRunsOnceWhileTheBoxIsUp()
{
    QFETCH(bool, withParent);
    QWidget window;
    window.show();
    ModalResponder responder;
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    for (int show = 0; show < 3; ++show) {
        int runs = 0;
        // Stays -1 if the work never runs, which differs from 0, meaning it ran before any paint.
        int paintsSeen = -1;
        bool visibleThen = false;
        QPointer<QMessageBox> box;
        // The box is answered well after its first frame, so the work must have run by then.
        responder.handle([&](QWidget* w) {
            box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            // Clicking inside the handler could end the box before it was drawn. The timer lets
            // the handler return and the box's loop paint first; with the box as context, the
            // click is dropped if the box is gone.
            QTimer::singleShot(50, box, [&] { click(box, QMessageBox::Ok); });
        });
        // Drops the paints of the previous show, so the count belongs to this one.
        counter.paints = 0;
        const auto answer =
            KeptWarningBox(withParent ? &window : nullptr, QStringLiteral("確認"),
                           QStringLiteral("登録完了！"), QMessageBox::Ok, [&] {
                               ++runs;
                               // Copied at this moment, because the counter goes on rising while
                               // the box stays up.
                               paintsSeen = counter.paints;
                               auto* up = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                               visibleThen = up && up->isVisible();
                           });
        QCOMPARE(answer, QMessageBox::Ok);
        // runs starts at 0 for each show, so this asks for one run per show, including those where
        // a kept box is reused.
        QCOMPARE(runs, 1);
        QVERIFY(visibleThen);
        // At least one, not exactly one, since the number of paints before the work runs is not
        // fixed.
        QVERIFY2(paintsSeen >= 1, qPrintable(QString::number(paintsSeen)));
    }
}

QTEST_MAIN(tst_keptbox)
#include "tst_keptbox.moc"
