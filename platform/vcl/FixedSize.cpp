#include "FixedSize.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// How long the largest size stays lifted when the compositor has not
// maximised the window: it answers a request in well under a second, and the
// answer can follow a configure that was on its way before the request.
constexpr int kSettleMs = 3000;

class FixedSizeHold : public QObject {
  public:
    FixedSizeHold(QWidget* widget, QWindow* window)
        : QObject(window), FWidget(widget), FWindow(window) {
        setObjectName(QStringLiteral("kestivar-fixed-size-hold"));
        FSettle.setSingleShot(true);
        FSettle.setInterval(kSettleMs);
        connect(&FSettle, &QTimer::timeout, this, &FixedSizeHold::Settled);
        connect(window, &QWindow::windowStateChanged, this, &FixedSizeHold::StateChanged);
        connect(window, &QWindow::widthChanged, this, &FixedSizeHold::TakeSizeBack);
        connect(window, &QWindow::heightChanged, this, &FixedSizeHold::TakeSizeBack);
        widget->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Closed before it was back: shown again, it opens at its fixed size
        // and not maximised.
        if (watched == FWidget && event->type() == QEvent::Hide && Lifted()) {
            if (Maximised())
                FWindow->setWindowStates(FWindow->windowStates() & ~Qt::WindowMaximized);
            Hold();
        }
        // The first frame at the compositor's size is being painted. It is
        // committed once the paint is over, and a request to restore made
        // before that gets no answer: the compositor compares it with the
        // state last committed.
        if (watched == FWidget && event->type() == QEvent::Paint && FRestoreDue && Maximised() &&
            Larger()) {
            FRestoreDue = false;
            FWasLarger = true;
            QTimer::singleShot(0, this, [this] {
                if (Maximised())
                    FWindow->setWindowStates(FWindow->windowStates() & ~Qt::WindowMaximized);
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool Lifted() const { return FHeld.isValid(); }
    bool Maximised() const { return FWindow->windowStates() & Qt::WindowMaximized; }
    bool Larger() const {
        return FWindow->width() > FHeld.width() || FWindow->height() > FHeld.height();
    }

    // Maximised, as asked for by the title bar's button (at once, before the
    // compositor has answered) or as the compositor configures it.
    void StateChanged(Qt::WindowState state) {
        if (state != Qt::WindowMaximized) {
            TakeSizeBack();
            return;
        }
        if (FWidget->minimumSize() != FWidget->maximumSize()) return;
        // Closed while maximised, a window can still be told so afterwards
        // (Qt delivers the state of the last configure late), and shown
        // again it would open maximised: a hidden one drops the state.
        if (!FWindow->isVisible()) {
            FWindow->setWindowStates(FWindow->windowStates() & ~Qt::WindowMaximized);
            return;
        }
        if (!Lifted()) {
            FHeld = FWindow->maximumSize();
            FWasLarger = false;
            FWindow->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        }
        FRestoreDue = true;
        FSettle.start();
    }

    // Back from the compositor's size to one that fits: the fixed size holds
    // again. A configure without the maximised state that comes before any
    // at that size is not the answer and changes nothing.
    void TakeSizeBack() {
        if (!Lifted() || !FWasLarger || Maximised() || Larger()) return;
        Hold();
    }

    // The compositor did not maximise the window: it keeps its size.
    void Settled() {
        if (!Lifted() || FWasLarger || Larger()) return;
        if (Maximised()) FWindow->setWindowStates(FWindow->windowStates() & ~Qt::WindowMaximized);
        Hold();
    }

    void Hold() {
        FWindow->setMaximumSize(FHeld);
        FHeld = QSize();
        FRestoreDue = false;
        FWasLarger = false;
        FSettle.stop();
    }

    QWidget* FWidget;
    QWindow* FWindow;
    QSize FHeld;               // the largest size, while it is lifted
    bool FRestoreDue = false;  // maximised on request, not yet asked back
    bool FWasLarger = false;   // shown at the compositor's size since lifted
    QTimer FSettle;
};

}  // namespace

void HoldFixedSize(QWidget* window) {
    QWindow* handle = window ? window->windowHandle() : nullptr;
    if (!handle || !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
    if (handle->findChild<FixedSizeHold*>(QString(), Qt::FindDirectChildrenOnly)) return;
    new FixedSizeHold(window, handle);
}
