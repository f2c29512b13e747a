#include "ComCtrls.h"

#include "AccessibleRole.h"
#include "Announcement.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>

namespace {
// Lays the panels out again whenever the bar changes its size.
class StatusBarWidget : public QWidget {
  public:
    explicit StatusBarWidget(TStatusBar& bar) : FBar(bar) {}

  protected:
    void resizeEvent(QResizeEvent*) override { FBar.ArrangePanels(); }

  private:
    TStatusBar& FBar;
};

constexpr int kPanelGap = 2;
// Changes of an announced panel within this time are spoken once.
constexpr std::chrono::milliseconds kAnnounceMerge{20};

// On screen: not hidden, and its window shown by the window system.
bool OnScreen(const QWidget* widget) {
    const QWindow* window = widget->window()->windowHandle();
    return widget->isVisible() && window && window->isExposed();
}
}  // namespace

std::string TStatusPanel::Text() const {
    return FLabel->text().toStdString();
}
void TStatusPanel::SetText(const std::string& value) {
    FLabel->setText(QString::fromStdString(value));
    if (FAnnounced) FBar.PanelChanged(*this);
}

void TStatusPanel::SetWidth(int value) {
    FWidth = value;
    FBar.ArrangePanels();
}

TStatusPanel* TStatusPanels::Add() {
    auto* label = new QLabel(FBar.Widget());
    label->setTextFormat(Qt::PlainText);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setIndent(2);
    label->show();
    FItems.push_back(std::make_unique<TStatusPanel>(FBar, label));
    FBar.ArrangePanels();
    return FItems.back().get();
}

TStatusBar::TStatusBar(TComponent* AOwner)
    : TControl(AOwner, new StatusBarWidget(*this)),
      FPanels(*this),
      FAnnounce(std::make_unique<QTimer>()) {
    SetAccessibleRole(Widget(), QAccessible::StatusBar);
    FAnnounce->setSingleShot(true);
    FAnnounce->setInterval(kAnnounceMerge);
    QObject::connect(FAnnounce.get(), &QTimer::timeout, [this] { AnnounceChanges(); });
}

TStatusBar::~TStatusBar() = default;

void TStatusBar::PanelChanged(TStatusPanel& panel) {
    // Texts set while the window is off screen are not news once it shows.
    if (!OnScreen(Widget())) {
        panel.FSpoken = panel.Text();
        return;
    }
    if (!FAnnounce->isActive()) FAnnounce->start();
}

void TStatusBar::AnnounceChanges() {
    for (int i = 0; i < FPanels.Count(); ++i) {
        TStatusPanel* panel = FPanels.Items(i);
        if (!panel->Announced()) continue;
        const std::string text = panel->Text();
        if (text == panel->FSpoken) continue;
        panel->FSpoken = text;
        if (OnScreen(Widget())) AnnouncePolitely(panel->Widget(), QString::fromStdString(text));
    }
}

void TStatusBar::ArrangePanels() {
    int x = 0;
    const int height = Widget()->height();
    for (int i = 0; i < FPanels.Count(); ++i) {
        TStatusPanel* panel = FPanels.Items(i);
        const bool last = i == FPanels.Count() - 1;
        const int width = last ? std::max(Widget()->width() - x, 0) : panel->Width();
        // The gap between two panels lies inside the left one's width.
        panel->Widget()->setGeometry(x, 0, last ? width : width - kPanelGap, height);
        x += width;
    }
}
