#include "StartUp.h"

#include "ApplicationIcon.h"
#include "CommandLine.h"
#include "QuitSignals.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "headless/HeadlessRun.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "session/SessionJoin.h"

#include <QGuiApplication>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>

void CreateForms() {
    LoadApplicationIcon();
    Application->SetTitle("Kestivar");
    Application->CreateForm(FormMain);
    Application->CreateForm(FormAbout);
}

namespace {

// The window under a session manager: shown or hidden as the server asks,
// the close box hides it, and the server hears of every change.
void ManageWindow(TSessionClient& session) {
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const bool shown = session.GuiAskedFor().value_or(true);
    Application->SetShowMainForm(shown);
    FormMain->OnCloseHides = [&session] { session.GuiIsShown(false); };
    session.Listen({[](std::string& why) { return FormMain->StoreChoices(why); },
                    [&session](bool show) {
                        if (show)
                            FormMain->Show();
                        else
                            FormMain->Hide();
                        session.GuiIsShown(show);
                    }});
    SessionOpened(session);
    session.GuiIsShown(shown);
}

}  // namespace

int KestivarMain(int argc, char** argv) {
    // The command line first: help, version and lists need no display.
    TCommandLine line = ParseCommandLine(argc, argv);
    if (!line.Error.empty() || line.Action != TCommandLine::TAction::Run)
        return ActOnCommandLine(line, std::cout, std::cerr).value_or(0);

    // Before any other thread starts, so that each one inherits the mask:
    // SIGINT and SIGTERM end a run without a window cleanly, and a session
    // manager's SIGTERM ends the window at once, storing nothing.
    const char* url = std::getenv("NSM_URL");
    const bool managed = url != nullptr && url[0] != '\0';
    std::optional<TQuitSignals> quitSignals;
    if (line.Headless)
        quitSignals.emplace(std::initializer_list<int>{SIGINT, SIGTERM});
    else if (managed)
        quitSignals.emplace(std::initializer_list<int>{SIGTERM});

    // A session is joined before any client of the MIDI service is opened.
    TSessionJoin session = JoinSession(!line.Headless, argc > 0 ? argv[0] : nullptr,
                                       quitSignals ? quitSignals->Descriptor() : -1);
    switch (session.Outcome) {
        case TSessionJoin::TOutcome::Quit:
            return 0;
        case TSessionJoin::TOutcome::Refused:
            return 1;
        case TSessionJoin::TOutcome::None:
        case TSessionJoin::TOutcome::Joined:
            break;
    }
    // A window without a session: the signals keep their own actions, as
    // without NSM_URL. No other thread has started yet.
    if (!line.Headless && !session.Client) quitSignals.reset();
    if (const auto code = ActOnCommandLine(line, std::cout, std::cerr)) return *code;
    if (line.Headless) return RunHeadless(line, session.Client.get(), *quitSignals, argc, argv);

    int toolkitArgc = static_cast<int>(line.ToolkitArgs.size()) - 1;
    TApplication application(toolkitArgc, line.ToolkitArgs.data());
    try {
        Application->Initialize();
        CreateForms();
        if (session.Client) {
            ManageWindow(*session.Client);
            quitSignals->Watch([](int) { Application->Terminate(); });
        }
        Application->Run();
        if (session.Client) {
            session.Client->StopListening();
            quitSignals->StopWatching();
        }
    } catch (const Exception& E) {
        Application->ShowException(E);
    } catch (const std::exception& E) {
        // Not of the library's family (out of memory, no thread): shown the
        // same way rather than ending in an abort.
        Application->ShowException(E);
    }
    // The windows, and with the main one its ports, go with the application.
    return 0;
}
