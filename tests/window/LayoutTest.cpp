// The main window as it is laid out: caption, size, border, controls, texts,
// menu, status panels, tab order and access keys.
#include "WindowFixture.h"
#include "platform/vcl/Menus.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using Layout = WindowTest;

TEST_F(Layout, WindowHasItsCaptionFixedClientSizeBorderAndPlace) {
    StartUp();
    EXPECT_EQ(Form().Caption(), "vk :: Kestivar");
    EXPECT_EQ(Form().ClientWidth(), 337);
    EXPECT_EQ(Form().ClientHeight(), 122);
    // The menu bar lies above the client area.
    EXPECT_EQ(Form().ClientArea()->y(), Form().MenuBar()->height());
    // The window's height is just the menu bar plus the 122-pixel client area.
    EXPECT_EQ(Window()->height(), Form().MenuBar()->height() + 122);

    // Fixed in size; system menu with close box and minimize, no maximize.
    EXPECT_EQ(Window()->minimumSize(), Window()->maximumSize());
    const Qt::WindowFlags flags = Window()->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    // Centred on the desktop, not at the stored place.
    const QRect desk = QGuiApplication::primaryScreen()->availableVirtualGeometry();
    // The centre may differ from the desktop's centre by two pixels on each axis.
    EXPECT_NEAR(Window()->geometry().center().x(), desk.center().x(), 2);
    EXPECT_NEAR(Window()->geometry().center().y(), desk.center().y(), 2);
}

// Each row gives a control's geometry; the text column is checked only for buttons, as their
// caption with '&', and for lists, as the current entry, so the status bar's empty text is never
// read.
TEST_F(Layout, ControlsSitWhereTheFormPutsThem) {
    StartUp();
    struct Row {
        const char* name;
        TControl* control;
        int left, top, width, height;
        std::string text;
    };
    const Row rows[] = {
        {"ComboBoxIn", Form().ComboBoxIn, 120, 8, 209, 21, "Keys A"},
        {"ComboBoxOut", Form().ComboBoxOut, 120, 40, 209, 21, "Synth A"},
        {"ComboBoxChn", Form().ComboBoxChn, 120, 72, 81, 21, "1"},
        {"ButtonStart", Form().ButtonStart, 208, 72, 57, 25, "&Start"},
        {"ButtonStop", Form().ButtonStop, 272, 72, 57, 25, "Stop"},
        {"StatusBar", Form().StatusBar, 0, 103, 337, 19, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.control->Widget()->geometry(), QRect(r.left, r.top, r.width, r.height));
        // qobject_cast returns null for any other widget type, so each row checks at most one kind
        // of text.
        if (auto* b = qobject_cast<QPushButton*>(r.control->Widget())) {
            EXPECT_EQ(b->text().toStdString(), r.text);
        }
        if (auto* c = qobject_cast<QComboBox*>(r.control->Widget())) {
            // The lists show their first entries, the devices and channel index 0 selected at
            // start-up.
            EXPECT_EQ(c->currentText().toStdString(), r.text);
            EXPECT_FALSE(c->isEditable());  // pick only
        }
    }
}

TEST_F(Layout, LabelsAreBoldFitTheirPlaceAndLeadToTheirLists) {
    StartUp();
    struct Row {
        TLabel* label;
        int top, width;
        const char* text;
        TComboBox* focus;
    };
    // The width column is an upper bound for each label, not its exact width.
    const Row rows[] = {
        {Form().Label1, 8, 91, "MIDI &In Device:", Form().ComboBoxIn},
        {Form().Label2, 40, 100, "MIDI &Out Device:", Form().ComboBoxOut},
        {Form().Label3, 72, 106, "MIDI Out &Channel:", Form().ComboBoxChn},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        auto* label = static_cast<QLabel*>(r.label->Widget());
        EXPECT_EQ(label->text().toStdString(), r.text);
        EXPECT_EQ(label->pos(), QPoint(8, r.top));
        EXPECT_TRUE(label->font().bold());
        EXPECT_EQ(label->buddy(), r.focus->Widget());
        // The whole text is shown, and it ends before the list beside it.
        const int textWidth =
            QFontMetrics(label->font()).horizontalAdvance(QString(r.text).remove('&'));
        EXPECT_GE(label->width(), textWidth);
        EXPECT_LE(label->width(), r.width);
        // Each label starts at x 8 and must end before the list's left edge at 120.
        EXPECT_LT(label->x() + label->width(), r.focus->Left());
        EXPECT_GE(label->height(), QFontMetrics(label->font()).height());
    }
    // Only the labels are bold; the button uses the plain font.
    EXPECT_FALSE(static_cast<QPushButton*>(Form().ButtonStart->Widget())->font().bold());
}

