/*
 * Finding a box and answering it are two steps: a repeating timer records the active modal widget
 * and takes one answer off the queue, and a zero-delay shot then runs that answer from the event
 * loop. m_last names the widget already dealt with, so later ticks skip it until it hides or no
 * modal widget is left. Answers go first in, first out, one to each recorded widget, and
 * closeBox() stands in when the queue is empty.
 */
#include "ModalResponder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>

namespace {

int g_responders = 0;

}  // namespace

void ModalResponder::closeBox(QWidget* w)
{
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else if (box->escapeButton())
            box->escapeButton()->click();
        else
            box->reject();
    } else if (auto* dlg = qobject_cast<QDialog*>(w)) {
        dlg->reject();
    } else {
        w->close();
    }
}

int ModalResponder::activeCount()
{
    return g_responders;
}

ModalResponder::ModalResponder()
{
    ++g_responders;
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
}

ModalResponder::~ModalResponder()
{
    --g_responders;
}

void ModalResponder::answer(QMessageBox::StandardButton button)
{
    // The button is looked up when the answer runs. A box without it, or another dialog, is
    // rejected; a widget that is no QDialog stays open.
    m_answers.push_back([button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->button(button)) {
            box->button(button)->click();
        } else if (auto* dlg = qobject_cast<QDialog*>(w)) {
            dlg->reject();
        }
    });
}

void ModalResponder::handle(std::function<void(QWidget*)> fn)
{
    m_answers.push_back(std::move(fn));
}

bool ModalResponder::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && watched == m_last) {
        watched->removeEventFilter(this);
        m_last = nullptr;
    }
    return QObject::eventFilter(watched, event);
}

bool ModalResponder::waitForBoxes(int n, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // The poll timer fires only while events are handled, so this loop drives it instead of
    // sleeping.
    while (int(m_seen.size()) < n && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return int(m_seen.size()) >= n;
}

void ModalResponder::poll()
{
    QWidget* w = QApplication::activeModalWidget();
    if (!w) {
        m_last = nullptr;  // a dialog object shown again later counts as a new box
        return;
    }
    if (!w->isVisible() || w == m_last)
        return;
    m_last = w;
    // The program keeps its dialogs and shows them again: once hidden, the same object is new.
    w->installEventFilter(this);
    SeenBox seen;
    seen.className = QString::fromLatin1(w->metaObject()->className());
    seen.objectName = w->objectName();
    seen.title = w->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        seen.text = box->text();
        seen.informativeText = box->informativeText();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
    }
    m_seen.push_back(seen);

    std::function<void(QWidget*)> fn;
    if (!m_answers.empty()) {
        // The answer leaves the queue before it runs, so a box opened by it gets the next one.
        fn = std::move(m_answers.front());
        m_answers.pop_front();
    } else {
        fn = &ModalResponder::closeBox;
    }
    // Answer from a fresh event so the box's own exec() has fully started.
    QPointer<QWidget> guard(w);
    // guard turns null if the widget is destroyed before the shot fires; its answer is then
    // dropped.
    QTimer::singleShot(0, this, [guard, fn] {
        if (guard)
            fn(guard);
    });
}
