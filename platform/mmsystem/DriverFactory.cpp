#include "DriverFactory.h"

#include "NullDriver.h"

#ifdef KESTIVAR_WITH_JACK
#include "JackDriver.h"
#endif
#ifdef KESTIVAR_WITH_ALSA
#include "AlsaDriver.h"
#endif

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

}  // namespace mm