TEST_F(Layout, StatusBarHasTwoPanelsTheLastToTheRightEdge) {
    StartUp();
    TStatusPanels* panels = Form().StatusBar->Panels();
    ASSERT_EQ(panels->Count(), 2);
    EXPECT_EQ(panels->Items(0)->Width(), 128);
    EXPECT_EQ(panels->Items(0)->Widget()->x(), 0);
    // QRect::right() is left + width - 1, so a 128-wide panel at 0 ends at 127 at most.
    EXPECT_LE(panels->Items(0)->Widget()->geometry().right(), 127);
    EXPECT_GE(panels->Items(1)->Widget()->x(), 128);
    // 336 is the last pixel of the 337-wide status bar, so the second panel fills the rest of it.
    EXPECT_EQ(panels->Items(1)->Widget()->geometry().right(), 336);
    // The form's sample texts never reach the user.
    EXPECT_EQ(Panel(0), "I/O Status: closed");
    EXPECT_EQ(Panel(1), "");
}

TEST_F(Layout, MenuHasFileExitWithAltF4AndHelpAbout) {
    StartUp();
    const QList<QAction*> top = Form().MenuBar()->actions();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->text(), "&File");
    EXPECT_EQ(top[1]->text(), "&Help");
    ASSERT_EQ(top[0]->menu()->actions().size(), 1);
    QAction* exit = top[0]->menu()->actions()[0];
    EXPECT_EQ(exit, Form().MenuFileExit->Action());
    EXPECT_EQ(exit->text(), "E&xit");
    EXPECT_EQ(exit->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));
    // The menu item keeps its shortcut as a stored number; the test below checks that this number
    // becomes Alt+F4.
    EXPECT_EQ(Form().MenuFileExit->ShortCut(), 32883);
    ASSERT_EQ(top[1]->menu()->actions().size(), 1);
    EXPECT_EQ(top[1]->menu()->actions()[0]->text(), "Ab&out");
}

TEST(ShortCut, StoredValuesBecomeKeySequences) {
    struct Row {
        TShortCut stored;
        QKeySequence keys;
    };
    const Row rows[] = {
        {32883, QKeySequence(Qt::ALT | Qt::Key_F4)},
        {scCtrl | 'Q', QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {scShift | 0x70, QKeySequence(Qt::SHIFT | Qt::Key_F1)},
        {0, QKeySequence()},
    };
    // The raw stored value is printed on a failure.
    for (const Row& r : rows) EXPECT_EQ(ShortCutToKeySequence(r.stored), r.keys) << r.stored;
}

TEST_F(Layout, TabGoesStartStopInputOutputChannel) {
    StartUp();
    // Stop is disabled when stopped and would be skipped by Tab, so it is enabled to keep all five
    // controls in the cycle.
    Form().ButtonStop->SetEnabled(true);  // so that every stop takes the focus
    const std::vector<QWidget*> expected = {
        Form().ButtonStart->Widget(), Form().ButtonStop->Widget(), Form().ComboBoxIn->Widget(),
        Form().ComboBoxOut->Widget(), Form().ComboBoxChn->Widget()};
    Form().ButtonStart->SetFocus();
    // The focus change is waited for and not taken as immediate.
    ASSERT_TRUE(WaitFor([&] { return Form().ButtonStart->Focused(); }));
    std::vector<QWidget*> seen;
    // Five Tab presses: the focus is recorded before each press, so after the fifth press it
    // should be back on Start.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        seen.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(QApplication::focusWidget(), expected[0]);  // and round again
}

TEST_F(Layout, AccessKeysMoveTheFocusToTheListsAndPressStart) {
    StartUp();
    struct Row {
        Qt::Key key;
        TControl* focus;
    };
    const Row rows[] = {{Qt::Key_I, Form().ComboBoxIn},
                        {Qt::Key_O, Form().ComboBoxOut},
                        {Qt::Key_C, Form().ComboBoxChn},
                        {Qt::Key_I, Form().ComboBoxIn}};
    for (const Row& r : rows) {
        QTest::keyClick(Window(), r.key, Qt::AltModifier);
        EXPECT_TRUE(WaitFor([&] { return r.focus->Focused(); })) << "Alt+" << char(r.key);
    }
    // The button shows itself pressed for a moment, then clicks.
    QTest::keyClick(Window(), Qt::Key_S, Qt::AltModifier);
    // Start is disabled once running, so its turning off shows that Alt+S clicked it.
    EXPECT_TRUE(WaitFor([&] { return !Form().ButtonStart->Enabled(); }));
    EXPECT_EQ(Panel(0), "I/O Status: opened");
}
