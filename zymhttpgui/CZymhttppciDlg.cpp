/*
 * Runs the tray manager's dialog. It builds the menus and two lists, and starts a pipe server
 * whose messages become tray balloons, or list lines when there is no tray. It also starts a
 * controller poller whose results refill the controller list. Both workers call back on their own
 * threads, so each callback reposts its work to the dialog's thread with a queued invokeMethod
 * before any widget is touched. The constructor builds the widgets and wires the timer; Initialise
 * must run afterwards to start the pipe, the poller, the status timer and the tray icon. Changes
 * to the lists, balloons or visibility end in WriteState, which mirrors them into a JSON state
 * file when one is set.
 */
#include "CZymhttppciDlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>

#include "CConfigFile.h"
#include "CListCtrlStyled.h"
#include "CTrayNot.h"
#include "Clock.h"
#include "GuiTexts.h"
#include "MessageLog.h"
#include "MessagePipe.h"
#include "ProcessList.h"
#include "ServiceHost.h"
#include "ServiceQuery.h"

namespace {

// The state file keeps this many of the latest balloons.
constexpr size_t kBalloonHistory = 50;

QString Text(const char* text) {
    return QString::fromUtf8(text);
}

// Formats one int into a 128-byte buffer, and snprintf cuts anything longer; kControllersFound
// with 3 gives "3 controllers found.".
QString Formatted(const char* format, int value) {
    char text[128];
    std::snprintf(text, sizeof(text), format, value);
    return Text(text);
}

}  // namespace

CZymhttppciDlg::CZymhttppciDlg(Options options, CConfigFile& ownConfig)
    : m_options(std::move(options)), m_ownConfig(ownConfig) {
    // Adds a minimise button; changeEvent turns minimising into hiding to the tray.
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    BuildMenus();
    BuildLayout();
    m_statusTimer.setInterval(gui::kStatusTimerMs);
    // Each tick only queues a request, since the slow monitor exchanges run on the poller's
    // thread; a request still waiting there absorbs it.
    connect(&m_statusTimer, &QTimer::timeout, this, [this] {
        if (m_poller) {
            m_poller->RequestStatus();
        }
    });
}

CZymhttppciDlg::~CZymhttppciDlg() {
    // Both threads hand work to this object; they end before it goes.
    if (m_poller) {
        m_poller->Stop();
    }
    if (m_pipe) {
        m_pipe->Stop();
    }
}

std::string CZymhttppciDlg::ServiceConfigPath() const {
    // The file name is appended directly, so serviceConfigDirectory needs its trailing separator.
    return m_options.serviceConfigDirectory + gui::kServiceConfigFile;
}

void CZymhttppciDlg::BuildMenus() {
    auto* menuBar = new QMenuBar(this);
    // The File menu is kept in a member because AddTrayIcon hands it to the tray icon as its
    // context menu.
    m_fileMenu = menuBar->addMenu(Text(gui::kMenuFile));
    connect(m_fileMenu->addAction(Text(gui::kMenuClose)), &QAction::triggered, this,
            &CZymhttppciDlg::OnClose);
    QMenu* tools = menuBar->addMenu(Text(gui::kMenuTools));
    // Re-Sync queues a wait round of kStartupTries discoveries, as at start, so its result also
    // logs the controllers found.
    connect(tools->addAction(Text(gui::kMenuResync)), &QAction::triggered, this, [this] {
        if (m_poller) {
            m_poller->RequestWait(gui::kStartupTries);
        }
    });
    tools->addSeparator();
    m_autoTray = tools->addAction(Text(gui::kMenuAutoTray));
    m_autoTray->setCheckable(true);
    // Starts checked on every run; the file only records the choice.
    m_autoTray->setChecked(true);
    // Connected after setChecked(true), so the initial check does not write the config.
    connect(m_autoTray, &QAction::toggled, this, &CZymhttppciDlg::OnAutoTray);

    // Window managers keep their window menu to themselves; the dialog's own context
    // menu carries what the system menu would.
    m_systemMenu = new QMenu(this);
    connect(m_systemMenu->addAction(Text(gui::kMenuMinimize)), &QAction::triggered, this,
            &CZymhttppciDlg::OnMinimize);
    m_systemMenu->addSeparator();
    connect(m_systemMenu->addAction(Text(gui::kMenuAbout)), &QAction::triggered, this,
            &CZymhttppciDlg::OnAbout);

    // The dialog's top layout is made here and fetched by BuildLayout through layout(), so
    // BuildMenus must run first.
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
}

