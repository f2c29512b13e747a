#include "DriverFactory.h"

#include "NullDriver.h"

#include <cstdlib>
#include <filesystem>

namespace mm {

namespace {

// One backend; `absent` says why its factory answered null.
struct Backend {
    std::string_view name;
    std::shared_ptr<Driver> (*make)();
    std::string (*absent)();
};

std::string noJackServer() {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    return std::string("no JACK server answers") +
           (server && *server ? std::string(" (server \"") + server + "\")" : "");
}

std::string noSequencer() {
    std::error_code ec;
    return std::filesystem::exists("/dev/snd/seq", ec)
               ? "the ALSA sequencer does not open (/dev/snd/seq)"
               : "the ALSA sequencer does not open (there is no /dev/snd/seq; is the snd-seq "
                 "module loaded?)";
}

// In the order they are tried.
constexpr Backend kBackends[] = {
    {"jack", makeJackDriver, noJackServer},
    {"alsa", makeAlsaDriver, noSequencer},
};

}  // namespace

std::shared_ptr<Driver> makeSystemDriver() {
    for (const Backend& backend : kBackends)
        if (auto driver = backend.make()) return driver;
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
        if (auto driver = b.make()) return driver;
        why = b.absent();
        return nullptr;
    }
    why = "there is no driver called \"" + std::string(name) + "\"";
    return nullptr;
}

}  // namespace mm
