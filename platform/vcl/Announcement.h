// Asks assistive technology to speak a text that changed away from the focus,
// after what it is saying now (a polite announcement).
#pragma once

class QString;
class QWidget;

// User-interface thread only. Does nothing while no reader listens.
void AnnouncePolitely(QWidget* source, const QString& text);
