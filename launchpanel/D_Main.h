#pragma once
// TfrmMain, the install menu's one window: borderless, fixed in size, centred on the screen,
// laid out at fixed places. At its first show it reads the settings file and applies it (the
// logo, the application's name, picture and comment, the documents panel, the USB driver box
// with or without the 32-bit/64-bit choice, the URL button's width); its buttons start the
// driver installer, the application installer or the documents folder and wait for them.
// Every control carries its name as objectName.

#include "MenuSettings.h"

#include <QWidget>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace launchpanel {
class Panel;
class PictureBox;
class SpeedButton;
} // namespace launchpanel

class TfrmMain : public QWidget
{
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    const launchpanel::MenuSettings& settings() const { return m_settings; }
    // True while a started program runs and the window waits for it.
    bool waitingForProgram() const { return m_waiting; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void btnUSBClick();
    void btnAppClick();
    void btnDocClick();
    void btnCloseClick();
    void memoUSBClick();
    void LoadMenuSettings();
    void StartProgram(QString commandLine);

    void buildControls();
    void setUpTabOrder();

    launchpanel::MenuSettings m_settings;
    int m_tag = 0; // the show-time set-up has run
    bool m_waiting = false;

    launchpanel::Panel* pnlBase = nullptr;
    QLabel* lblTitle = nullptr;
    launchpanel::PictureBox* imgLogo = nullptr;
    QGroupBox* gboxUSB = nullptr;
    QPlainTextEdit* memoUSB = nullptr;
    QPushButton* btnUSB = nullptr;
    QRadioButton* rb32 = nullptr;
    QRadioButton* rb64 = nullptr;
    QGroupBox* gboxApp = nullptr;
    launchpanel::Panel* pnlTJ = nullptr;
    launchpanel::PictureBox* imgApp = nullptr;
    launchpanel::Panel* pnlApp = nullptr;
    QLabel* lblApp = nullptr;
    QPushButton* btnApp = nullptr;
    launchpanel::Panel* pnlDoc = nullptr;
    QLabel* lblDoc = nullptr;
    QPushButton* btnDoc = nullptr;
    launchpanel::SpeedButton* btnURL = nullptr;
    QPushButton* btnClose = nullptr;
};
