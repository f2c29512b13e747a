/*
 * Sets the embedded main icon on the application; nothing happens when no application exists or
 * the icon fails to load.
 */
#include "ApplicationIcon.h"

#include "app/ProgramResources.h"
#include "platform/vcl/Forms.h"

void LoadApplicationIcon() {
    const auto data = MainIconData();
    TIcon icon;
    if (Application && icon.LoadFromData(data.data(), data.size())) Application->SetIcon(icon);
}
