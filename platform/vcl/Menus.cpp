/*
 * Builds a form's menu bar from a TMainMenu's items and turns stored shortcuts into key sequences.
 * Items with children become submenus, built recursively; the rest become actions whose triggered
 * signal calls the item's Click, which runs OnClick. Each item keeps its action and connection,
 * and its destructor disconnects.
 */
#include "Menus.h"

#include "Controls.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

QKeySequence ShortCutToKeySequence(TShortCut shortcut) {
    // For Alt+F4, 0x8073, the key code 0x73 gives Key_F1 + 3, F4, and scAlt adds Alt.
    const int vk = shortcut & 0xFF;
    int key = 0;
    if (vk >= 0x70 && vk <= 0x87)
        key = Qt::Key_F1 + (vk - 0x70);  // F1 .. F24
    else if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        key = vk;
    else if (vk == 0x2E)
        key = Qt::Key_Delete;
    else if (vk == 0x2D)
        key = Qt::Key_Insert;
    else if (vk == 0x0D)
        key = Qt::Key_Return;
    else if (vk == 0x1B)
        key = Qt::Key_Escape;
    // An unknown key drops its modifiers too.
    if (key == 0) return {};
    int mods = 0;
    if (shortcut & scShift) mods |= Qt::SHIFT;
    if (shortcut & scCtrl) mods |= Qt::CTRL;
    if (shortcut & scAlt) mods |= Qt::ALT;
    return QKeySequence(key | mods);
}

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

TMenuItem::~TMenuItem() {
    // The connection's lambda holds a reference to this item.
    QObject::disconnect(FConnection);
}

void TMenuItem::Click() {
    if (FOnClick.Assigned()) CallHandler([this] { FOnClick(this); });
}

// Makes the item's action in `container`: a submenu when it has items.
QAction* TMainMenu::Build(QWidget* container, TMenuItem& item) {
    QAction* action;
    if (item.Count() > 0) {
        auto* menu = new QMenu(QString::fromStdString(item.Caption()), container);
        // An item with children gets no shortcut and no connection: choosing it opens its submenu.
        for (TMenuItem* child : item.FItems) Build(menu, *child);
        action = menu->menuAction();
    } else {
        action = new QAction(QString::fromStdString(item.Caption()), container);
        action->setShortcut(ShortCutToKeySequence(item.ShortCut()));
        item.FConnection = QObject::connect(action, &QAction::triggered, [&item] { item.Click(); });
    }
    container->addAction(action);
    item.FAction = action;
    return action;
}

QMenuBar* TMainMenu::CreateMenuBar(QWidget* window) {
    // The bar belongs to the window and goes with it or when SetMenu replaces it.
    auto* bar = new QMenuBar(window);
    for (TMenuItem* item : FItems) Build(bar, *item);
    return bar;
}
