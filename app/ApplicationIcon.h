// The application's icon, which the windows and the task bar show.
#pragma once

// Loads the icon group "MAINICON" into the application object.
void LoadApplicationIcon();