void CZymhttppciDlg::BuildLayout() {
    m_controllerList = new CListCtrlStyled(this);
    m_messageList = new CListCtrlStyled(this);
    m_controllerList->setFixedHeight(130);
    m_messageList->setMinimumHeight(160);

    auto* launch = new QPushButton(Text(gui::kLaunchButton), this);
    auto* close = new QPushButton(Text(gui::kCloseButton), this);
    // Neither button becomes the default that Enter presses.
    launch->setAutoDefault(false);
    close->setAutoDefault(false);
    connect(launch, &QPushButton::clicked, this, &CZymhttppciDlg::OnLaunchButton);
    connect(close, &QPushButton::clicked, this, &CZymhttppciDlg::OnClose);
    // A double-click launches without logging; only the button path writes a Launch line.
    connect(m_controllerList, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { LaunchRow(row, false); });

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(launch);
    buttons->addWidget(close);
    buttons->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(m_controllerList, 1);
    top->addLayout(buttons);

    // The cast holds because BuildMenus installed a QVBoxLayout on the dialog.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addLayout(top);
    layout->addWidget(m_messageList, 1);
    resize(540, 400);
}

void CZymhttppciDlg::SetUpLists() {
    // A generic lambda, so both column arrays work despite their different lengths; each entry
    // becomes a title and pixel width pair.
    auto columns = [](const auto& table) {
        std::vector<std::pair<QString, int>> list;
        for (const auto& column : table) {
            list.emplace_back(Text(column.title), column.width);
        }
        return list;
    };
    m_controllerList->SetColumns(columns(gui::kControllerColumns));
    m_messageList->SetColumns(columns(gui::kMessageColumns));
}

void CZymhttppciDlg::Initialise() {
    setWindowIcon(m_options.icon);

    // The pipe server's callback runs on its own thread. It copies the text into a QString and
    // queues OnPipeMessage on the dialog's thread.
    m_pipe = std::make_unique<gui::CPipeServer>(
        platform::MessagePipePath(gui::kPipeName), [this](const std::string& text) {
            QMetaObject::invokeMethod(
                this, [this, message = QString::fromUtf8(text.c_str())] { OnPipeMessage(message); },
                Qt::QueuedConnection);
        });
    // If the pipe cannot start, setup stops here: no columns, poller, timer, title or tray icon.
    if (!m_pipe->Start()) {
        return;
    }

    SetUpLists();
    AddMessage(Text(gui::kStarted));

    gui::PollSettings settings;
    settings.serviceConfigPath = ServiceConfigPath();
    settings.serviceExecutable = gui::kServiceExecutable;
    // The result is moved into the queued lambda, so the dialog works on its own copy.
    m_poller = std::make_unique<gui::CControllerPoller>(settings, [this](gui::PollResult result) {
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)] { OnPollResult(result); }, Qt::QueuedConnection);
    });
    m_statusTimer.start();

    // A running service gets a wait round of kStartupTries tries. Otherwise a warning shows, and
    // only the ten-second status rounds run.
    if (gui::IsProcessRunning(gui::kServiceExecutable)) {
        m_poller->RequestWait(gui::kStartupTries);
    } else {
        QMessageBox::warning(this, Text(gui::kAppTitle), Text(gui::kNoServiceAtStart));
    }
    setWindowTitle(Text(gui::kWindowTitle));
    AddTrayIcon();

    // From here on only the tray icon shows, when there is a tray to hold it.
    if (!m_options.keepShown && m_tray->IsEnabled()) {
        // The hide runs once control is back in the event loop, after whatever the current call
        // chain still does to the window; state is written again once hidden.
        QTimer::singleShot(0, this, [this] {
            hide();
            WriteState();
        });
    }
    // This write records the window before the deferred hide.
    WriteState();
}

void CZymhttppciDlg::AddTrayIcon() {
    // The old icon is destroyed before the new one is made, so two never show at once. OnMinimize
    // calls this on every minimise, which replays the information balloon.
    m_tray.reset();
    // Double-clicking the icon opens the service's configuration page, not the window.
    m_tray = std::make_unique<CTrayNot>(m_options.icon, Text(gui::kTrayTip), m_fileMenu,
                                        [this] { LaunchConfiguration(); });
    if (m_tray->IsEnabled()) {
        m_tray->ShowBalloon(CTrayNot::kInformation, Text(gui::kBalloonTitle), Text(gui::kTrayTip));
        RecordBalloon(CTrayNot::kInformation, Text(gui::kTrayTip));
    }
}

