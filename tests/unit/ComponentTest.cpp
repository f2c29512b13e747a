/*
 * Tests component ownership, bound method pointers and palette registration. Recorder appends its
 * tag to gDestroyed when it is destroyed, which lets the tests read the order in which an owner
 * frees what it owns.
 */
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/vcl/Classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Cleared at the start of each test that reads it, because it outlives them all.
std::vector<std::string> gDestroyed;

class Recorder : public TComponent {
  public:
    Recorder(TComponent* owner, std::string tag) : TComponent(owner), FTag(std::move(tag)) {}
    ~Recorder() override { gDestroyed.push_back(FTag); }

  private:
    std::string FTag;
};

TEST(ComponentTest, OwnerDestroysItsComponentsInCreationOrder) {
    gDestroyed.clear();
    {
        TComponent owner(nullptr);
        // Created with a raw new and never deleted, because the owner frees these.
        new Recorder(&owner, "first");
        auto* second = new Recorder(&owner, "second");
        new Recorder(second, "second's child");
        new Recorder(&owner, "third");
        // Only direct components count: second's child belongs to second, so the count is 3, not
        // 4.
        EXPECT_EQ(owner.ComponentCount(), 3);
    }
    // Each component's own destructor runs before it destroys what it owns.
    EXPECT_EQ(gDestroyed, (std::vector<std::string>{"first", "second", "second's child", "third"}));
}

TEST(ComponentTest, ComponentDeletedEarlyLeavesItsOwner) {
    gDestroyed.clear();
    TComponent owner(nullptr);
    auto* a = new Recorder(&owner, "a");
    new Recorder(&owner, "b");
    // Deleted before its owner; the count dropping to 1 shows that it left the owner's list.
    delete a;
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(gDestroyed, std::vector<std::string>{"a"});
}

struct Target {
    int calls = 0;
    int last = 0;
    void Handle(TObject*, int v) {
        ++calls;
        last = v;
    }
};

TEST(ComponentTest, BoundMethodIsAssignedOnlyWithItsFunction) {
    // A default-constructed TMethod holds no function and reports itself unassigned.
    TMethod<TObject*, int> none;
    EXPECT_FALSE(none.Assigned());
    Target t;
    auto bound = TMethod<TObject*, int>::Bind<&Target::Handle>(&t);
    ASSERT_TRUE(bound.Assigned());
    bound(nullptr, 42);
    EXPECT_EQ(t.calls, 1);
    EXPECT_EQ(t.last, 42);
}

TEST(ComponentTest, RegisterPutsBothPortsOnTheCustomPage) {
    MidiIn::Register();
    MidiOut::Register();
    std::vector<std::string> names;
    // Collects only the entries on that page; both Register calls come first so the two ports are
    // listed whatever ran before.
    for (const TPaletteEntry& e : RegisteredComponents())
        if (e.Page == "Custom components") names.push_back(e.Class->Name);
    EXPECT_NE(std::find(names.begin(), names.end(), "TMidiIn"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "TMidiOut"), names.end());
}

}  // namespace
