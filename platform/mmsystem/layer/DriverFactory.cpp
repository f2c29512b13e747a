#include "platform/mmsystem/DriverFactory.h"

#include "platform/mmsystem/NullDriver.h"

#include <cstdlib>
#include <filesystem>

namespace mm {

namespace {

// One backend. `built` is false when this build has only its stub; `absent`
// says why a make that answers null failed.
struct Backend {
    std::string_view name;
    std::shared_ptr<Driver> (*make)();
    bool built;
    std::string (*absent)();
};

// In the order they are tried.
const Backend kBackends[] = {
    {"jack", makeJackDriver, KESTIVAR_BUILT_JACK,
     [] {
         const char* server = std::getenv("JACK_DEFAULT_SERVER");
         return std::string("no JACK server answers") +
                (server && *server ? std::string(" (server \"") + server + "\")" : "");
     }},
    {"alsa", makeAlsaDriver, KESTIVAR_BUILT_ALSA,
     [] {
         std::error_code ec;
         return std::string(std::filesystem::exists("/dev/snd/seq", ec)
                                ? "the ALSA sequencer does not open (/dev/snd/seq)"
                                : "the ALSA sequencer does not open (there is no /dev/snd/seq; "
                                  "is the snd-seq module loaded?)");
     }},
};

}  // namespace

std::shared_ptr<Driver> makeSystemDriver() {
    for (const Backend& backend : kBackends)
        if (auto driver = backend.make()) return driver;
    return std::make_shared<NullDriver>();
}

std::shared_ptr<Driver> makeLastingDriver() {
    // One wait for the JACK server: the driver made for it is kept if the
    // sequencer does not open either.
    auto jack = makeWaitingJackDriver();
    if (jack && jack->serviceState() != ServiceState::absent) return jack;
    if (auto alsa = makeAlsaDriver()) return alsa;
    if (jack) return jack;
    return std::make_shared<NullDriver>();
}

std::vector<std::string_view> driverNames() {
    std::vector<std::string_view> names;
    for (const Backend& b : kBackends) names.push_back(b.name);
    return names;
}

std::shared_ptr<Driver> makeDriverNamed(std::string_view name, std::string& why) {
    for (const Backend& b : kBackends) {
        if (b.name != name) continue;
        if (!b.built) {
            why = "this build has no " + std::string(name) + " driver";
            return nullptr;
        }
        if (auto driver = b.make()) return driver;
        why = b.absent();
        return nullptr;
    }
    why = "there is no driver called \"" + std::string(name) + "\"";
    return nullptr;
}

}  // namespace mm
