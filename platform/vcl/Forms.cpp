/*
 * Gives each form a toolkit window whose vertical layout holds an optional menu bar above a client
 * widget, and passes that window's show, close and unmodified key events back to the form. A show
 * from the program runs DoShow, which holds the fixed size, ties the form to the main form, places
 * it and runs OnShow. ShowModal runs a nested event loop kept in FModalLoop; Hide, DoClose and
 * SetModalResult end it from there. TApplication connects to the display while holding back the
 * toolkit's messages, owns the forms, and ends its loop when the main form closes.
 */
#include "Forms.h"

#include "AccessibleRole.h"
#include "BetweenFrames.h"
#include "FixedSize.h"
#include "Menus.h"
#include "QueuedCallsWake.h"
#include "StdCtrls.h"
#include "SysUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSessionManager>
#include <QShowEvent>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Set by the TApplication constructor; its destructor clears it only while it still points at that
// object.
TApplication* Application = nullptr;

// The toolkit's window of a form: passes show, close and key events on.
class FormWindow : public QWidget {
  public:
    explicit FormWindow(TForm& form) : FForm(form) {}

  protected:
    void showEvent(QShowEvent* e) override {
        // Only non-spontaneous show events, which come from the program's own show calls, run
        // DoShow; those the window system sends do not.
        if (!e->spontaneous()) FForm.DoShow();
        QWidget::showEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        // A close asked for again while the window waits to be hidden.
        if (FHiding || !FForm.DoClose()) {
            e->ignore();
            return;
        }
        // FHiding stays set while HideBetweenFrames runs, so a second close arriving then does not
        // run DoClose and OnClose again.
        FHiding = true;
        HideBetweenFrames(this);
        FHiding = false;
        e->accept();
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Keypad Enter carries the keypad modifier and still counts; Ctrl+Enter or Shift+Escape go
        // to the widget's default handling, as do keys HandleKey clicks no button for.
        if (e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier)
            if (FForm.HandleKey(e->key())) return;
        QWidget::keyPressEvent(e);
    }

  private:
    // The form owns this window through FWindow and destroys it, so the reference lives as long as
    // the window.
    TForm& FForm;
    bool FHiding = false;
};

// --- TForm ---

TForm::TForm(TComponent* AOwner)
    : TComponent(AOwner), FWindow(std::make_unique<FormWindow>(*this)), FClient(new QWidget) {
    // Margins and spacing are zero, so the window's size is the client area plus the menu bar set
    // later through setMenuBar.
    auto* layout = new QVBoxLayout(FWindow.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FClient);
    // The starting client size; SetClientWidth and SetClientHeight replace one dimension each.
    FClient->setFixedSize(320, 240);
    SetFont(TFont{});
    // Runs after the layout exists, because ApplyWindowFlags sets the layout's size constraint.
    ApplyWindowFlags();
}

TForm::~TForm() {
    // The controls' widgets live in the window: they go first.
    DestroyComponents();
    // Destroying the window also deletes the client area and the menu bar, which are its children.
    FWindow.reset();
}

std::string TForm::Caption() const {
    return FWindow->windowTitle().toStdString();
}
void TForm::SetCaption(const std::string& value) {
    FWindow->setWindowTitle(QString::fromStdString(value));
}

int TForm::ClientWidth() const {
    return FClient->width();
}
int TForm::ClientHeight() const {
    return FClient->height();
}
// setFixedWidth fixes both the smallest and the largest width, which a fixed layout passes on to
// the window.
void TForm::SetClientWidth(int value) {
    FClient->setFixedWidth(value);
}
void TForm::SetClientHeight(int value) {
    FClient->setFixedHeight(value);
}

void TForm::SetBorderStyle(TFormBorderStyle value) {
    FBorderStyle = value;
    ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons value) {
    FBorderIcons = value;
    ApplyWindowFlags();
}

