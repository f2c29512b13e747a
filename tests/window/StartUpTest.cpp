// Start-up's error box and the toolkit's event plumbing.
#include "WindowFixture.h"
#include "platform/vcl/SysUtils.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

using StartUpTest = WindowTest;

TEST_F(StartUpTest, StandardErrorBoxCarriesTheMessage) {
    StartUp();
    QString text, title;
    // ShowException blocks in the modal box's loop, so this zero-delay timer runs inside that
    // loop, reads the box and accepts it so that ShowException returns; with no modal box it does
    // nothing and the checks below fail.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        text = box->text();
        title = box->windowTitle();
        box->accept();
    });
    Application->ShowException(Exception("Something went wrong"));
    // The box shows the message with a full stop added.
    EXPECT_EQ(text, "Something went wrong.");
    EXPECT_EQ(title, "Kestivar");
}

TEST_F(StartUpTest, AnExceptionInAHandlerIsShownAndTheLoopGoesOn) {
    StartUp();
    TForm* probe = nullptr;
    // The probe form only owns the button that throws.
    Application->CreateForm(probe);
    struct Thrower : TObject {
        void Throw(TObject*) { throw Exception("Bad click"); }
    } thrower;
    auto* button = new TButton(probe);
    button->SetOnClick(TNotifyEvent::Bind<&Thrower::Throw>(&thrower));
    QString text;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->accept();
        }
    });
    // The handler's exception is caught and shown in a box; control then returns here, and the
    // main form stays visible.
    button->Click();
    EXPECT_EQ(text, "Bad click.");
    EXPECT_TRUE(Form().Visible());
}

TEST_F(StartUpTest, ShowRunsJustBeforeVisibleAndCreateOnceEverythingExists) {
    struct Probe : TForm {
        explicit Probe(TComponent* owner) : TForm(owner) {
            SetOnCreate(TNotifyEvent::Bind<&Probe::Created>(this));
            SetOnShow(TNotifyEvent::Bind<&Probe::Shown>(this));
            Label = new TLabel(this);
        }
        void Created(TObject*) {
            labelAtCreate = Label != nullptr;
            ++creates;
        }
        void Shown(TObject*) {
            // The window on the screen is not shown yet.
            visibleAtShow = Window()->windowHandle() && Window()->windowHandle()->isVisible();
            ++shows;
        }
        TLabel* Label = nullptr;
        // visibleAtShow starts true, so it can only read false if Shown ran.
        bool labelAtCreate = false, visibleAtShow = true;
        int creates = 0, shows = 0;
    };
    StartUp();
    Probe* probe = nullptr;
    Application->CreateForm(probe);
    // CreateForm ran the create handler once, after the constructor had made Label.
    EXPECT_EQ(probe->creates, 1);
    EXPECT_TRUE(probe->labelAtCreate);
    EXPECT_EQ(probe->shows, 0);
    probe->Show();
    EXPECT_EQ(probe->shows, 1);
    EXPECT_FALSE(probe->visibleAtShow);
    EXPECT_TRUE(probe->Window()->windowHandle()->isVisible());
    EXPECT_EQ(probe->creates, 1);
}
