#include "AccessibleRole.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QStringList>
#include <QVariant>
#include <QWidget>

namespace {

constexpr char kRoleProperty[] = "kestivarAccessibleRole";

// A widget with the role it was given. A window says whether it is modal,
// and a dialog without a description of its own is described by the texts
// of its labels, in their order, so that a reader speaks what the box says.
class RoleAccessible : public QAccessibleWidget {
  public:
    explicit RoleAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::Role role() const override {
        return static_cast<QAccessible::Role>(widget()->property(kRoleProperty).toInt());
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (widget()->isWindow() && widget()->isModal()) s.modal = true;
        return s;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description && role() == QAccessible::Dialog &&
            widget()->accessibleDescription().isEmpty())
            return LabelTexts();
        return QAccessibleWidget::text(t);
    }

  private:
    QString LabelTexts() const {
        QStringList lines;
        for (const QLabel* label : widget()->findChildren<QLabel*>())
            if (!label->isHidden() && !label->text().isEmpty()) lines << label->text();
        return lines.join(QLatin1Char('\n'));
    }
};

QAccessibleInterface* RoleFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || !object->property(kRoleProperty).isValid())
        return nullptr;
    return new RoleAccessible(static_cast<QWidget*>(object));
}

}  // namespace

void SetAccessibleRole(QWidget* widget, QAccessible::Role role) {
    // Factories are asked before Qt's own, in the order they were installed.
    static const bool installed = (QAccessible::installFactory(&RoleFactory), true);
    (void)installed;
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}
