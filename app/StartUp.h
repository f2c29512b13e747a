// The program's start-up: the application object, the two windows, the loop.
#pragma once

// Sets the title and creates the main window, then the About box.
void CreateForms();

// Runs the program; returns its exit code.
int KestivarMain(int argc, char** argv);
