// Installs a fresh virtual driver for each test and checks afterwards that no
// midiIn call was ever made from inside an input callback.
#pragma once

#include "platform/mmsystem/NullDriver.h"
#include "platform/mmsystem/virtual/VirtualMidiDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

class VirtualDriverTest : public ::testing::Test {
  protected:
    void SetUp() override { drv = mm::VirtualMidiDriver::install(); }
    void TearDown() override {
        drv->sync();
        for (const mm::CallRecord& c : drv->callbackViolations())
            ADD_FAILURE() << mm::apiName(c.api) << " called from inside the input callback";
        mm::setCallObserver(nullptr);
        mm::installDriver(std::make_shared<mm::NullDriver>());
        drv.reset();
    }

    static std::vector<std::string> names(const char* prefix, int count) {
        std::vector<std::string> v;
        for (int i = 0; i < count; ++i) v.push_back(prefix + std::to_string(i));
        return v;
    }

    // The API calls logged so far, by name, optionally only those in `keep`.
    std::vector<std::string> callNames(std::vector<mm::Api> keep = {}) const {
        std::vector<std::string> v;
        for (const mm::CallRecord& c : drv->calls())
            if (keep.empty() || std::find(keep.begin(), keep.end(), c.api) != keep.end())
                v.push_back(mm::apiName(c.api));
        return v;
    }

    std::shared_ptr<mm::VirtualMidiDriver> drv;
};
