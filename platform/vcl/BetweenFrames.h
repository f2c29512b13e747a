// Hides a top-level window where no frame of it is on its way.
//
// On Wayland, Qt 6.4 asks the compositor for a callback when a window's frame
// is shown, and handles the answer on a thread of its own. Hiding the window
// frees a callback still pending without holding the lock that thread takes,
// so an answer arriving at that moment frees it twice and ends the program.
// There the window is hidden as Qt delivers its next update, when no callback
// is pending, or after 100 ms without one (Qt's own wait for a frame).
// Elsewhere it is hidden at once.
#pragma once

class QWidget;

// Returns with `window` hidden; may run events meanwhile, but no user input.
void HideBetweenFrames(QWidget* window);
