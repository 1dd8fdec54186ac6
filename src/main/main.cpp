/*
 * Passes the command line to run_shell, which never returns.
 */
#include "main/startup.hpp"

int main(int argc, char** argv) { vamro::run_shell(argc, argv); }
