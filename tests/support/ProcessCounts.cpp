/*
 * Counts a directory's entries not starting with '.', or 0 if unopenable.
 */
#include "ProcessCounts.h"

#include <dirent.h>

int EntriesIn(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}
