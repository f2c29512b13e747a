#include "Classes.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (FOwner) FOwner->Remove(this);
}

void TComponent::DestroyComponents() {
    while (!FComponents.empty()) {
        TComponent* child = FComponents.front();
        FComponents.erase(FComponents.begin());
        child->FOwner = nullptr;
        delete child;
    }
}

void TComponent::Remove(TComponent* child) noexcept {
    auto it = std::find(FComponents.begin(), FComponents.end(), child);
    if (it != FComponents.end()) FComponents.erase(it);
}

namespace {
std::vector<TPaletteEntry>& palette() {
    static std::vector<TPaletteEntry> entries;
    return entries;
}
}  // namespace

void RegisterComponents(const std::string& page, std::vector<TComponentClass> classes) {
    for (TComponentClass c : classes) palette().push_back(TPaletteEntry{page, c});
}

const std::vector<TPaletteEntry>& RegisteredComponents() {
    return palette();
}
