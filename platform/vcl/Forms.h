// TForm, a window with create, show and close events and modal showing, and
// TApplication, which owns the forms and runs the message loop.
#pragma once

#include "Controls.h"
#include "Graphics.h"

#include <exception>
#include <memory>
#include <string>

class QApplication;
class QObject;
class QSocketNotifier;
class QEventLoop;
class QMenuBar;
class QWidget;
class TMainMenu;
class TButton;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = TMethod<TObject* /*Sender*/, TCloseAction& /*Action*/>;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = unsigned;
enum TPosition { poDesigned, poDefault, poScreenCenter, poDesktopCenter };

class TForm : public TComponent {
  public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    std::string Caption() const;
    void SetCaption(const std::string& value);
    // The designed place, used only with poDesigned.
    void SetLeft(int value) noexcept { FLeft = value; }
    void SetTop(int value) noexcept { FTop = value; }
    // The size of the area below the menu bar that holds the controls.
    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientWidth(int value);
    void SetClientHeight(int value);
    TFormBorderStyle BorderStyle() const noexcept { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle value);
    TBorderIcons BorderIcons() const noexcept { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons value);
    TPosition Position() const noexcept { return FPosition; }
    void SetPosition(TPosition value) noexcept { FPosition = value; }
    void SetColor(TColor value);
    // The font of the form and of every control without a font of its own.
    void SetFont(const TFont& font);
    TMainMenu* Menu() const noexcept { return FMenu; }
    void SetMenu(TMainMenu* menu);

    // Runs once the form and all its components exist.
    void SetOnCreate(TNotifyEvent e) noexcept { FOnCreate = e; }
    // Runs just before the form becomes visible.
    void SetOnShow(TNotifyEvent e) noexcept { FOnShow = e; }
    // Runs on a close request: the close box, the system menu's Close, or a
    // request to quit the whole application.
    void SetOnClose(TCloseEvent e) noexcept { FOnClose = e; }

    void Show();
    void Hide();
    // Asks the form to close, as the close box does.
    void Close();
    bool Visible() const;
    // Shows the form, disables the other windows, and returns once the form
    // is closed or its ModalResult set.
    TModalResult ShowModal();
    TModalResult ModalResult() const noexcept { return FModalResult; }
    void SetModalResult(TModalResult value);

    // The form's creation is complete: orders the focus by TabOrder, then
    // runs OnCreate. Called by TApplication::CreateForm.
    void AfterConstruction();

    QWidget* Window() const noexcept { return FWindow.get(); }
    QWidget* ClientArea() const noexcept { return FClient; }
    QMenuBar* MenuBar() const noexcept { return FMenuBar; }

  private:
    friend class FormWindow;
    void DoShow();
    // True when the close goes ahead.
    bool DoClose();
    bool HandleKey(int key);
    void ApplyWindowFlags();
    void TieToMainForm();
    void PlaceWindow();
    TButton* FindButton(bool isDefault) const;

    std::unique_ptr<QWidget> FWindow;
    QWidget* FClient;
    QMenuBar* FMenuBar = nullptr;
    TMainMenu* FMenu = nullptr;
    TFormBorderStyle FBorderStyle = bsSizeable;
    TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
    TPosition FPosition = poDesigned;
    int FLeft = 0;
    int FTop = 0;
    TNotifyEvent FOnCreate;
    TNotifyEvent FOnShow;
    TCloseEvent FOnClose;
    TModalResult FModalResult = mrNone;
    QEventLoop* FModalLoop = nullptr;
};

class TApplication : public TComponent {
  public:
    // Sets the global Application. The arguments must outlive the object.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Connects to the display. Without one, says so, shows how to run under
    // Xvfb, and ends the program with exit code 1.
    void Initialize();
    std::string Title() const { return FTitle; }
    void SetTitle(std::string value) { FTitle = std::move(value); }
    void SetIcon(const TIcon& icon);

    // Creates a form owned by the application; the first one is the main form.
    template <class T>
    void CreateForm(T*& Reference) {
        Reference = new T(this);
        if (!FMainForm) FMainForm = Reference;
        Reference->AfterConstruction();
    }
    TForm* MainForm() const noexcept { return FMainForm; }

    // Whether Run shows the main form first (true unless set otherwise).
    void SetShowMainForm(bool value) noexcept { FShowMainForm = value; }
    // Shows the main form and runs the message loop until Terminate.
    void Run();
    // Ends the message loop; closes no window.
    void Terminate();
    bool Terminated() const noexcept { return FTerminated; }
    void ProcessMessages();
    // The standard error box with the exception's message.
    void ShowException(const std::exception& E);

  private:
    int& FArgc;
    char** FArgv;
    std::unique_ptr<QApplication> FQApp;            // null when one existed before
    std::unique_ptr<QObject> FContext;              // ends our connections with us
    std::unique_ptr<QSocketNotifier> FQueuedCalls;  // runs calls posted from other threads
    std::string FTitle;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
    bool FShowMainForm = true;
};

extern TApplication* Application;
