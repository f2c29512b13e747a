#include "Announcement.h"

#include <QAccessible>
#include <QString>
#include <QWidget>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)

void AnnouncePolitely(QWidget* source, const QString& text) {
    if (!QAccessible::isActive()) return;
    QAccessibleAnnouncementEvent event(source, text);
    event.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&event);
}

#else

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

// Qt before 6.8 has no announcement event. Its AT-SPI bridge talks on the
// accessibility bus through the connection named "a11y" and calls an object
// by its unique id; the announcement goes out on that connection, from the
// object Qt exports for the source, as AT-SPI's Announcement signal.
void AnnouncePolitely(QWidget* source, const QString& text) {
    if (!source || !QAccessible::isActive()) return;
    const QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected()) return;
    QAccessibleInterface* object = QAccessible::queryAccessibleInterface(source);
    if (!object) return;
    constexpr int kPolite = 1;  // AT-SPI's live setting "polite"
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/") +
                         QString::number(QAccessible::uniqueId(object));
    QDBusMessage signal = QDBusMessage::createSignal(
        path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("Announcement"));
    signal << QString() << kPolite << 0 << QVariant::fromValue(QDBusVariant(text)) << QVariantMap();
    bus.send(signal);
}

#endif