void TForm::ApplyWindowFlags() {
    // bsNone, bsSingle, bsDialog and bsToolWindow are fixed; only bsSizeable and bsSizeToolWin can
    // be resized.
    const bool fixed = FBorderStyle != bsSizeable && FBorderStyle != bsSizeToolWin;
    // Only bsDialog gets the dialog type; the tool window styles are plain windows.
    Qt::WindowFlags flags = FBorderStyle == bsDialog ? Qt::Dialog : Qt::Window;
    if (FBorderStyle == bsNone) {
        flags |= Qt::FramelessWindowHint;
    } else {
        // The customize hint drops the default title bar buttons, so only those added below
        // appear.
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        // The system menu brings the close box with it.
        if (FBorderIcons & biSystemMenu)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        // A dialog gets no minimise or maximise button whatever FBorderIcons holds; biHelp adds
        // nothing.
        if (FBorderStyle != bsDialog) {
            if (FBorderIcons & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
            if (FBorderIcons & biMaximize) flags |= Qt::WindowMaximizeButtonHint;
        }
        if (fixed) flags |= Qt::MSWindowsFixedSizeDialogHint;
    }
    FWindow->setWindowFlags(flags);
    SetAccessibleRole(FWindow.get(),
                      FBorderStyle == bsDialog ? QAccessible::Dialog : QAccessible::Window);
    // With SetFixedSize the window takes the layout's size hint, client plus menu bar, as both
    // smallest and largest size, which is the state HoldFixedSize acts on.
    FWindow->layout()->setSizeConstraint(fixed ? QLayout::SetFixedSize
                                               : QLayout::SetDefaultConstraint);
}

void TForm::SetColor(TColor value) {
    QPalette palette = FWindow->palette();
    const QPalette system = QApplication::palette();
    // Any colour but clBtnFace, clWindow and clWindowText alike, gives the palette's Base colour.
    palette.setColor(QPalette::Window, value == clBtnFace ? system.color(QPalette::Button)
                                                          : system.color(QPalette::Base));
    FWindow->setPalette(palette);
    // Without auto fill the window would not paint its Window colour.
    FWindow->setAutoFillBackground(true);
}

void TForm::SetFont(const TFont& font) {
    // The menu bar keeps the desktop's menu font.
    FClient->setFont(font.ToQFont());
}

void TForm::SetMenu(TMainMenu* menu) {
    FMenu = menu;
    // Each call builds a new bar from the menu's current items; a null menu leaves the window
    // without one.
    delete FMenuBar;
    FMenuBar = menu ? menu->CreateMenuBar(FWindow.get()) : nullptr;
    FWindow->layout()->setMenuBar(FMenuBar);
}

void TForm::Show() {
    FWindow->show();
}

void TForm::Hide() {
    HideBetweenFrames(FWindow.get());
    // Hide ends a running ShowModal, with mrCancel unless a result is already set.
    if (FModalLoop) {
        if (FModalResult == mrNone) FModalResult = mrCancel;
        FModalLoop->exit();
    }
}

void TForm::Close() {
    FWindow->close();
}
bool TForm::Visible() const {
    return FWindow->isVisible();
}

TModalResult TForm::ShowModal() {
    // The modal loop must begin with the form's own show.
    if (FModalLoop || Visible()) throw Exception("Cannot make a visible window modal");
    FModalResult = mrNone;
    FWindow->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    FModalLoop = &loop;
    Show();
    // OnShow may close the form or set a result while Show runs; an exit asked for before exec
    // does not end the loop, so it runs only while the form is open with no result.
    if (FWindow->isVisible() && FModalResult == mrNone) loop.exec(QEventLoop::DialogExec);
    // Cleared first so a later Hide or close no longer touches the finished loop; the window is
    // hidden whatever ended it, and a later Show is not modal.
    FModalLoop = nullptr;
    HideBetweenFrames(FWindow.get());
    FWindow->setWindowModality(Qt::NonModal);
    return FModalResult;
}

void TForm::SetModalResult(TModalResult value) {
    FModalResult = value;
    // Closing goes through OnClose, which may refuse with caNone; DoClose then resets the result
    // to mrNone and the loop keeps running.
    if (FModalLoop && value != mrNone) Close();
}

void TForm::AfterConstruction() {
    std::vector<TControl*> order;
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* c = dynamic_cast<TControl*>(Components(i));
            c && c->TabStop() && c->TabOrder() >= 0)
            order.push_back(c);
    // The stable sort keeps component order among equal TabOrder values: TabOrder 2, 0, 1 chains
    // the second control, then the third, then the first. Controls left out keep the toolkit's
    // default place.
    std::stable_sort(order.begin(), order.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->Widget(), order[i]->Widget());
    // An exception here escapes to whoever creates the form.
    if (FOnCreate.Assigned()) FOnCreate(this);
}

