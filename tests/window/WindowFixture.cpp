/*
 * Each test gets a fresh temporary configuration folder, set as XDG_CONFIG_HOME, and a virtual
 * MIDI driver with two inputs and three outputs. StartUp builds the application and forms by hand,
 * while RunProgram runs the whole of KestivarMain. TearDown shuts down, fails the test for any
 * driver call made inside the input callback, installs a NullDriver and removes the folder.
 */
#include "WindowFixture.h"

#include "tests/support/QtTestEnvironment.h"

#include "platform/mmsystem/NullDriver.h"

#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>

void WindowTest::SetUp() {
    char dir[] = "/tmp/kestivar-window-XXXXXX";
    // mkdtemp fills in the X's in place, so dir must be a writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    FConfigDir = dir;
    // The overwrite flag 1 makes stored choices land in the temporary folder.
    setenv("XDG_CONFIG_HOME", dir, 1);
    drv = mm::VirtualMidiDriver::install();
    drv->setInputs({"Keys A", "Keys B"});
    drv->setOutputs({"Synth A", "Synth B", "Synth C"});
}

void WindowTest::TearDown() {
    // Shutting down first lets the ports close before the driver's records are checked.
    ShutDown();
    drv->sync();
    for (const mm::CallRecord& c : drv->callbackViolations())
        ADD_FAILURE() << mm::apiName(c.api) << " called from inside the input callback";
    mm::setCallObserver(nullptr);
    mm::installDriver(std::make_shared<mm::NullDriver>());
    drv.reset();
    std::filesystem::remove_all(FConfigDir);
}

void WindowTest::StartUp() {
    FApplication = std::make_unique<TApplication>(qttest::Argc(), qttest::Argv());
    Application->Initialize();
    CreateForms();
    Application->MainForm()->Show();
    Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
}

void WindowTest::ShutDown() {
    FApplication.reset();
    FormMain = nullptr;
    FormAbout = nullptr;
}

int WindowTest::RunProgram(std::function<void()> script) {
    // A zero-delay timer fires only once KestivarMain's event loop is running, so the script finds
    // the main window shown.
    QTimer::singleShot(0, [script] {
        FormMain->Window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(FormMain->Window()));
        script();
    });
    const int code = KestivarMain(qttest::Argc(), qttest::Argv());
    FormMain = nullptr;
    FormAbout = nullptr;
    return code;
}

void WindowTest::Pick(TComboBox* list, int index) {
    // Home first makes index count from entry 0; index 2 gives Home, Down, Down.
    QTest::keyClick(list->Widget(), Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(list->Widget(), Qt::Key_Down);
}

Choices WindowTest::Stored() {
    Choices c{};
    LoadStoredChoices(c[0], c[1], c[2]);
    return c;
}

bool WindowTest::WaitFor(const std::function<bool()>& done) {
    return qttest::WaitInLoop(done);
}

std::vector<std::string> WindowTest::PortCalls() const {
    std::vector<std::string> v;
    for (const mm::CallRecord& c : drv->calls()) {
        switch (c.api) {
            case mm::Api::midiInOpen:
            case mm::Api::midiOutOpen:
                v.push_back(std::string(mm::apiName(c.api)) + " " +
                            std::to_string(static_cast<std::int32_t>(c.arg)));
                break;
            case mm::Api::midiInClose:
            case mm::Api::midiOutClose:
                v.push_back(mm::apiName(c.api));
                break;
            default:
                break;
        }
    }
    return v;
}
