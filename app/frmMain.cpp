#include "frmMain.h"

#include "app/MessageForwarding.h"
#include "app/SettingsStore.h"
#include "frmAbout.h"

#include <QTimer>
#include <QWidget>

TFormMain* FormMain = nullptr;

namespace {
// How often the status bar looks for a newer message while running: faster
// than the eye, and one atomic load each time.
constexpr int kStatusPollMs = 20;
}  // namespace

TFormMain::TFormMain(TComponent* AOwner) : TForm(AOwner) {
    LoadFormMain(*this);
    // Runs only while running: a stopped window does not wake up for it.
    FStatusTimer = std::make_unique<QTimer>(Window());
    FStatusTimer->setObjectName("StatusTimer");
    FStatusTimer->setInterval(kStatusPollMs);
    QObject::connect(FStatusTimer.get(), &QTimer::timeout, [this] { ShowPostedMessage(); });
}

TFormMain::~TFormMain() {
    FStatusTimer.reset();
    // The ports go before the fields their callback uses: the input port
    // first, so no message reaches an output port that is closed.
    DestroyComponents();
}

void TFormMain::FormCreate(TObject*) {
    LoadSettings();
}

void TFormMain::FormShow(TObject*) {
    ComboBoxIn->Items()->BeginUpdate();
    ComboBoxIn->Items()->Clear();
    for (int i = 0; i < MidiIn->NumDevs(); ++i)
        ComboBoxIn->Items()->Add(MidiIn->FDevCaps[i].szPname);
    ComboBoxIn->SetItemIndex(FDeviceIn);
    ComboBoxIn->Items()->EndUpdate();

    ComboBoxOut->Items()->BeginUpdate();
    ComboBoxOut->Items()->Clear();
    for (int i = 0; i < MidiOut->NumDevs(); ++i)
        ComboBoxOut->Items()->Add(MidiOut->FDevCaps[i].szPname);
    ComboBoxOut->SetItemIndex(FDeviceOut);
    ComboBoxOut->Items()->EndUpdate();

    ComboBoxChn->Items()->BeginUpdate();
    ComboBoxChn->Items()->Clear();
    for (int i = 1; i <= 16; ++i) ComboBoxChn->Items()->Add(std::to_string(i));
    ComboBoxChn->SetItemIndex(FChannelOut);
    ComboBoxChn->Items()->EndUpdate();

    ButtonStopClick(this);
}

void TFormMain::ButtonStartClick(TObject*) {
    ButtonStart->SetEnabled(false);
    ButtonStop->SetEnabled(true);
    ComboBoxIn->SetEnabled(false);
    ComboBoxOut->SetEnabled(false);
    MidiIn->SetPort(ComboBoxIn->ItemIndex());
    MidiIn->SetUsing(true);
    MidiOut->SetPort(ComboBoxOut->ItemIndex());
    MidiOut->SetUsing(true);
    SetStatusIO("I/O Status: opened");
    SetStatusMsg("");
    FChannel.store(ComboBoxChn->ItemIndex(), std::memory_order_relaxed);
    FStatusTimer->start();
}

void TFormMain::ButtonStopClick(TObject*) {
    ButtonStart->SetEnabled(true);
    ButtonStop->SetEnabled(false);
    ComboBoxIn->SetEnabled(true);
    ComboBoxOut->SetEnabled(true);
    MidiIn->SetUsing(false);
    MidiOut->SetUsing(false);
    SetStatusIO("I/O Status: closed");
    FStatusTimer->stop();
    // A message that came in before the close is not shown after it.
    FStatusHandOff.Take();
    SetStatusMsg("");
}

void TFormMain::MidiInShort(TObject*, Byte Status, Byte First, Byte Second) noexcept {
    if (ForwardShort(*MidiOut, FChannel.load(std::memory_order_relaxed), Status, First, Second))
        FStatusHandOff.Post(Status, First, Second);
}

void TFormMain::ShowPostedMessage() {
    if (const auto m = FStatusHandOff.Take())
        SetStatusMsg(MessageText(m->Status, m->First, m->Second));
}

void TFormMain::FormClose(TObject*, TCloseAction&) {
    ButtonStopClick(this);
    SaveSettings();
}

void TFormMain::ComboBoxChnChange(TObject*) {
    FChannel.store(ComboBoxChn->ItemIndex(), std::memory_order_relaxed);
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
    LoadStoredChoices(FDeviceIn, FDeviceOut, FChannelOut);
}

void TFormMain::SaveSettings() {
    FDeviceIn = ComboBoxIn->ItemIndex();
    FDeviceOut = ComboBoxOut->ItemIndex();
    FChannelOut = ComboBoxChn->ItemIndex();
    SaveStoredChoices(FDeviceIn, FDeviceOut, FChannelOut);
}
