#include "app/app_main.h"

int main(int argc, char** argv) { return quorvane::App_Main(argc, argv); }
