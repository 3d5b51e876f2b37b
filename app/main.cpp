// LIPIDIA: the register of lipid panels. The program takes no arguments.
#include "app/program.h"

int main(int argc, char** argv) { return lipidia::RunLipidia(argc, argv); }
