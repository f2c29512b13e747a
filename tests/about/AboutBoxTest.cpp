// The About box under the offscreen platform: its form as described, the
// keys that close it, its life, and forwarding going on while it is open.
#include "tests/support/QtTestEnvironment.h"

#include "app/ProgramResources.h"
#include "app/StartUp.h"
#include "app/frmAbout.h"
#include "app/frmMain.h"
#include "platform/mmsystem/NullDriver.h"
#include "platform/mmsystem/virtual/VirtualMidiDriver.h"
#include "platform/vcl/Menus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

class AboutBox : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/kestivar-about-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        FConfigDir = dir;
        setenv("XDG_CONFIG_HOME", dir, 1);
        drv = mm::VirtualMidiDriver::install();
        drv->setInputs({"Keys A"});
        drv->setOutputs({"Synth A"});
        FApplication = std::make_unique<TApplication>(qttest::Argc(), qttest::Argv());
        Application->Initialize();
        CreateForms();
        FormMain->Show();
        FormMain->Window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(FormMain->Window()));
    }
    void TearDown() override {
        FApplication.reset();
        FormMain = nullptr;
        FormAbout = nullptr;
        drv->sync();
        mm::installDriver(std::make_shared<mm::NullDriver>());
        drv.reset();
        std::filesystem::remove_all(FConfigDir);
    }

    static QWidget* AboutWindow() { return FormAbout->Window(); }

    // Waits until the box is the window that takes the keys. Its window
    // handle reads active already while the main window still has the focus,
    // since the box is transient for it.
    static bool WaitForAboutActive() {
        return QTest::qWaitFor([] { return QApplication::activeWindow() == AboutWindow(); }, 5000);
    }

    // Shows the box modally; `whileOpen` runs inside the modal loop once the
    // box is active. Returns the modal result.
    static TModalResult ShowAbout(const std::function<void()>& whileOpen) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            if (!WaitForAboutActive()) {
                ADD_FAILURE() << "the About box did not become active";
                FormAbout->Hide();
                return;
            }
            whileOpen();
            // Whatever the script did, the loop ends; an open box fails below.
            if (FormAbout->Visible()) {
                ADD_FAILURE() << "the About box is still open";
                FormAbout->Hide();
            }
        });
        const TModalResult result = FormAbout->ShowModal();
        EXPECT_TRUE(ran);
        return result;
    }

    // Presses a key in the open box; a box that stays open is a failure and
    // is hidden, so that the modal loop ends.
    static void CloseWithKey(Qt::Key key) {
        QTest::keyClick(KeyTarget(), key);
        if (!QTest::qWaitFor([] { return !FormAbout->Visible(); }, 2000)) {
            ADD_FAILURE() << "the key did not close the About box";
            FormAbout->Hide();
        }
    }

    // The widget that has the keyboard focus in the box, as keys reach it.
    static QWidget* KeyTarget() {
        QWidget* w = QApplication::focusWidget();
        return w ? w : AboutWindow();
    }

    std::shared_ptr<mm::VirtualMidiDriver> drv;

  private:
    std::string FConfigDir;
    std::unique_ptr<TApplication> FApplication;
};

// A click as the window system delivers it, so a modal box can block it.
void ClickThroughWindow(TControl* control) {
    QWidget* top = control->Widget()->window();
    const QPoint at = control->Widget()->mapTo(top, control->Widget()->rect().center());
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, at);
}

QLabel* LabelOf(TLabel* l) {
    return static_cast<QLabel*>(l->Widget());
}

}  // namespace

TEST_F(AboutBox, FormHasItsCaptionSizeAndDialogBorder) {
    ASSERT_NE(FormAbout, nullptr);
    EXPECT_FALSE(FormAbout->Visible());  // created hidden
    EXPECT_EQ(FormAbout->Caption(), "About...");
    EXPECT_EQ(FormAbout->ClientWidth(), 290);
    EXPECT_EQ(FormAbout->ClientHeight(), 171);
    EXPECT_EQ(FormAbout->Menu(), nullptr);
    EXPECT_EQ(FormAbout->BorderStyle(), bsDialog);
    EXPECT_EQ(FormAbout->Position(), poScreenCenter);
    const Qt::WindowFlags flags = AboutWindow()->windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(AboutWindow()->palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Button));
    const QFont font = FormAbout->ClientArea()->font();
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_FALSE(font.bold());
}

