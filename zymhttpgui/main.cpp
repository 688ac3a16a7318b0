// ZymHttpSrvGUI: the desktop tray manager of the HTTP proxy service.
#include <QApplication>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <cstring>

#include "CConfigFile.h"
#include "CZymhttppciDlg.h"
#include "GuiTexts.h"
#include "PlatformPaths.h"
#include "SingleInstance.h"

namespace {

// The icon the program carries: a blue tile with a white Z.
QIcon BuiltInIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1F, 0x5F, 0xA8));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(1, 1, 30, 30, 6, 6);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(22);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, "Z");
    return QIcon(pixmap);
}

const char* const kUsage = "Usage: ZymHttpSrvGUI [--show] [Qt options such as -platform NAME]\n";
const char* const kHelp =
    "\n"
    "The desktop tray manager of ZymHttpProxyService: lists the service and its controllers,\n"
    "opens their pages and shows the service's messages. It reads the service's settings\n"
    "beside itself, or in /etc/zymhttpsrv with ZYM_LAYOUT=fhs, and meets the service in\n"
    "ZYM_IPC_DIR (default /tmp/zym-ipc, with ZYM_LAYOUT=fhs /run/zymhttpsrv).\n"
    "\n"
    "  --show       keep the dialog on the desktop after the start (else only the tray icon)\n"
    "  -h, --help   print this help and exit\n"
    "\n"
    "Exit status: 0 closed, 1 another manager runs already, 2 wrong usage.\n";

bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

class CZymhttppciApp {
public:
    int Run(int argc, char** argv);

private:
    // logo.ico from the data directory when it loads, else the built-in icon.
    void LoadIcon(const std::string& dataDirectory);

    QIcon m_icon;
};

void CZymhttppciApp::LoadIcon(const std::string& dataDirectory) {
    QPixmap logo;
    if (logo.load(QString::fromStdString(dataDirectory + gui::kLogoFile))) {
        m_icon = QIcon(logo);
    } else {
        m_icon = BuiltInIcon();
    }
}

int CZymhttppciApp::Run(int argc, char** argv) {
    QApplication application(argc, argv);
    // The dialog is hidden most of the time; the program ends through "Close" only.
    QApplication::setQuitOnLastWindowClosed(false);

    // Qt has taken its own options out of argv by now; what is left must be ours.
    CZymhttppciDlg::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--show") == 0) {
            options.keepShown = true;
        } else {
            std::fprintf(stderr, "%s: unknown option '%s'\n%sTry '%s --help' for more information.\n",
                         gui::kAppTitle, argv[i], kUsage, gui::kAppTitle);
            return 2;
        }
    }

    gui::CSingleInstance instance;
    if (instance.Acquire(gui::kInstanceName) == gui::CSingleInstance::kHeldElsewhere) {
        std::fprintf(stderr, "%s\n", gui::kOneInstance);
        QMessageBox::warning(nullptr, gui::kAppTitle, gui::kOneInstance);
        return 1;
    }

    options.stateFile = platform::GetEnvironment("ZYM_GUI_STATE_FILE");
    // The service's layout: its settings file, and where this user's own files go.
    platform::FileLayout layout;
    if (!platform::GetFileLayout(layout)) {
        std::fprintf(stderr, "%s: ZYM_LAYOUT=%s is not a file layout (known: fhs, or unset)\n",
                     gui::kAppTitle, platform::GetEnvironment("ZYM_LAYOUT").c_str());
        return 1;
    }
    options.serviceConfigDirectory = layout.configDirectory;
    options.ownDirectory = layout.userDirectory;
    // Its own files may be the first in a fresh per-user folder; a failure shows when they are written.
    (void)platform::MakeDirectories(options.ownDirectory, 0700);
    // The manager names every file it opens by its full path, so a failure here changes
    // nothing it reads or writes.
    (void)platform::SetCurrentDirectory(options.ownDirectory);
    LoadIcon(layout.dataDirectory);
    options.icon = m_icon;
    QApplication::setWindowIcon(m_icon);

    CConfigFile ownConfig;
    ownConfig.SetPath(options.ownDirectory + gui::kOwnConfigFile);

    CZymhttppciDlg dialog(options, ownConfig);
    dialog.show();
    dialog.Initialise();
    return QApplication::exec();
}

int main(int argc, char** argv) {
    // Before Qt starts, so the help needs no desktop.
    if (AsksForHelp(argc, argv)) {
        std::printf("%s%s", kUsage, kHelp);
        return 0;
    }
    CZymhttppciApp app;
    return app.Run(argc, argv);
}