void CZymhttppciDlg::AddMessage(const QString& text) {
    // A trailing line feed belongs to the log line, which gets its own.
    QString line = text.endsWith('\n') ? text.chopped(1) : text;
    // The same time text goes to the list and to the log file, so both agree.
    const std::string time = gui::FormatMessageTime(platform::LocalTimeNow());
    m_messageList->AddRow({QString::fromStdString(time), line});
    m_messageList->scrollToBottom();
    // ownDirectory is joined with no separator added.
    gui::AppendMessageLog(m_options.ownDirectory + gui::kMessageLogFile, time, line.toStdString());
    WriteState();
}

void CZymhttppciDlg::FillControllerList() {
    // The selection is taken before the rows are rebuilt.
    const int selected = m_controllerList->currentRow();
    // m_rows keeps each row's launch port, and LaunchRow finds it by list index, so it must stay
    // in step with the list.
    m_rows = gui::BuildControllerRows(m_summary, m_serviceRunning);
    m_controllerList->RemoveAllRows();
    for (const gui::ListRow& row : m_rows) {
        m_controllerList->AddRow({QString::fromStdString(row.device), QString::fromStdString(row.port),
                                  QString::fromStdString(row.state)});
    }
    // A refresh every ten seconds should not take the user's choice away.
    if (selected >= 0 && selected < static_cast<int>(m_rows.size())) {
        m_controllerList->selectRow(selected);
    }
    WriteState();
}

void CZymhttppciDlg::OnPollResult(const gui::PollResult& result) {
    // Results queued before closing can still arrive; after OnClose they are dropped, so nothing
    // is refilled or logged.
    if (m_closing) {
        return;
    }
    m_summary = result.summary;
    m_host = result.host;
    m_serviceRunning = result.serviceRunning;
    FillControllerList();
    // Only wait rounds log the count, which can be "0 controllers found."; status rounds every ten
    // seconds would flood the list.
    if (result.waitTries > 0) {
        AddMessage(Formatted(gui::kControllersFound, result.count));
    }
}

void CZymhttppciDlg::OnPipeMessage(const QString& text) {
    if (m_closing) {
        return;
    }
    // With no tray to show it, the message would be lost; the message list keeps it.
    if (!m_tray || !m_tray->IsEnabled()) {
        AddMessage(text);
        return;
    }
    // Pipe messages always show as warning balloons.
    m_tray->ShowBalloon(CTrayNot::kWarning, Text(gui::kBalloonTitle), text);
    RecordBalloon(CTrayNot::kWarning, text);
}

void CZymhttppciDlg::RecordBalloon(int kind, const QString& text) {
    m_balloons.push_back({kind, Text(gui::kBalloonTitle), text});
    // Oldest first: a 51st push drops the front, keeping the latest kBalloonHistory.
    if (m_balloons.size() > kBalloonHistory) {
        m_balloons.erase(m_balloons.begin());
    }
    WriteState();
}

void CZymhttppciDlg::OnLaunchButton() {
    const QModelIndexList selected = m_controllerList->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        QMessageBox::information(this, Text(gui::kAppTitle), Text(gui::kSelectRow));
        return;
    }
    // Only the first selected row is launched.
    LaunchRow(selected.first().row(), true);
}

void CZymhttppciDlg::LaunchRow(int row, bool fromButton) {
    // Rejects indexes m_rows does not hold, such as -1.
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return;
    }
    // The HTTPS choice is read afresh from the service's file; the host is the one from the last
    // discovery.
    const bool https = gui::ReadServiceLink(ServiceConfigPath()).https;
    const std::string url = gui::BuildLaunchUrl(https, m_host, m_rows[static_cast<size_t>(row)].launchPort);
    // An empty URL means the host was not a dotted IPv4 address, for example empty before any
    // discovery; nothing opens then.
    if (url.empty()) {
        return;
    }
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    if (fromButton) {
        // The URL comes from a 64-byte buffer, so "Launch " plus it fits in 128.
        char text[128];
        std::snprintf(text, sizeof(text), gui::kLaunch, url.c_str());
        AddMessage(Text(text));
    }
}