void TForm::PlaceWindow() {
    // poDefault returns below without moving, leaving the place to the window system.
    if (FPosition == poDesigned) {
        FWindow->move(FLeft, FTop);
        return;
    }
    if (FPosition != poScreenCenter && FPosition != poDesktopCenter) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // Desktop centre uses the available area of the whole virtual desktop, screen centre that of
    // the primary screen.
    const QRect area = FPosition == poDesktopCenter ? screen->availableVirtualGeometry()
                                                    : screen->availableGeometry();
    // Activating the layout gives the window its fixed size before it is measured. For an area at
    // 0,0 of 1920 by 1040 and a window of 320 by 260, it goes to 800, 390.
    FWindow->layout()->activate();
    const QSize size = FWindow->size();
    FWindow->move(area.x() + (area.width() - size.width()) / 2,
                  area.y() + (area.height() - size.height()) / 2);
}

void TForm::TieToMainForm() {
    // The window system keeps another form above the main one and gives the
    // main one no keys while a modal form is open: on X11 through
    // WM_TRANSIENT_FOR, on Wayland through the toplevel's parent.
    TForm* main = Application ? Application->MainForm() : nullptr;
    QWindow* window = FWindow->windowHandle();
    if (!main || main == this || !window) return;
    // Set on every show: a hidden main form is no parent, and the tie is cleared.
    window->setTransientParent(main->Visible() ? main->Window()->windowHandle() : nullptr);
}

void TForm::DoShow() {
    // From the show event, the window handle that HoldFixedSize and TieToMainForm need exists;
    // OnShow runs last, after placing.
    HoldFixedSize(FWindow.get());
    TieToMainForm();
    PlaceWindow();
    if (FOnShow.Assigned()) CallHandler([this] { FOnShow(this); });
}

bool TForm::DoClose() {
    TCloseAction action = caHide;
    if (FOnClose.Assigned()) CallHandler([&] { FOnClose(this, action); });
    // Only caNone stops the close; caFree and caMinimize act as caHide.
    if (action == caNone) {
        // A refusal while modal clears a result SetModalResult set, so ModalResult reads mrNone
        // again.
        if (FModalLoop) FModalResult = mrNone;
        return false;
    }
    if (FModalLoop) {
        if (FModalResult == mrNone) FModalResult = mrCancel;
        FModalLoop->exit();
    }
    // Closing the main form ends the message loop; the other forms stay open.
    if (Application && Application->MainForm() == this) Application->Terminate();
    return true;
}

TButton* TForm::FindButton(bool isDefault) const {
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* b = dynamic_cast<TButton*>(Components(i)))
            if ((isDefault ? b->Default() : b->Cancel()) && b->Enabled() && b->Visible()) return b;
    return nullptr;
}

bool TForm::HandleKey(int key) {
    TButton* button = nullptr;
    if (key == Qt::Key_Escape) {
        button = FindButton(false);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter clicks the focused button first; the default button only when no button has focus.
        for (int i = 0; i < ComponentCount() && !button; ++i)
            if (auto* b = dynamic_cast<TButton*>(Components(i)); b && b->Focused()) button = b;
        if (!button) button = FindButton(true);
    }
    if (!button) return false;
    button->Click();
    return true;
}

// --- TApplication ---

