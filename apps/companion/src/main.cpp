/*
 * Passes the command line to the library's run and returns its result as the exit status.
 */
#include "lib.hpp"

int main(int argc, char** argv) { return tdw::lib::run(argc, argv); }
