// A failed open on JACK says on standard error which device it was and what
// the JACK server answered.
#include "JackFixture.h"

#include "tests/support/StderrCapture.h"

#include <jack/jack.h>

#include <cstdio>

namespace {

// A client whose port is registered but which never activates: jackd2 lists
// the port and refuses to connect it; PipeWire lists it and connects it (the
// link is completed once the client activates), so the open succeeds there
// and says nothing.
struct InactiveClient {
    InactiveClient() {
        client = jack_client_open("idle", JackNoStartServer, nullptr);
        if (client)
            port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    }
    ~InactiveClient() {
        if (client) jack_client_close(client);
    }
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
};

}  // namespace

TEST_F(JackTest, ARefusedConnectionWritesTheDeviceAndJacksAnswer) {
    InactiveClient idle;
    ASSERT_TRUE(idle.port);
    ASSERT_TRUE(testwait::Until([] { return midiInGetNumDevs() == 2; }));
    UINT index = 0;
    for (; index < 2; ++index) {
        MIDIINCAPSA caps{};
        ASSERT_EQ(midiInGetDevCapsA(index, &caps, sizeof caps), MMSYSERR_NOERROR);
        if (std::string(caps.szPname).starts_with("idle")) break;
    }
    ASSERT_LT(index, 2u);
    StderrCapture err;
    HMIDIIN in = nullptr;
    const MMRESULT r = midiInOpen(&in, index, 0, 0, CALLBACK_NULL);
    err.Stop();
    if (JackServer::onPipeWire()) {
        EXPECT_EQ(r, MMSYSERR_NOERROR);
        EXPECT_TRUE(err.Lines().empty());
        if (r == MMSYSERR_NOERROR) {
            EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
        }
        return;
    }
    ASSERT_EQ(r, MIDIERR_NOTREADY);
    const auto lines = err.Lines();
    ASSERT_EQ(lines.size(), 1u);
    std::printf("%s\n", lines[0].c_str());
    EXPECT_TRUE(
        lines[0].starts_with("kestivar: cannot open MIDI input \"idle:out\": "
                             "jack_connect answered "))
        << lines[0];
    EXPECT_NE(lines[0].find("connecting idle:out to " + driver->clientName() + ":in"),
              std::string::npos)
        << lines[0];
}

// An open the server does not answer says so, naming the device.
TEST_F(JackTest, AnOpenTheServerDoesNotAnswerWritesThatItDidNotAnswer) {
    ASSERT_EQ(midiOutGetNumDevs(), 1u);
    ASSERT_TRUE(server->pause());
    StderrCapture err;
    HMIDIOUT out = nullptr;
    EXPECT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    err.Stop();
    server->resume();
    EXPECT_EQ(err.Lines(), (std::vector<std::string>{
                               "kestivar: cannot open MIDI output \"recorder:in\": the JACK "
                               "server did not answer within 2 s"}));
}
