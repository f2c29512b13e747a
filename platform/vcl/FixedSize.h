// Keeps a window of fixed size at its size when it is asked to maximise.
//
// On Wayland the title bar Qt draws itself offers a maximise button on every
// window and sends the request to the compositor as it is clicked. The
// compositor then configures the window at the size of the screen and, as
// the protocol has it, expects a frame of exactly that size; Qt keeps the
// window at its fixed size, and a strict compositor (weston) ends the
// connection, which ends the program. Once asked for, the request cannot be
// withdrawn before that configure arrives. So for the time it is maximised
// the window lets its frame take the compositor's size, asks to be restored
// once that frame is shown, and takes its fixed size back when it is.
// Elsewhere (X11) the window manager offers no maximise for a window whose
// smallest and largest sizes are equal, and nothing is done.
#pragma once

class QWidget;

// Watches `window`, a top-level widget whose window handle exists. Once per
// window; later calls do nothing. Acts only while the widget's smallest and
// largest sizes are equal.
void HoldFixedSize(QWidget* window);