namespace {

bool Unset(const char* name) {
    const char* v = std::getenv(name);
    // Missing and empty count alike.
    return !v || !*v;
}

// The platform Qt will use: its -platform option wins over the environment.
const char* PlatformAskedFor(int argc, char** argv) {
    // Only the form with the name in the next argument is matched; the first one wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return argv[i + 1];
    return std::getenv("QT_QPA_PLATFORM");
}

// True when Qt would find no display to connect to.
bool NoDisplay(int argc, char** argv) {
    const char* platform = PlatformAskedFor(argc, argv);
    if (!platform || !*platform) return Unset("DISPLAY") && Unset("WAYLAND_DISPLAY");
    // A named platform is checked only when it starts with "xcb", which needs DISPLAY; others are
    // left to the toolkit.
    return std::string(platform).rfind("xcb", 0) == 0 && Unset("DISPLAY");
}

std::string gProgram = "kestivar";

[[noreturn]] void SayNoDisplay() {
    std::fprintf(stderr,
                 "%s: no display to show the window on (DISPLAY is not set or cannot be reached); "
                 "to run it without a desktop, use Xvfb: xvfb-run -a %s\n",
                 gProgram.c_str(), gProgram.c_str());
    std::exit(1);
}

// While the toolkit connects, its complaints are held back: a failure to
// connect ends in our one line instead of the toolkit's abort.
QtMessageHandler gPreviousHandler = nullptr;
std::vector<std::pair<QtMsgType, QString>> gHeld;

void HoldMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // A fatal message while connecting ends in SayNoDisplay, not the toolkit's abort.
    if (type == QtFatalMsg) SayNoDisplay();
    gHeld.emplace_back(type, text);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr), FArgc(argc), FArgv(argv) {
    Application = this;
    RouteQueuedCallsToLoop();
    if (argc > 0 && argv[0]) {
        std::string name = argv[0];
        // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name
        // stays; "/usr/bin/x" gives "x".
        gProgram = name.substr(name.find_last_of('/') + 1);
    }
}

TApplication::~TApplication() {
    // The forms go while the toolkit is still there.
    DestroyComponents();
    // The session connection, the queued-call watch and then the toolkit go in that order; FQApp
    // is null when the toolkit object was not made here and is left alone.
    FContext.reset();
    FQueuedCalls.reset();
    FQApp.reset();
    if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
    // An existing toolkit application is used as it is.
    if (!QApplication::instance()) {
        if (NoDisplay(FArgc, FArgv)) SayNoDisplay();
        gPreviousHandler = qInstallMessageHandler(HoldMessage);
        FQApp = std::make_unique<QApplication>(FArgc, FArgv);
        // The previous handler is back before the held messages are replayed through qWarning.
        qInstallMessageHandler(gPreviousHandler);
        for (const auto& [type, text] : gHeld) {
            const QByteArray bytes = text.toLocal8Bit();
            // Warnings and critical messages come out as warnings; the other held messages are
            // dropped.
            if (type == QtWarningMsg || type == QtCriticalMsg) qWarning("%s", bytes.constData());
        }
        gHeld.clear();
    }
    // Where the form's font is missing, a face of the same widths comes
    // first; without one the toolkit picks its own.
    QFont::insertSubstitutions("MS Sans Serif", {"Microsoft Sans Serif", "Liberation Sans", "Arimo",
                                                 "Arial", "DejaVu Sans Condensed"});
    // Closing the main form ends the program, nothing else does.
    QApplication::setQuitOnLastWindowClosed(false);
    // Calls posted from other threads run on this loop.
    FQueuedCalls = WatchQueuedCalls();
    // The session ending is a close request to the main form.
    FContext = std::make_unique<QObject>();
    // FContext is the context, so the connection ends when FContext goes in the destructor.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, FContext.get(),
                     [this](QSessionManager&) {
                         if (FMainForm && FMainForm->Visible()) FMainForm->Close();
                     });
}

void TApplication::SetIcon(const TIcon& icon) {
    QApplication::setWindowIcon(icon.Handle());
}

void TApplication::Run() {
    // Terminate before Run, for instance from OnCreate, or during the main form's show skips exec,
    // which the earlier exit would not end.
    if (FTerminated) return;
    if (FMainForm && FShowMainForm) FMainForm->Show();
    if (!FTerminated) QApplication::exec();
}

void TApplication::Terminate() {
    FTerminated = true;
    // exit, not quit: quit would send every window a close request.
    QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents();
}

void TApplication::ShowException(const std::exception& E) {
    std::string text = E.what();
    // "File not found" becomes "File not found."; an empty message stays empty.
    if (!text.empty() && text.back() != '.') text += '.';
    // Before Initialize there is no toolkit, and the message goes to standard error.
    if (!QApplication::instance()) {
        std::fprintf(stderr, "%s: %s\n", gProgram.c_str(), text.c_str());
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(FTitle),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}
