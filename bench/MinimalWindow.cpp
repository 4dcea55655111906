// bench_minimal: the least a Qt 6 Widgets program showing what keyreg shows can cost, the floor
// that bench_window holds keyreg's first paint and resident memory against. A main window at
// keyreg's size (354 wide, the screen's height less 100) with a 3-column table of 71 rows
// holding the key-code file named on the command line, a text pane and a status bar; nothing
// else: no settings, no serial port, no menus.
//   bench_minimal TABLE.Csv

#include "CodePage.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bench_minimal"));
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* table = new QTableWidget(71, 3, central);
    table->verticalHeader()->hide();
    table->horizontalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(18);
    auto* pane = new QPlainTextEdit(central);
    pane->setFixedHeight(180);
    layout->addWidget(table);
    layout->addWidget(pane);
    window.setCentralWidget(central);
    window.statusBar()->showMessage(QStringLiteral("ready"));

    // The rows of the file as the cells show them: "KC:nn,code,comment" in the columns 0..2.
    QFile file(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    if (file.open(QIODevice::ReadOnly)) {
        int row = 1;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (QByteArray line : lines) {
            line = line.trimmed();
            if (!line.startsWith("KC:") || row >= 71)
                continue;
            const QList<QByteArray> fields = line.mid(3).split(',');
            for (int c = 0; c < 3 && c < fields.size(); ++c)
                table->setItem(row, c, new QTableWidgetItem(platform::fromCp932(fields[c])));
            ++row;
        }
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    window.resize(354, screen ? screen->geometry().height() - 100 : 980);
    window.show();
    return app.exec();
}
