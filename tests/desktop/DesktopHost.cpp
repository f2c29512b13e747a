// The program's real windows on the virtual driver, driven by lines on
// standard input, for the tests that look at them from outside the process:
// a screen reader's view over AT-SPI, and the window system's.
//
//   about      Help > About: shows the About box modally
//   ok         presses the About box's OK button
//   burst N    N Note On messages arrive at the input device
//   unplug     the input device goes away
//   plug       it comes back
//   maximize main|about
//              asks for the main window or the About box maximised, as the
//              maximise button of the title bar Qt draws on Wayland does
//   quit       closes the main window with its close box
//
// Each command is answered with "done <command>" once it has been made.
#include "app/StartUp.h"
#include "app/frmAbout.h"
#include "app/frmMain.h"
#include "platform/mmsystem/NullDriver.h"
#include "platform/mmsystem/virtual/VirtualMidiDriver.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::shared_ptr<mm::VirtualMidiDriver> gDriver;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Run(const std::string& command) {
    if (command == "about") {
        // The modal loop runs inside this call; the reply goes first.
        QTimer::singleShot(0, [] { FormMain->MenuHelpAboutClick(FormMain->MenuHelpAbout); });
    } else if (command == "ok") {
        FormAbout->ButtonOK->Click();
    } else if (command.rfind("burst ", 0) == 0) {
        const auto count = static_cast<std::size_t>(std::stoul(command.substr(6)));
        gDriver->injectRepeated(0, {0x90, 0x3C, 0x64}, count);
    } else if (command == "unplug") {
        gDriver->removeInput("Keys A");
    } else if (command == "plug") {
        gDriver->addInput("Keys A");
    } else if (command == "maximize main" || command == "maximize about") {
        TForm* form = command == "maximize main" ? static_cast<TForm*>(FormMain) : FormAbout;
        QWindow* window = form->Window()->windowHandle();
        window->setWindowStates(window->windowStates() ^ Qt::WindowMaximized);
    } else if (command == "quit") {
        FormMain->Close();
    } else {
        Say("unknown " + command);
        return;
    }
    Say("done " + command);
}

}  // namespace

int main(int argc, char** argv) {
    gDriver = mm::VirtualMidiDriver::install();
    gDriver->setInputs({"Keys A"});
    gDriver->setOutputs({"Synth A"});
    {
        TApplication application(argc, argv);
        Application->Initialize();
        CreateForms();
        std::string pending;
        QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&commands, &QSocketNotifier::activated, [&] {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {  // the test has gone: end as Exit does
                commands.setEnabled(false);
                Application->Terminate();
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                Run(line);
            }
        });
        QTimer::singleShot(0, [] { Say("shown"); });
        Application->Run();
    }
    gDriver->sync();
    mm::installDriver(std::make_shared<mm::NullDriver>());
    gDriver.reset();
    return 0;
}
