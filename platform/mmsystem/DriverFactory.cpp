#include "DriverFactory.h"

#include "NullDriver.h"

#ifdef KESTIVAR_WITH_JACK
#include "JackDriver.h"
#endif
#ifdef KESTIVAR_WITH_ALSA
#include "AlsaDriver.h"
#endif

#include <cstdlib>
#include <filesystem>

namespace mm {

std::shared_ptr<Driver> makeSystemDriver() {
#ifdef KESTIVAR_WITH_JACK
    if (auto jack = JackDriver::connect()) return jack;
#endif
#ifdef KESTIVAR_WITH_ALSA
    if (auto alsa = AlsaDriver::connect()) return alsa;
#endif
    return std::make_shared<NullDriver>();
}

namespace {

// One backend that can be asked for by name. `connect` is null when this
// build lacks it; `absent` says why a connect that answers null failed.
struct NamedBackend {
    std::string_view name;
    std::shared_ptr<Driver> (*connect)();
    std::string (*absent)();
};

const NamedBackend kNamedBackends[] = {
    {"jack",
#ifdef KESTIVAR_WITH_JACK
     [] { return std::shared_ptr<Driver>(JackDriver::connect()); },
#else
     nullptr,
#endif
     [] {
         const char* server = std::getenv("JACK_DEFAULT_SERVER");
         return std::string("no JACK server answers") +
                (server && *server ? std::string(" (server \"") + server + "\")" : "");
     }},
    {"alsa",
#ifdef KESTIVAR_WITH_ALSA
     [] { return AlsaDriver::connect(); },
#else
     nullptr,
#endif
     [] {
         std::error_code ec;
         return std::string(std::filesystem::exists("/dev/snd/seq", ec)
                                ? "the ALSA sequencer does not open (/dev/snd/seq)"
                                : "the ALSA sequencer does not open (there is no /dev/snd/seq; "
                                  "is the snd-seq module loaded?)");
     }},
};

}  // namespace

std::vector<std::string_view> driverNames() {
    std::vector<std::string_view> names;
    for (const NamedBackend& b : kNamedBackends) names.push_back(b.name);
    return names;
}

std::shared_ptr<Driver> makeDriverNamed(std::string_view name, std::string& why) {
    for (const NamedBackend& b : kNamedBackends) {
        if (b.name != name) continue;
        if (!b.connect) {
            why = "this build has no " + std::string(name) + " driver";
            return nullptr;
        }
        if (auto driver = b.connect()) return driver;
        why = b.absent();
        return nullptr;
    }
    why = "there is no driver called \"" + std::string(name) + "\"";
    return nullptr;
}

}  // namespace mm
