/*
 * Sends file descriptor 2 to a fresh temporary file on construction and keeps a duplicate of the
 * old descriptor. Stop puts that descriptor back, Lines rereads the file, and the destructor stops
 * the capture and deletes the file.
 */
#include "StderrCapture.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>

StderrCapture::StderrCapture() {
    char path[] = "/tmp/kestivar-stderr-XXXXXX";
    const int fd = mkstemp(path);
    // If no file can be made, nothing is redirected and Lines reads nothing.
    if (fd < 0) return;
    path_ = path;
    // Flushed first, so text buffered before the capture does not end up in the file.
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture() {
    Stop();
    if (!path_.empty()) std::remove(path_.c_str());
}

std::vector<std::string> StderrCapture::Lines() {
    std::fflush(stderr);
    std::ifstream f(path_);
    std::vector<std::string> v;
    for (std::string line; std::getline(f, line);) v.push_back(line);
    return v;
}

void StderrCapture::Stop() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
}
