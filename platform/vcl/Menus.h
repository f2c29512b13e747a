// The main menu and its items, with shortcuts in the stored form.
#pragma once

#include "platform/vcl/Classes.h"

#include <QMetaObject>
#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QKeySequence;
class QMenuBar;
class QWidget;

// A key with its modifiers: the key code in the low byte, Shift 0x2000,
// Ctrl 0x4000, Alt 0x8000. Alt+F4 is 0x8073.
using TShortCut = std::uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;

// The key sequence of a shortcut; empty for 0 and for keys it does not know.
QKeySequence ShortCutToKeySequence(TShortCut shortcut);

class TMenuItem : public TComponent {
  public:
    explicit TMenuItem(TComponent* AOwner);
    ~TMenuItem() override;
    static const char* ClassName() { return "TMenuItem"; }

    std::string Caption() const { return FCaption; }
    void SetCaption(std::string value) { FCaption = std::move(value); }
    TShortCut ShortCut() const noexcept { return FShortCut; }
    void SetShortCut(TShortCut value) noexcept { FShortCut = value; }
    void SetOnClick(TNotifyEvent e) noexcept { FOnClick = e; }

    // Puts an item into this item's submenu.
    void Add(TMenuItem* item) { FItems.push_back(item); }
    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    TMenuItem* Items(int index) const { return FItems.at(static_cast<std::size_t>(index)); }

    // Runs the item as choosing it does.
    void Click();
    // The toolkit's action, once the menu is shown in a form.
    QAction* Action() const noexcept { return FAction; }

  private:
    friend class TMainMenu;
    TNotifyEvent FOnClick;
    std::string FCaption;
    TShortCut FShortCut = 0;
    std::vector<TMenuItem*> FItems;
    QAction* FAction = nullptr;
    QMetaObject::Connection FConnection;
};

class TMainMenu : public TComponent {
  public:
    explicit TMainMenu(TComponent* AOwner) : TComponent(AOwner) {}
    static const char* ClassName() { return "TMainMenu"; }

    void Add(TMenuItem* item) { FItems.push_back(item); }
    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    TMenuItem* Items(int index) const { return FItems.at(static_cast<std::size_t>(index)); }

    // Makes the menu bar of a form's window from the items.
    QMenuBar* CreateMenuBar(QWidget* window);

  private:
    static QAction* Build(QWidget* container, TMenuItem& item);
    std::vector<TMenuItem*> FItems;
};
