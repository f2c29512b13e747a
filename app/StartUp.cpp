#include "StartUp.h"

#include "ApplicationIcon.h"
#include "CommandLine.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"

#include <exception>
#include <iostream>

void CreateForms() {
    LoadApplicationIcon();
    Application->SetTitle("Kestivar");
    Application->CreateForm(FormMain);
    Application->CreateForm(FormAbout);
}

int KestivarMain(int argc, char** argv) {
    // The command line first: help, version and lists need no display.
    TCommandLine line = ParseCommandLine(argc, argv);
    if (const auto code = ActOnCommandLine(line, std::cout, std::cerr)) return *code;
    int toolkitArgc = static_cast<int>(line.ToolkitArgs.size()) - 1;
    TApplication application(toolkitArgc, line.ToolkitArgs.data());
    try {
        Application->Initialize();
        CreateForms();
        Application->Run();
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
