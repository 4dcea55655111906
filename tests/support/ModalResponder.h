#pragma once
// Answers the program's modal boxes and dialogs during a test. Every 10 ms it looks at
// QApplication::activeModalWidget(); a widget it has not handled yet is recorded and answered
// with the next queued answer (or the default: OK, else the escape button, else reject()).
// Works inside nested waits of the program, since those keep handling events. While no
// responder exists, a box that shows during a test fails it at once and is closed.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <deque>
#include <vector>

struct SeenBox {
    QString className;  // "QMessageBox", "QFileDialog", …
    QString objectName;
    QString title;
    QString text;  // QMessageBox text; empty for other dialogs
    QString informativeText;  // QMessageBox informative text, shown below the text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

class ModalResponder : public QObject {
public:
    ModalResponder();
    ~ModalResponder() override;

    // The next box is answered by pressing this standard button.
    void answer(QMessageBox::StandardButton button);
    // The next modal widget is handed to fn, which must close it (accept, reject, done …).
    void handle(std::function<void(QWidget*)> fn);

    const std::vector<SeenBox>& seen() const { return m_seen; }
    void clear() { m_seen.clear(); }
    int pendingAnswers() const { return int(m_answers.size()); }

    // Handles events until n boxes have been seen or timeoutMs passes.
    bool waitForBoxes(int n, int timeoutMs = 5000);

    // How many responders exist now.
    static int activeCount();
    // The default answer: OK, else the escape button, else reject() (close() for a widget).
    static void closeBox(QWidget* w);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void poll();

    QTimer m_timer;
    std::deque<std::function<void(QWidget*)>> m_answers;
    std::vector<SeenBox> m_seen;
    QPointer<QWidget> m_last;
};