void CZymhttppciDlg::LaunchConfiguration() {
    std::string error;
    // A query error is shown, and then the state still decides: anything but running stops here.
    const int state = gui::QueryServiceState(gui::kServiceName, error);
    if (!error.empty()) {
        QMessageBox::critical(this, Text(gui::kErrorCaption), QString::fromStdString(error));
    }
    if (state != platform::kServiceRunning) {
        QMessageBox::information(this, Text(gui::kAppTitle), Text(gui::kNoService));
        return;
    }
    const gui::ServiceLink link = gui::ReadServiceLink(ServiceConfigPath());
    // Host and port both come from the service's file here, not from the last discovery.
    const std::string url = gui::BuildLaunchUrl(link.https, link.host, link.port);
    if (!url.empty()) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    }
}

void CZymhttppciDlg::OnAutoTray(bool checked) {
    // The choice goes into the manager's own config, which OnClose saves.
    gui::WriteAutoTray(m_ownConfig, checked);
}

void CZymhttppciDlg::OnAbout() {
    QMessageBox about(QMessageBox::NoIcon, Text(gui::kAboutTitle),
                      Text(gui::kAboutLine1) + "\n" + Text(gui::kAboutLine2), QMessageBox::Ok, this);
    about.setIconPixmap(m_options.icon.pixmap(32, 32));
    about.exec();
}

void CZymhttppciDlg::OnMinimize() {
    // Recreating the icon checks for a tray host again and shows the information balloon again.
    AddTrayIcon();
    WriteState();
    // Without a tray the window stays minimised, since nothing else would bring it back.
    if (m_tray->IsEnabled()) {
        // Hidden, not minimised: shown again later, it comes back as it was.
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
            WriteState();
        });
    }
}

void CZymhttppciDlg::OnClose() {
    // The menu, the button, reject and the window close all come here; anything but Ok leaves
    // everything running.
    if (QMessageBox::question(this, Text(gui::kAppTitle), Text(gui::kAreYouSure),
                              QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
        return;
    }
    // The service's file is only read here: writing back our copy of it could undo a
    // change the service or its pages made meanwhile.
    m_ownConfig.Save();
    // With the icon gone before the final message, the state file records the tray as off.
    m_tray.reset();
    m_statusTimer.stop();
    AddMessage(Text(gui::kStopped));
    // Set before done(0), so closeEvent accepts any close that follows, and late poll and pipe
    // results are ignored.
    m_closing = true;
    done(0);
    QCoreApplication::quit();
}

// Escape and similar keys go through reject; here they ask as Close does instead of just hiding
// the dialog.
void CZymhttppciDlg::reject() {
    OnClose();
}

void CZymhttppciDlg::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    // The close is refused first; OnClose, if confirmed, sets m_closing and ends the dialog
    // itself.
    event->ignore();
    OnClose();
}

void CZymhttppciDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Any minimise is redirected to OnMinimize, except while closing.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !m_closing) {
        OnMinimize();
    }
}

void CZymhttppciDlg::contextMenuEvent(QContextMenuEvent* event) {
    m_systemMenu->exec(event->globalPos());
}

void CZymhttppciDlg::WriteState() const {
    // With no state file set, nothing is written, so callers can call this freely.
    if (m_options.stateFile.empty()) {
        return;
    }
    auto rowsOf = [](const CListCtrlStyled* list) {
        QJsonArray rows;
        for (const QStringList& row : list->Rows()) {
            rows.append(QJsonArray::fromStringList(row));
        }
        return rows;
    };
    QJsonArray balloons;
    for (const Balloon& balloon : m_balloons) {
        // Each balloon becomes a three-element array: kind number, title, text.
        balloons.append(QJsonArray{balloon.kind, balloon.title, balloon.text});
    }
    QJsonObject state{{"title", windowTitle()},
                      {"visible", isVisible()},
                      {"tray", m_tray != nullptr && m_tray->IsEnabled()},
                      {"autoTray", m_autoTray->isChecked()},
                      {"controllers", rowsOf(m_controllerList)},
                      {"messages", rowsOf(m_messageList)},
                      {"balloons", balloons}};
    // QSaveFile replaces the target only on commit, so a reader never sees half a file; a failed
    // open skips the write.
    QSaveFile file(QString::fromStdString(m_options.stateFile));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(state).toJson());
        file.commit();
    }
}
