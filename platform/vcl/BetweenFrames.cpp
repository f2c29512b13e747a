#include "BetweenFrames.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

constexpr int kFrameWaitMs = 100;

// Hides the widget at the first update its window is delivered with no frame
// of it on its way. Qt delivers an update once the compositor has answered
// the last frame; one delivered late, after a frame painted meanwhile (an
// expose paints at once), is passed over and asked for again.
class HideAtUpdate : public QObject {
  public:
    HideAtUpdate(QWidget* widget, QWindow* handle) : FWidget(widget), FHandle(handle) {}

    void HideNow() {
        if (FDone) return;
        FDone = true;
        if (FWidget) FWidget->hide();
    }
    bool Done() const { return FDone; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (FDone) return false;
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == FWidget) {
            FPainted = true;
        } else if (event->type() == QEvent::UpdateRequest && watched == FHandle) {
            if (!FPainted) {
                // The update goes on to a hidden window, which paints nothing.
                HideNow();
                return false;
            }
            // Not painted now: the next one comes after this frame's answer.
            FPainted = false;
            FHandle->requestUpdate();
            return true;
        }
        return false;
    }

  private:
    QPointer<QWidget> FWidget;  // gone with its form, the wait ends
    QPointer<QWindow> FHandle;
    bool FPainted = false;  // a frame of the window since the wait began
    bool FDone = false;
};

}  // namespace

void HideBetweenFrames(QWidget* window) {
    if (!window) return;
    QPointer<QWindow> handle = window->windowHandle();
    if (!handle || !window->isVisible() ||
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        window->hide();
        return;
    }
    HideAtUpdate hider(window, handle);
    // Paints reach the window's widgets, its children's too: watched from
    // the application for the short wait.
    QCoreApplication::instance()->installEventFilter(&hider);
    QTimer::singleShot(kFrameWaitMs, &hider, [&hider] { hider.HideNow(); });
    handle->requestUpdate();
    // Events handled here, not by an event loop of its own: that would not
    // run once the application is ending, as it is when the main form closes.
    while (!hider.Done() && handle)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                        QEventLoop::ExcludeUserInputEvents);
    hider.HideNow();
    QCoreApplication::instance()->removeEventFilter(&hider);
}