TEST_F(AboutBox, ControlsComeInOrderWithTheirPlacesAndTexts) {
    struct Row {
        const char* name;
        TControl* control;
        int left, top;
        const char* text;  // labels and the button
    };
    const Row rows[] = {
        {"Label1", FormAbout->Label1, 56, 8, "Kestivar"},
        {"Label2", FormAbout->Label2, 56, 32, "Version 1.0 (2002/08/17)"},
        {"Label3", FormAbout->Label3, 56, 56, "This program is freeware."},
        {"Label4", FormAbout->Label4, 56, 104, "Written by:"},
        {"Label5", FormAbout->Label5, 56, 120, "Oskerund"},
        {"Label6", FormAbout->Label6, 56, 136, "oskerund@example.invalid"},
        {"Label7", FormAbout->Label7, 56, 152, "www.example.invalid/kestivar"},
        {"Image1", FormAbout->Image1, 8, 96, nullptr},
        {"Image2", FormAbout->Image2, 8, 8, nullptr},
        {"ButtonOK", FormAbout->ButtonOK, 208, 8, "&OK"},
    };
    ASSERT_EQ(FormAbout->ComponentCount(), static_cast<int>(std::size(rows)));
    for (int i = 0; i < FormAbout->ComponentCount(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        ASSERT_EQ(FormAbout->Components(i), r.control);
        EXPECT_EQ(r.control->Left(), r.left);
        EXPECT_EQ(r.control->Top(), r.top);
        if (auto* label = qobject_cast<QLabel*>(r.control->Widget()); label && r.text) {
            EXPECT_EQ(label->text().toStdString(), r.text);
            // Sized to its text, inside the box, and not a link.
            const QFontMetrics m(label->font());
            EXPECT_GE(label->width(), m.horizontalAdvance(label->text()));
            EXPECT_GE(label->height(), m.height());
            EXPECT_LE(label->x() + label->width(), FormAbout->ClientWidth());
            EXPECT_LE(label->y() + label->height(), FormAbout->ClientHeight());
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    // Label1 in the larger bold font, the others in the form's; a wider
    // substitute face may shrink a text by up to a quarter to fit its width.
    const QFont big = LabelOf(FormAbout->Label1)->font();
    EXPECT_TRUE(big.bold());
    EXPECT_LE(big.pixelSize(), 16);
    EXPECT_GE(big.pixelSize(), 12);
    for (TLabel* l : {FormAbout->Label2, FormAbout->Label3, FormAbout->Label4, FormAbout->Label5,
                      FormAbout->Label6, FormAbout->Label7}) {
        EXPECT_EQ(LabelOf(l)->font().family(), FormAbout->ClientArea()->font().family());
        EXPECT_LE(LabelOf(l)->font().pixelSize(), 11);
        EXPECT_GE(LabelOf(l)->font().pixelSize(), 9);
        EXPECT_FALSE(LabelOf(l)->font().bold());
    }
    // Labels beside the product name end before the button.
    for (TLabel* l : {FormAbout->Label1, FormAbout->Label2})
        EXPECT_LT(l->Left() + l->Width(), FormAbout->ButtonOK->Left());
}

TEST_F(AboutBox, OkButtonIsDefaultCancelWithModalResultOneAndFirstInTabOrder) {
    TButton* ok = FormAbout->ButtonOK;
    EXPECT_EQ(ok->Widget()->geometry(), QRect(208, 8, 75, 25));
    EXPECT_EQ(static_cast<QPushButton*>(ok->Widget())->text(), "&OK");
    EXPECT_TRUE(ok->Default());
    EXPECT_TRUE(ok->Cancel());
    EXPECT_EQ(ok->ModalResult(), 1);
    EXPECT_EQ(ok->TabOrder(), 0);
    EXPECT_FALSE(static_cast<QPushButton*>(ok->Widget())->font().bold());
}

TEST_F(AboutBox, ImagesShowTheProgramIconAndASecondIcon) {
    const auto main = MainIconData();
    const auto maker = MakerIconData();
    QImage program, second;
    ASSERT_TRUE(program.loadFromData(main.data(), static_cast<int>(main.size()), "ICO"));
    ASSERT_TRUE(second.loadFromData(maker.data(), static_cast<int>(maker.size()), "ICO"));
    struct Row {
        const char* name;
        TImage* image;
        const QImage& picture;
    };
    for (const Row& r :
         {Row{"Image1", FormAbout->Image1, second}, Row{"Image2", FormAbout->Image2, program}}) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.image->Empty());
        EXPECT_EQ(r.image->Width(), 32);
        EXPECT_EQ(r.image->Height(), 32);
        const QImage shown = static_cast<QLabel*>(r.image->Widget())->pixmap().toImage();
        EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32),
                  r.picture.convertToFormat(QImage::Format_ARGB32));
    }
    EXPECT_NE(program.convertToFormat(QImage::Format_ARGB32),
              second.convertToFormat(QImage::Format_ARGB32));
    // The same picture is the application's icon.
    const QIcon appIcon = QApplication::windowIcon();
    ASSERT_FALSE(appIcon.isNull());
    EXPECT_EQ(appIcon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32),
              program.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(AboutBox, KeysAndButtonCloseItWithModalResultOk) {
    struct Row {
        const char* name;
        std::function<void()> press;
    };
    const Row rows[] = {
        {"Enter", [] { QTest::keyClick(KeyTarget(), Qt::Key_Return); }},
        {"keypad Enter", [] { QTest::keyClick(KeyTarget(), Qt::Key_Enter, Qt::KeypadModifier); }},
        {"Escape", [] { QTest::keyClick(KeyTarget(), Qt::Key_Escape); }},
        {"Alt+O", [] { QTest::keyClick(AboutWindow(), Qt::Key_O, Qt::AltModifier); }},
        {"click", [] { QTest::mouseClick(FormAbout->ButtonOK->Widget(), Qt::LeftButton); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TModalResult result = ShowAbout([&] {
            EXPECT_TRUE(FormAbout->ButtonOK->Focused());
            r.press();
            EXPECT_TRUE(QTest::qWaitFor([] { return !FormAbout->Visible(); }, 2000));
        });
        EXPECT_EQ(result, mrOk);
        EXPECT_FALSE(FormAbout->Visible());
    }
}

TEST_F(AboutBox, CloseBoxClosesItWithModalResultCancel) {
    const TModalResult result = ShowAbout([] {
        AboutWindow()->close();  // what the title bar's close box asks for
    });
    EXPECT_EQ(result, mrCancel);
    EXPECT_FALSE(FormAbout->Visible());
    EXPECT_TRUE(FormMain->Visible());  // only the box went
}

TEST_F(AboutBox, HelpAboutShowsTheSameBoxModallyEachTimeCentredOnTheScreen) {
    TFormAbout* const first = FormAbout;
    QPointer<QWidget> window = AboutWindow();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        bool shown = false;
        QTimer::singleShot(0, [&] {
            shown = WaitForAboutActive();
            if (shown) {
                EXPECT_EQ(QApplication::activeModalWidget(), AboutWindow());
                EXPECT_NEAR(AboutWindow()->frameGeometry().center().x(), screen.center().x(), 2);
                EXPECT_NEAR(AboutWindow()->frameGeometry().center().y(), screen.center().y(), 2);
                // The main window takes no input meanwhile: a click and
                // Alt+S through the window system do not reach Start.
                ClickThroughWindow(FormMain->ButtonStart);
                QTest::keyClick(FormMain->Window()->windowHandle(), Qt::Key_S, Qt::AltModifier);
                QTest::qWait(50);
                EXPECT_TRUE(FormMain->ButtonStart->Enabled());
                EXPECT_EQ(FormMain->StatusBar->Panels()->Items(0)->Text(), "I/O Status: closed");
            }
            CloseWithKey(Qt::Key_Escape);
        });
        FormMain->MenuHelpAbout->Action()->trigger();  // returns once the box is closed
        EXPECT_TRUE(shown);
        EXPECT_FALSE(FormAbout->Visible());
        EXPECT_EQ(FormAbout, first);
        EXPECT_EQ(AboutWindow(), window.data());
    }
    // Afterwards the main window takes input again.
    ClickThroughWindow(FormMain->ButtonStart);
    EXPECT_FALSE(FormMain->ButtonStart->Enabled());
}

TEST_F(AboutBox, ForwardingGoesOnWhileTheBoxIsOpen) {
    FormMain->ComboBoxChn->SetItemIndex(3);  // channel 4, taken by Start
    FormMain->ButtonStart->Click();
    ASSERT_EQ(FormMain->StatusBar->Panels()->Items(0)->Text(), "I/O Status: opened");
    drv->clearSent();
    bool ran = false;
    QTimer::singleShot(0, [&] {
        ran = WaitForAboutActive();
        drv->injectShort(0, 0x7F3C90);  // Note On, channel 1
        drv->injectShort(0, 0x4000E0);  // Pitch Bend: dropped
        drv->injectShort(0, 0x0040BB);  // Control Change 64, channel 12
        drv->sync();
        EXPECT_TRUE(qttest::WaitInLoop([&] { return drv->sentShortWords().size() >= 2; },
                                       [&] { return drv->sentShortWords().size(); }));
        EXPECT_EQ(drv->sentShortWords(), (std::vector<DWORD>{0x7F3C93, 0x0040B3}));
        EXPECT_TRUE(FormAbout->Visible());
        CloseWithKey(Qt::Key_Return);
    });
    FormMain->MenuHelpAbout->Action()->trigger();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(FormAbout->Visible());
    // The status bar catches up with the last message once the box is closed.
    EXPECT_TRUE(
        qttest::WaitInLoop([] { return FormMain->StatusBar->Panels()->Items(1)->Text() != ""; }));
}

TEST_F(AboutBox, GoesWithTheApplication) {
    QPointer<QWidget> window = AboutWindow();
    ShowAbout([] { CloseWithKey(Qt::Key_Escape); });
    ASSERT_FALSE(window.isNull());  // closing only hides it
    TearDown();
    EXPECT_TRUE(window.isNull());
    SetUp();  // for the fixture's own tear-down
}
