// The stored choices at start-up: a stored device name decides what is
// selected and opened, the index only where no name is stored, and the five
// stored values come from one version of the file.
#include "WindowFixture.h"

#include "platform/registry/UserStore.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using StoredDevices = WindowTest;

// Another program saves a whole other set while the window reads its own:
// what the window shows is one set, never the numbers of one and the names
// of the other.
TEST_F(StoredDevices, TheStoredChoicesComeFromOneVersionOfTheFile) {
    SaveStoredChoices(1, 2, 3, "Keys B", "Synth C");
    bool saved = false;
    kestivar::registry::SetAfterReadHook([&] {
        if (saved) return;
        saved = true;  // before the save, which reads the file too
        SaveStoredChoices(0, 0, 9, "Keys A", "Synth A");
    });
    StartUp();
    kestivar::registry::SetAfterReadHook({});
    ASSERT_TRUE(saved);
    const std::vector<int> selected{Form().ComboBoxIn->ItemIndex(), Form().ComboBoxOut->ItemIndex(),
                                    Form().ComboBoxChn->ItemIndex()};
    EXPECT_TRUE(selected == (std::vector<int>{1, 2, 3}) || selected == (std::vector<int>{0, 0, 9}))
        << selected[0] << " " << selected[1] << " " << selected[2];
}
