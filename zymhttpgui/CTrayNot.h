// The manager's notification-area icon with its tooltip and balloons.
#pragma once

#include <QIcon>
#include <QString>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

class CTrayNot {
public:
    enum BalloonKind { kInformation = 0, kWarning = 1, kError = 2 };

    // Shows the icon at once. Without a tray host on the desktop the object does nothing.
    CTrayNot(const QIcon& icon, const QString& tooltip, QMenu* contextMenu,
             std::function<void()> onDoubleClick);
    virtual ~CTrayNot();
    CTrayNot(const CTrayNot&) = delete;
    CTrayNot& operator=(const CTrayNot&) = delete;

    bool IsEnabled() const { return m_icon != nullptr; }

    // kind 1 warning icon, 2 error icon, any other the information icon. Texts longer
    // than the tray shows are cut.
    void ShowBalloon(int kind, const QString& title, const QString& text);

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
