#include "lib/run.h"

int main(int argc, char** argv) { return quillnote::lib::run(argc, argv); }
