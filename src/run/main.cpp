/*
 * Hands the arguments to run_klyx, whose result is the exit status.
 */
#include "run/run.h"

int main(int argc, char** argv) { return klyx::run_klyx(argc, argv); }
