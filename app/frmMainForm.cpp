// The main window's form: its settings, components, menu and status panels,
// created in declaration order and bound to the window's handlers.
#include "frmMain.h"

// Runs from the constructor before any settings are read. The OnCreate and OnShow handlers bound
// here later load the settings and fill the device lists.
void LoadFormMain(TFormMain& Form) {
    TFont font;  // "MS Sans Serif", height -11, regular
    // Copied from the default font so the labels differ from the form's font only in being bold.
    TFont bold = font;
    bold.Style = fsBold;

    Form.SetLeft(272);
    Form.SetTop(209);
    Form.SetBorderStyle(bsSingle);
    Form.SetBorderIcons(biSystemMenu | biMinimize);
    Form.SetCaption("vk :: Kestivar");
    Form.SetClientWidth(337);
    Form.SetClientHeight(122);
    Form.SetColor(clBtnFace);
    Form.SetFont(font);
    Form.SetPosition(poDesktopCenter);
    Form.SetOnCreate(TNotifyEvent::Bind<&TFormMain::FormCreate>(&Form));
    Form.SetOnShow(TNotifyEvent::Bind<&TFormMain::FormShow>(&Form));
    Form.SetOnClose(TCloseEvent::Bind<&TFormMain::FormClose>(&Form));

    Form.MainMenu = new TMainMenu(&Form);
    Form.MenuFile = new TMenuItem(&Form);
    Form.MenuFile->SetCaption("&File");
    Form.MenuFileExit = new TMenuItem(&Form);
    Form.MenuFileExit->SetCaption("E&xit");
    Form.MenuFileExit->SetShortCut(32883);  // Alt+F4
    Form.MenuFileExit->SetOnClick(TNotifyEvent::Bind<&TFormMain::MenuFileExitClick>(&Form));
    Form.MenuHelp = new TMenuItem(&Form);
    Form.MenuHelp->SetCaption("&Help");
    Form.MenuHelpAbout = new TMenuItem(&Form);
    Form.MenuHelpAbout->SetCaption("Ab&out");
    Form.MenuHelpAbout->SetOnClick(TNotifyEvent::Bind<&TFormMain::MenuHelpAboutClick>(&Form));
    // The items are created flat and linked here: File and Help on the bar, Exit under File and
    // About under Help.
    Form.MainMenu->Add(Form.MenuFile);
    Form.MenuFile->Add(Form.MenuFileExit);
    Form.MainMenu->Add(Form.MenuHelp);
    Form.MenuHelp->Add(Form.MenuHelpAbout);

    Form.StatusBar = new TStatusBar(&Form);
    Form.StatusBar->SetBounds(0, 103, 337, 19);
    // The order of adding matters. SetStatusIO writes panel 0 and SetStatusMsg writes panel 1 by
    // index. FormShow's call to ButtonStopClick replaces both texts before the window is used.
    TStatusPanel* panel = Form.StatusBar->Panels()->Add();
    panel->SetText("I/O Status: opened");
    panel->SetWidth(128);
    // Only the port-state panel is announced. Forwarded messages can change the other panel up to
    // 50 times a second.
    panel->SetAnnounced(true);  // the port state; the message panel is never spoken
    panel = Form.StatusBar->Panels()->Add();
    panel->SetText("0x12 0x23 0x24");
    panel->SetWidth(50);

    Form.Label1 = new TLabel(&Form);
    Form.Label1->SetBounds(8, 8, 91, 13);
    Form.Label1->SetCaption("MIDI &In Device:");
    Form.Label1->SetFont(bold);
    Form.Label2 = new TLabel(&Form);
    Form.Label2->SetBounds(8, 40, 100, 13);
    Form.Label2->SetCaption("MIDI &Out Device:");
    Form.Label2->SetFont(bold);
    Form.Label3 = new TLabel(&Form);
    Form.Label3->SetBounds(8, 72, 106, 13);
    Form.Label3->SetCaption("MIDI Out &Channel:");
    Form.Label3->SetFont(bold);

    Form.ButtonStart = new TButton(&Form);
    Form.ButtonStart->SetBounds(208, 72, 57, 25);
    Form.ButtonStart->SetCaption("&Start");
    Form.ButtonStart->SetTabOrder(1);
    Form.ButtonStart->SetOnClick(TNotifyEvent::Bind<&TFormMain::ButtonStartClick>(&Form));
    Form.ButtonStop = new TButton(&Form);
    Form.ButtonStop->SetBounds(272, 72, 57, 25);
    Form.ButtonStop->SetCaption("Stop");
    Form.ButtonStop->SetTabOrder(2);
    Form.ButtonStop->SetOnClick(TNotifyEvent::Bind<&TFormMain::ButtonStopClick>(&Form));

    // The input port is created before the output port. The destructor needs the input port to go
    // first, so that no message is forwarded to an output that is already closed.
    Form.MidiIn = new TMidiIn(&Form);
    // OnShort runs on the input driver's thread. The output port has no input, so it gets only the
    // device-change event.
    Form.MidiIn->SetOnShort(TMidiShortEvent::Bind<&TFormMain::MidiInShort>(&Form));
    Form.MidiIn->SetOnDevicesChange(TNotifyEvent::Bind<&TFormMain::MidiInDevicesChange>(&Form));
    Form.MidiOut = new TMidiOut(&Form);
    Form.MidiOut->SetOnDevicesChange(TNotifyEvent::Bind<&TFormMain::MidiOutDevicesChange>(&Form));

    Form.ComboBoxIn = new TComboBox(&Form);
    // A drop-down list only selects listed entries. ItemIndex is -1 when no entry matches the
    // wanted identity, and FormShow and ButtonStartClick test for that.
    Form.ComboBoxIn->SetStyle(csDropDownList);
    Form.ComboBoxIn->SetBounds(120, 8, 209, 21);
    Form.ComboBoxIn->SetItemHeight(13);
    Form.ComboBoxIn->SetTabOrder(3);
    Form.ComboBoxIn->SetOnChange(TNotifyEvent::Bind<&TFormMain::ComboBoxInChange>(&Form));
    Form.ComboBoxOut = new TComboBox(&Form);
    Form.ComboBoxOut->SetStyle(csDropDownList);
    Form.ComboBoxOut->SetBounds(120, 40, 209, 21);
    Form.ComboBoxOut->SetItemHeight(13);
    Form.ComboBoxOut->SetTabOrder(4);
    Form.ComboBoxOut->SetOnChange(TNotifyEvent::Bind<&TFormMain::ComboBoxOutChange>(&Form));
    Form.ComboBoxChn = new TComboBox(&Form);
    Form.ComboBoxChn->SetStyle(csDropDownList);
    Form.ComboBoxChn->SetBounds(120, 72, 81, 21);
    Form.ComboBoxChn->SetItemHeight(13);
    Form.ComboBoxChn->SetTabOrder(5);
    Form.ComboBoxChn->SetOnChange(TNotifyEvent::Bind<&TFormMain::ComboBoxChnChange>(&Form));

    // The & in each label caption moves focus to the combo box bound here.
    Form.Label1->SetFocusControl(Form.ComboBoxIn);
    Form.Label2->SetFocusControl(Form.ComboBoxOut);
    Form.Label3->SetFocusControl(Form.ComboBoxChn);
    Form.SetMenu(Form.MainMenu);
}
