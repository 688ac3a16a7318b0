// The manager's dialog: controller list, message list, menus, tray icon, status timer
// and the pipe that brings the service's messages.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "ControllerPoller.h"
#include "ManagerRows.h"
#include "MonitorClient.h"
#include "PipeServer.h"

class CConfigFile;
class CListCtrlStyled;
class CTrayNot;
class QAction;
class QMenu;

class CZymhttppciDlg : public QDialog {
public:
    struct Options {
        std::string serviceConfigDirectory;  // where the service's settings file is; trailing separator
        std::string ownDirectory;            // the manager's own settings and message log
        QIcon icon;
        bool keepShown = false;  // stay on the desktop after the start instead of only in the tray
        std::string stateFile;   // when set, what the lists and balloons show is written there
    };

    CZymhttppciDlg(Options options, CConfigFile& ownConfig);
    ~CZymhttppciDlg() override;

    // Starts the pipe, the first discovery, the status timer and the tray icon, then
    // hides the window (unless told to stay, or no tray could take the icon).
    void Initialise();

    void AddMessage(const QString& text);
    void FillControllerList();
    void LaunchConfiguration();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildMenus();
    void BuildLayout();
    void SetUpLists();
    void AddTrayIcon();
    void OnClose();
    void OnMinimize();
    void OnAbout();
    void OnAutoTray(bool checked);
    void OnLaunchButton();
    void LaunchRow(int row, bool fromButton);
    void OnPollResult(const gui::PollResult& result);
    void OnPipeMessage(const QString& text);
    // Keeps what the balloons showed for the state file.
    void RecordBalloon(int kind, const QString& text);
    void WriteState() const;
    std::string ServiceConfigPath() const;

    Options m_options;
    CConfigFile& m_ownConfig;

    QMenu* m_fileMenu = nullptr;
    QMenu* m_systemMenu = nullptr;  // what the window's system menu holds elsewhere
    QAction* m_autoTray = nullptr;
    CListCtrlStyled* m_controllerList = nullptr;
    CListCtrlStyled* m_messageList = nullptr;
    QTimer m_statusTimer;

    std::unique_ptr<CTrayNot> m_tray;
    std::unique_ptr<gui::CPipeServer> m_pipe;
    std::unique_ptr<gui::CControllerPoller> m_poller;

    // The last discovery, as the lists show it.
    ServiceSummary m_summary;
    std::string m_host;
    bool m_serviceRunning = false;
    std::vector<gui::ListRow> m_rows;

    struct Balloon {
        int kind;
        QString title;
        QString text;
    };
    std::vector<Balloon> m_balloons;
    bool m_closing = false;
};
