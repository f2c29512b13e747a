// A status bar of fixed-width panels; the last panel reaches the right edge.
#pragma once

#include "Controls.h"

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QTimer;
class TStatusBar;

class TStatusPanel {
  public:
    TStatusPanel(TStatusBar& bar, QLabel* label) : FBar(bar), FLabel(label) {}
    std::string Text() const;
    void SetText(const std::string& value);
    int Width() const noexcept { return FWidth; }
    void SetWidth(int value);
    QLabel* Widget() const noexcept { return FLabel; }
    // On: a change of the text is announced to a screen reader. Meant for
    // a panel that changes with the user's actions, not at message rate.
    void SetAnnounced(bool value) noexcept { FAnnounced = value; }
    bool Announced() const noexcept { return FAnnounced; }

  private:
    friend class TStatusBar;
    TStatusBar& FBar;
    QLabel* FLabel;
    int FWidth = 50;
    bool FAnnounced = false;
    std::string FSpoken;  // the text a reader last heard or saw unannounced
};

class TStatusPanels {
  public:
    explicit TStatusPanels(TStatusBar& bar) : FBar(bar) {}
    TStatusPanel* Add();
    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    TStatusPanel* Items(int index) const {
        return FItems.at(static_cast<std::size_t>(index)).get();
    }

  private:
    TStatusBar& FBar;
    std::vector<std::unique_ptr<TStatusPanel>> FItems;
};

class TStatusBar : public TControl {
  public:
    explicit TStatusBar(TComponent* AOwner);
    ~TStatusBar() override;
    static const char* ClassName() { return "TStatusBar"; }

    TStatusPanels* Panels() noexcept { return &FPanels; }

    // Lays the panels out along the bar's width.
    void ArrangePanels();

  private:
    friend class TStatusPanel;
    // An announced panel changed: changes close together are spoken once,
    // as the last text.
    void PanelChanged(TStatusPanel& panel);
    void AnnounceChanges();

    TStatusPanels FPanels;
    std::unique_ptr<QTimer> FAnnounce;
};
