// The window under a session manager: the close box hides it and ends
// nothing, a window shown again keeps its state, and the session's save
// stores what the lists show.
#include "WindowFixture.h"

#include <QTest>

using SessionWindow = WindowTest;

TEST_F(SessionWindow, TheCloseBoxHidesAndAShowKeepsTheRunningRoute) {
    Store({0, 0, 3});
    ASSERT_NO_FATAL_FAILURE(StartUp());
    int hidden = 0;
    Form().OnCloseHides = [&] { ++hidden; };
    Pick(Form().ComboBoxIn, 1);
    Pick(Form().ComboBoxOut, 2);
    Form().ButtonStart->Click();
    ClearCalls();

    Window()->close();
    EXPECT_EQ(hidden, 1);
    EXPECT_FALSE(Window()->isVisible());
    EXPECT_FALSE(Application->Terminated());
    // Nothing stopped, nothing stored.
    EXPECT_EQ(PortCalls(), std::vector<std::string>{});
    EXPECT_EQ(Stored(), (Choices{0, 0, 3}));
    EXPECT_TRUE(Form().MidiIn->Opened() && Form().MidiOut->Opened());

    // Shown again: the lists and the running state as they were.
    Form().Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
    EXPECT_EQ(Form().ComboBoxIn->ItemIndex(), 1);
    EXPECT_EQ(Form().ComboBoxOut->ItemIndex(), 2);
    EXPECT_FALSE(Form().ButtonStart->Enabled());
    EXPECT_EQ(Panel(0), "I/O Status: opened");
    EXPECT_EQ(PortCalls(), std::vector<std::string>{});

    std::string why;
    EXPECT_TRUE(Form().StoreChoices(why)) << why;
    EXPECT_EQ(Stored(), (Choices{1, 2, 3}));
    // Storing leaves the route running.
    EXPECT_TRUE(Form().MidiIn->Opened() && Form().MidiOut->Opened());
}

TEST_F(SessionWindow, WithoutASessionTheCloseBoxStillStopsAndStores) {
    Store({0, 0, 0});
    ASSERT_NO_FATAL_FAILURE(StartUp());
    Pick(Form().ComboBoxChn, 9);
    Window()->close();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(Stored(), (Choices{0, 0, 9}));
}
