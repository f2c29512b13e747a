/*
 * Maps TControl's properties onto the Qt widget it owns and deletes, and routes exceptions from
 * event handlers to the application's error box.
 */
#include "Controls.h"

#include "Forms.h"
#include "SysUtils.h"

#include <QWidget>

void CallHandler(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        // With no application object the exception is dropped.
        if (Application) Application->ShowException(e);
    } catch (...) {
        // Exceptions not derived from std::exception are shown as a generic error.
        if (Application) Application->ShowException(Exception("Unknown error"));
    }
}

TControl::TControl(TComponent* AOwner, QWidget* widget) : TComponent(AOwner), FWidget(widget) {
    if (auto* form = dynamic_cast<TForm*>(AOwner)) {
        FWidget->setParent(form->ClientArea());
        FWidget->show();  // visible with the form
    }
}

TControl::~TControl() {
    delete FWidget;
}

int TControl::Left() const {
    return FWidget->x();
}
int TControl::Top() const {
    return FWidget->y();
}
int TControl::Width() const {
    return FWidget->width();
}
int TControl::Height() const {
    return FWidget->height();
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    // Recorded before AdjustSize runs, so a self-sizing control can read DesignWidth and change
    // the size just set.
    FDesignWidth = AWidth;
    FWidget->setGeometry(ALeft, ATop, AWidth, AHeight);
    AdjustSize();
}

bool TControl::Enabled() const {
    return FWidget->isEnabled();
}
void TControl::SetEnabled(bool value) {
    FWidget->setEnabled(value);
}
bool TControl::Visible() const {
    // The widget's own hidden flag, so a control reads as visible even while its form is not
    // shown.
    return !FWidget->isHidden();
}
void TControl::SetVisible(bool value) {
    FWidget->setVisible(value);
}

bool TControl::TabStop() const {
    // True when the focus policy includes tab focus, as TabFocus and StrongFocus do.
    return FWidget->focusPolicy() & Qt::TabFocus;
}

void TControl::SetFont(const TFont& font) {
    FFont = font;
    FHasOwnFont = true;
    FWidget->setFont(font.ToQFont());
    AdjustSize();
}

bool TControl::Focused() const {
    return FWidget->hasFocus();
}
void TControl::SetFocus() {
    FWidget->setFocus(Qt::OtherFocusReason);
}

void TControl::SetAccessibleName(const std::string& value) {
    FWidget->setAccessibleName(QString::fromStdString(value));
}
