#include "frmMain.h"

#include "app/MessageForwarding.h"
#include "app/PortState.h"
#include "app/SettingsStore.h"
#include "frmAbout.h"

#include <QWidget>

#include <chrono>

TFormMain* FormMain = nullptr;

namespace {
// The shortest time between two changes of the message panel: faster than
// the eye can follow.
constexpr std::chrono::milliseconds kStatusPaceMs{20};

template <class Port>
void FillDevices(TComboBox* list, const Port& port, int selected) {
    list->Items()->BeginUpdate();
    list->Items()->Clear();
    for (int i = 0; i < port.NumDevs(); ++i) list->Items()->Add(port.FDevCaps[i].szPname);
    list->SetItemIndex(selected);
    list->Items()->EndUpdate();
}

// The entry to select at start-up: the stored identity's where one is stored
// (-1 while it is away), else the stored index.
template <class Port>
int ChoiceIndex(const std::string& stored, int index, const Port& port) {
    return stored.empty() ? index : port.IndexOf(stored);
}

// The wanted device at start-up: the stored identity, else the one the index
// selects (none for an index outside the list).
template <class Port>
std::string StoredChoice(const std::string& stored, int index, const Port& port) {
    if (stored.empty()) return port.Identity(index);
    const int found = port.IndexOf(stored);  // also under another name of it
    return found >= 0 ? port.Identity(found) : stored;
}
}  // namespace

TFormMain::TFormMain(TComponent* AOwner)
    : TForm(AOwner), FStatusShow([this] { return ShowPostedMessage(); }, kStatusPaceMs) {
    LoadFormMain(*this);
}

TFormMain::~TFormMain() {
    // The ports go before the fields their callback uses: the input port
    // first, so no message reaches an output port that is closed.
    DestroyComponents();
}

void TFormMain::FormCreate(TObject*) {
    LoadSettings();
}

void TFormMain::FormShow(TObject*) {
    // A window hidden and shown again by a session manager keeps its state.
    if (FShown) return;
    FShown = true;
    // A stored identity decides: its device is selected when listed, and when
    // it is away nothing is, until a device of that identity comes. Only a
    // file without a name selects by the stored index.
    FWantedIn = StoredChoice(FStoredIn, FDeviceIn, *MidiIn);
    FillDevices(ComboBoxIn, *MidiIn, ChoiceIndex(FStoredIn, FDeviceIn, *MidiIn));
    FIndexPendingIn = FStoredIn.empty() && MidiIn->NumDevs() == 0;
    FWantedOut = StoredChoice(FStoredOut, FDeviceOut, *MidiOut);
    FillDevices(ComboBoxOut, *MidiOut, ChoiceIndex(FStoredOut, FDeviceOut, *MidiOut));
    FIndexPendingOut = FStoredOut.empty() && MidiOut->NumDevs() == 0;

    ComboBoxChn->Items()->BeginUpdate();
    ComboBoxChn->Items()->Clear();
    for (int i = 1; i <= 16; ++i) ComboBoxChn->Items()->Add(std::to_string(i));
    ComboBoxChn->SetItemIndex(FChannelOut);
    ComboBoxChn->Items()->EndUpdate();

    ButtonStopClick(this);
}

void TFormMain::ButtonStartClick(TObject*) {
    FIndexPendingIn = FIndexPendingOut = false;  // Start takes the lists as they are
    ButtonStart->SetEnabled(false);
    ButtonStop->SetEnabled(true);
    ComboBoxIn->SetEnabled(false);
    ComboBoxOut->SetEnabled(false);
    // A wanted device that is away is asked for by identity: its open fails
    // and nothing else is opened until it comes back.
    if (ComboBoxIn->ItemIndex() >= 0 || FWantedIn.empty())
        MidiIn->SetPort(ComboBoxIn->ItemIndex());
    else
        MidiIn->SetWanted(FWantedIn);
    MidiIn->SetUsing(true);
    if (ComboBoxOut->ItemIndex() >= 0 || FWantedOut.empty())
        MidiOut->SetPort(ComboBoxOut->ItemIndex());
    else
        MidiOut->SetWanted(FWantedOut);
    MidiOut->SetUsing(true);
    FRunning = true;
    SetStatusIO(PortStateText());
    SetStatusMsg("");
    FChannel.store(ComboBoxChn->ItemIndex(), std::memory_order_relaxed);
}

