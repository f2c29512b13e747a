// Each test gets a private JACK server, a player and a recorder client, and
// our JACK driver as the active driver. The player's output is our only input
// device and the recorder's input our only output device.
#pragma once

#include "JackServer.h"
#include "TestClient.h"

#include "app/MessageForwarding.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/mmsystem/JackDriver.h"
#include "platform/mmsystem/NullDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Polls `done` until it holds or `seconds` pass; true when it held.
template <class Pred>
bool WaitFor(Pred done, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class JackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<JackServer>();
        ASSERT_TRUE(server->running()) << "jackd did not start";
        player = std::make_unique<TestClient>("player", TestClient::Player);
        recorder = std::make_unique<TestClient>("recorder", TestClient::Recorder);
        ASSERT_TRUE(player->ok() && recorder->ok());
        driver = mm::JackDriver::connect();
        ASSERT_TRUE(driver) << "our client did not open";
        mm::installDriver(driver);
    }
    void TearDown() override {
        mm::installDriver(std::make_shared<mm::NullDriver>());
        driver.reset();
        player.reset();
        recorder.reset();
        server.reset();
    }
    // Lets a few cycles pass.
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

    std::unique_ptr<JackServer> server;
    std::unique_ptr<TestClient> player;
    std::unique_ptr<TestClient> recorder;
    std::shared_ptr<mm::JackDriver> driver;
};

// Owns both ports like the main window and forwards through OnShort; keeps
// every short message and SysEx buffer it was handed.
class Host : public TComponent {
  public:
    Host() : TComponent(nullptr) {
        MidiIn = new TMidiIn(this);
        MidiOut = new TMidiOut(this);
        MidiIn->SetOnShort(TMidiShortEvent::Bind<&Host::MidiInShort>(this));
        MidiIn->SetOnSysEx(TMidiSysExEvent::Bind<&Host::MidiInSysEx>(this));
    }
    void Start(int channel) {
        MidiIn->SetPort(0);
        MidiIn->SetUsing(true);
        MidiOut->SetPort(0);
        MidiOut->SetUsing(true);
        FChannel.store(channel);
        // The server applies new connections at a cycle's start: let a few pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    void Stop() {
        MidiIn->SetUsing(false);
        MidiOut->SetUsing(false);
    }
    void MidiInShort(TObject*, Byte Status, Byte First, Byte Second) {
        ForwardShort(*MidiOut, FChannel.load(std::memory_order_relaxed), Status, First, Second);
        std::lock_guard lock(mutex);  // test bookkeeping only
        shorts.push_back(DWORD{Status} | DWORD{First} << 8 | DWORD{Second} << 16);
    }
    void MidiInSysEx(TObject*, char* data, int size) {
        std::lock_guard lock(mutex);
        sysex.emplace_back(data, static_cast<std::size_t>(size));
    }
    std::vector<DWORD> Shorts() {
        std::lock_guard lock(mutex);
        return shorts;
    }
    std::vector<std::string> SysExBuffers() {
        std::lock_guard lock(mutex);
        return sysex;
    }

    TMidiIn* MidiIn;
    TMidiOut* MidiOut;
    std::atomic<int> FChannel{0};
    std::mutex mutex;
    std::vector<DWORD> shorts;
    std::vector<std::string> sysex;
};
