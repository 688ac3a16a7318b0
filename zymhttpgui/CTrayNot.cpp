/*
 * Wraps a Qt tray icon. The constructor shows it with its tooltip, menu and double-click handler,
 * ShowBalloon posts notifications through it, and the destructor hides it.
 */
#include "CTrayNot.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "GuiTexts.h"
#include "ManagerRows.h"

CTrayNot::CTrayNot(const QIcon& icon, const QString& tooltip, QMenu* contextMenu,
                   std::function<void()> onDoubleClick) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray the icon stays null, and ShowBalloon and the destructor then do nothing.
        return;
    }
    m_icon = std::make_unique<QSystemTrayIcon>(icon);
    m_icon->setToolTip(tooltip);
    m_icon->setContextMenu(contextMenu);
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated,
                     [onDoubleClick = std::move(onDoubleClick)](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::DoubleClick) {
                             onDoubleClick();
                         }
                     });
    m_icon->show();
}

CTrayNot::~CTrayNot() {
    if (m_icon) {
        m_icon->hide();
    }
}

void CTrayNot::ShowBalloon(int kind, const QString& title, const QString& text) {
    if (!m_icon) {
        return;
    }
    // Any kind other than kWarning or kError shows as Information.
    const QSystemTrayIcon::MessageIcon icon = kind == kWarning ? QSystemTrayIcon::Warning
                                              : kind == kError ? QSystemTrayIcon::Critical
                                                               : QSystemTrayIcon::Information;
    // Only the text is limited before showing; the title is passed as it is.
    const std::string cut = gui::CutToCharacters(text.toStdString(), gui::kBalloonTextLimit);
    m_icon->showMessage(title, QString::fromStdString(cut), icon);
}