void TFormMain::ButtonStopClick(TObject*) {
    ButtonStart->SetEnabled(true);
    ButtonStop->SetEnabled(false);
    ComboBoxIn->SetEnabled(true);
    ComboBoxOut->SetEnabled(true);
    MidiIn->SetUsing(false);
    MidiOut->SetUsing(false);
    FRunning = false;
    SetStatusIO("I/O Status: closed");
    // A message that came in before the close is not shown after it.
    FStatusHandOff.Take();
    SetStatusMsg("");
}

void TFormMain::MidiInShort(TObject*, Byte Status, Byte First, Byte Second) noexcept {
    if (ForwardShort(*MidiOut, FChannel.load(std::memory_order_relaxed), Status, First, Second)) {
        FStatusHandOff.Post(Status, First, Second);
        FStatusShow.Signal();
    }
}

bool TFormMain::ShowPostedMessage() {
    const auto m = FStatusHandOff.Take();
    if (m) SetStatusMsg(MessageText(m->Status, m->First, m->Second));
    return m.has_value();
}

void TFormMain::FormClose(TObject*, TCloseAction& Action) {
    if (OnCloseHides) {
        Action = caNone;
        Hide();
        OnCloseHides();
        return;
    }
    ButtonStopClick(this);
    SaveSettings();
}

void TFormMain::ComboBoxChnChange(TObject*) {
    FChannel.store(ComboBoxChn->ItemIndex(), std::memory_order_relaxed);
}

void TFormMain::MidiInDevicesChange(TObject*) {
    // After a start-up with no device listed: the first listing that holds
    // the stored index selects it, unless Start or the user chose first.
    if (FIndexPendingIn && FDeviceIn >= 0 && FDeviceIn < MidiIn->NumDevs()) {
        FIndexPendingIn = false;
        FWantedIn = MidiIn->Identity(FDeviceIn);
    }
    FillDevices(ComboBoxIn, *MidiIn, MidiIn->IndexOf(FWantedIn));
    if (FRunning) SetStatusIO(PortStateText());
}

void TFormMain::MidiOutDevicesChange(TObject*) {
    if (FIndexPendingOut && FDeviceOut >= 0 && FDeviceOut < MidiOut->NumDevs()) {
        FIndexPendingOut = false;
        FWantedOut = MidiOut->Identity(FDeviceOut);
    }
    FillDevices(ComboBoxOut, *MidiOut, MidiOut->IndexOf(FWantedOut));
    if (FRunning) SetStatusIO(PortStateText());
}

void TFormMain::ComboBoxInChange(TObject*) {
    FIndexPendingIn = false;
    FWantedIn = MidiIn->Identity(ComboBoxIn->ItemIndex());
}

void TFormMain::ComboBoxOutChange(TObject*) {
    FIndexPendingOut = false;
    FWantedOut = MidiOut->Identity(ComboBoxOut->ItemIndex());
}

std::string TFormMain::PortStateText() const {
    return ::PortStateText(*MidiIn, *MidiOut, FWantedIn, FWantedOut);
}

void TFormMain::MenuHelpAboutClick(TObject*) {
    FormAbout->ShowModal();
}

void TFormMain::MenuFileExitClick(TObject*) {
    Application->Terminate();
}

void TFormMain::SetStatusIO(const std::string& Value) {
    StatusBar->Panels()->Items(0)->SetText(Value);
}

void TFormMain::SetStatusMsg(const std::string& Value) {
    StatusBar->Panels()->Items(1)->SetText(Value);
}

void TFormMain::LoadSettings() {
    LoadStoredSettings(FDeviceIn, FDeviceOut, FChannelOut, FStoredIn, FStoredOut);
}

bool TFormMain::StoreChoices(std::string& why) {
    SaveSettings();
    // Read back: the store says on stderr why a save failed, not to us.
    std::int32_t in = 0, out = 0, channel = 0;
    LoadStoredChoices(in, out, channel);
    if (in == FDeviceIn && out == FDeviceOut && channel == FChannelOut) return true;
    why = "they did not reach the store";
    return false;
}

void TFormMain::SaveSettings() {
    // Never shown (a session started it hidden): the lists are empty, and
    // the choices are those read at the start.
    if (!FShown) {
        SaveStoredChoices(FDeviceIn, FDeviceOut, FChannelOut, FStoredIn, FStoredOut);
        return;
    }
    FDeviceIn = ComboBoxIn->ItemIndex();
    FDeviceOut = ComboBoxOut->ItemIndex();
    FChannelOut = ComboBoxChn->ItemIndex();
    SaveStoredChoices(FDeviceIn, FDeviceOut, FChannelOut, FWantedIn, FWantedOut);
}
