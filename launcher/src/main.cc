/*
 * Hands the command line to launcher::Main and returns its result as the exit status.
 */
#include "launcher/launcher_main.h"

int main(int argc, char** argv) { return launcher::Main(argc, argv); }
