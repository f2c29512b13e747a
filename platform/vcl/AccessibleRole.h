// The role a reader is told for a widget whose class alone does not say what
// it is: a form's window is a frame or a dialog, a panel row a status bar.
#pragma once

#include <QAccessible>

class QWidget;

// May be called again to change the role; readers see the newest one.
void SetAccessibleRole(QWidget* widget, QAccessible::Role role);
