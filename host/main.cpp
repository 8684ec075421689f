#include "host/host_main.h"

int main(int argc, char** argv) { return tessivane_main(argc, argv); }
