#include "ComCtrls.h"

#include <QLabel>

#include <QWidget>
#include <algorithm>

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
}  // namespace

std::string TStatusPanel::Text() const {
    return FLabel->text().toStdString();
}
void TStatusPanel::SetText(const std::string& value) {
    FLabel->setText(QString::fromStdString(value));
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
    : TControl(AOwner, new StatusBarWidget(*this)), FPanels(*this) {}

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
