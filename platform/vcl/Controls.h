// TControl: a component shown as a Qt widget inside a form's client area.
#pragma once

#include "Graphics.h"
#include "platform/vcl/Classes.h"

#include <functional>
#include <string>

class QWidget;
class TForm;

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;

// Runs an event handler; an exception it throws goes to the application's
// error box instead of through the toolkit, and the loop goes on.
void CallHandler(const std::function<void()>& handler) noexcept;

class TControl : public TComponent {
  public:
    // Takes the widget. When the owner is a form the widget is placed in the
    // form's client area.
    TControl(TComponent* AOwner, QWidget* widget);
    ~TControl() override;

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    bool Enabled() const;
    void SetEnabled(bool value);
    bool Visible() const;
    void SetVisible(bool value);

    // Position in the form's order of the controls that take the focus.
    int TabOrder() const noexcept { return FTabOrder; }
    void SetTabOrder(int value) noexcept { FTabOrder = value; }
    bool TabStop() const;

    // A font of its own; without one the control uses the form's font.
    void SetFont(const TFont& font);
    bool HasOwnFont() const noexcept { return FHasOwnFont; }
    const TFont& OwnFont() const noexcept { return FFont; }

    bool Focused() const;
    void SetFocus();

    // What a screen reader calls a control that shows no text, a picture.
    void SetAccessibleName(const std::string& value);

    QWidget* Widget() const noexcept { return FWidget; }

  protected:
    // Called after the text or font changed, so that a control that sizes
    // itself to its content can do so.
    virtual void AdjustSize() {}
    // The width the form gives the control; 0 until SetBounds.
    int DesignWidth() const noexcept { return FDesignWidth; }

  private:
    QWidget* FWidget;
    TFont FFont;
    bool FHasOwnFont = false;
    int FDesignWidth = 0;
    int FTabOrder = -1;
};
