// Labels, push buttons and drop-down lists.
#pragma once

#include "Controls.h"

#include <string>

class QComboBox;
class QLabel;
class QPushButton;

// A text with an access key: "&In" underlines the I, and Alt+I moves the
// focus to the focus control.
class TLabel : public TControl {
  public:
    explicit TLabel(TComponent* AOwner);
    static const char* ClassName() { return "TLabel"; }

    std::string Caption() const;
    void SetCaption(const std::string& value);
    void SetFocusControl(TControl* control);
    TControl* FocusControl() const noexcept { return FFocusControl; }
    // On by default: the label is as wide and high as its text.
    void SetAutoSize(bool value);

  protected:
    void AdjustSize() override;

  private:
    QLabel* Label() const;
    TControl* FFocusControl = nullptr;
    bool FAutoSize = true;
};

class TButton : public TControl {
  public:
    explicit TButton(TComponent* AOwner);
    static const char* ClassName() { return "TButton"; }

    std::string Caption() const;
    void SetCaption(const std::string& value);
    void SetOnClick(TNotifyEvent e) noexcept { FOnClick = e; }
    // Pressing the button sets its form's modal result to this, when not mrNone.
    void SetModalResult(TModalResult value) noexcept { FModalResult = value; }
    TModalResult ModalResult() const noexcept { return FModalResult; }
    // Enter presses the default button, Escape the cancel button.
    void SetDefault(bool value);
    bool Default() const noexcept { return FDefault; }
    void SetCancel(bool value) noexcept { FCancel = value; }
    bool Cancel() const noexcept { return FCancel; }
    // Presses the button as a click does; nothing when it is disabled.
    void Click();

  private:
    QPushButton* Button() const;
    void Clicked();

    TNotifyEvent FOnClick;
    TModalResult FModalResult = mrNone;
    bool FDefault = false;
    bool FCancel = false;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };

class TComboBox;

// The entries of a list.
class TComboBoxItems {
  public:
    explicit TComboBoxItems(QComboBox* box) : FBox(box) {}
    // Stops repainting until the matching EndUpdate.
    void BeginUpdate();
    void EndUpdate();
    void Clear();
    void Add(const std::string& text);
    int Count() const;
    std::string Strings(int index) const;

  private:
    QComboBox* FBox;
    int FUpdateCount = 0;
};

// A drop-down list; in the csDropDownList style the user can only pick one of
// its entries.
class TComboBox : public TControl {
  public:
    explicit TComboBox(TComponent* AOwner);
    static const char* ClassName() { return "TComboBox"; }

    void SetStyle(TComboBoxStyle value);
    TComboBoxStyle Style() const noexcept { return FStyle; }
    void SetItemHeight(int value) noexcept { FItemHeight = value; }
    int ItemHeight() const noexcept { return FItemHeight; }
    TComboBoxItems* Items() noexcept { return &FItems; }
    // -1 when no entry is selected. Selecting an index outside the list
    // leaves no entry selected.
    int ItemIndex() const;
    void SetItemIndex(int value);
    // Raised when the user picks an entry, not when ItemIndex is set.
    void SetOnChange(TNotifyEvent e) noexcept { FOnChange = e; }

  private:
    QComboBox* Box() const;

    TComboBoxStyle FStyle = csDropDown;
    int FItemHeight = 16;
    TComboBoxItems FItems;
    TNotifyEvent FOnChange;
};
