// Entry of the main program: the library window (gui/app/program_entry.h).
#include "gui/app/program_entry.h"

int main(int argc, char** argv) { return quillmar::app::run_quillmar(argc, argv); }
