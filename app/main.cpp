/*
 * Entry point: passes the arguments to KestivarMain and returns its exit code.
 */
#include "StartUp.h"

int main(int argc, char** argv) {
    return KestivarMain(argc, argv);
}
