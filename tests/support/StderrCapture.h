// Everything the process writes to standard error (file descriptor 2) while
// a capture lives goes to a file of its own, read back as lines.
#pragma once

#include <string>
#include <vector>

class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // The lines written so far.
    std::vector<std::string> Lines();
    // Gives standard error back; the lines stay readable.
    void Stop();

  private:
    std::string path_;
    int saved_ = -1;
};
