// The main window: pick an input, an output and a channel, start and stop the
// forwarding, read the port state and the last forwarded message.
#pragma once

#include "app/StatusHandOff.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/PacedCall.h"
#include "platform/vcl/StdCtrls.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TFormMain : public TForm {
  public:
    TMainMenu* MainMenu = nullptr;
    TMenuItem* MenuFile = nullptr;
    TMenuItem* MenuFileExit = nullptr;
    TMenuItem* MenuHelp = nullptr;
    TMenuItem* MenuHelpAbout = nullptr;
    TStatusBar* StatusBar = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TButton* ButtonStart = nullptr;
    TButton* ButtonStop = nullptr;
    TMidiIn* MidiIn = nullptr;
    TMidiOut* MidiOut = nullptr;
    TComboBox* ComboBoxIn = nullptr;
    TComboBox* ComboBoxOut = nullptr;
    TComboBox* ComboBoxChn = nullptr;

    void FormShow(TObject* Sender);
    void ButtonStartClick(TObject* Sender);
    void ButtonStopClick(TObject* Sender);
    // Runs on the input driver's thread: sends at once, then posts the
    // message for the status bar. No allocation, no lock, no toolkit call.
    void MidiInShort(TObject* Sender, Byte Status, Byte First, Byte Second) noexcept;
    void FormClose(TObject* Sender, TCloseAction& Action);
    void ComboBoxChnChange(TObject* Sender);
    void MenuHelpAboutClick(TObject* Sender);
    void MenuFileExitClick(TObject* Sender);
    void FormCreate(TObject* Sender);
    // Devices that come and go: the ports have listed them again.
    void MidiInDevicesChange(TObject* Sender);
    void MidiOutDevicesChange(TObject* Sender);
    // The user picked a device: it becomes the wanted one.
    void ComboBoxInChange(TObject* Sender);
    void ComboBoxOutChange(TObject* Sender);

    // Under a session manager: when set, the close box hides the window and
    // calls this instead of ending the program.
    std::function<void()> OnCloseHides;
    // Stores the choices now, as the close box would; false with `why` set
    // when they did not reach the store.
    bool StoreChoices(std::string& why);

    explicit TFormMain(TComponent* AOwner);
    ~TFormMain() override;

  private:
    friend void LoadFormMain(TFormMain& Form);

    std::atomic<std::int32_t> FChannel{0};
    std::int32_t FDeviceIn = 0;
    std::int32_t FDeviceOut = 0;
    std::int32_t FChannelOut = 0;

    // The devices the user chose, by identity. A chosen device that goes away
    // stays wanted and is selected again when it comes back.
    std::string FWantedIn;
    std::string FWantedOut;
    std::string FStoredIn;  // the stored identities, read with the settings
    std::string FStoredOut;
    // No name was stored and the list was empty at start-up (no MIDI service
    // yet): the stored index selects once a listing holds it.
    bool FIndexPendingIn = false;
    bool FIndexPendingOut = false;
    bool FRunning = false;
    bool FShown = false;  // the lists have been filled

    // The last forwarded message, from the driver's thread to this one.
    // The driver's thread wakes this one only when there is a message to
    // show, and the panel changes at most 50 times a second.
    TStatusHandOff FStatusHandOff;
    TPacedCall FStatusShow;

    void SetStatusIO(const std::string& Value);
    void SetStatusMsg(const std::string& Value);
    // The port state in words: opened only while both ports are open.
    std::string PortStateText() const;
    // Shows the newest posted message; false when there was none.
    bool ShowPostedMessage();
    void LoadSettings();
    void SaveSettings();
};

// Creates the window's components and sets their properties and events.
void LoadFormMain(TFormMain& Form);

extern TFormMain* FormMain;
