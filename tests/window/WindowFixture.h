// Runs the program's windows under the offscreen platform against the virtual
// driver, with the stored choices in a temporary configuration folder.
#pragma once

#include "app/SettingsStore.h"
#include "app/StartUp.h"
#include "app/frmAbout.h"
#include "app/frmMain.h"
#include "platform/mmsystem/virtual/VirtualMidiDriver.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Choices = std::array<std::int32_t, 3>;

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Start-up up to the loop: the application, the main window, the About box;
    // then shows the main window and makes it the active one.
    void StartUp();
    // Ends the run as the end of main does: the windows go, the ports with them.
    void ShutDown();

    // Runs the whole program; `script` runs once the main window is shown.
    int RunProgram(std::function<void()> script);

    TFormMain& Form() const { return *FormMain; }
    QWidget* Window() const { return FormMain->Window(); }
    std::string Panel(int index) const {
        return FormMain->StatusBar->Panels()->Items(index)->Text();
    }
    // Picks entry `index` of a list with the keyboard, as the user does.
    static void Pick(TComboBox* list, int index);
    static void Store(Choices c) { SaveStoredChoices(c[0], c[1], c[2]); }
    static Choices Stored();
    // Waits, running the loop, until `done` holds; false only after a stall.
    static bool WaitFor(const std::function<bool()>& done);

    // Opens and closes of ports, as "midiInOpen 1", in call order.
    std::vector<std::string> PortCalls() const;
    void ClearCalls() { drv->clearCalls(); }

    const std::string& ConfigDir() const { return FConfigDir; }

    std::shared_ptr<mm::VirtualMidiDriver> drv;

  private:
    std::string FConfigDir;
    std::unique_ptr<TApplication> FApplication;
};
